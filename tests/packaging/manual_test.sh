#!/usr/bin/env bash
# The manual page: groff and man render it without a single warning, and it
# documents every option and value of the usage text, the environment
# variables and every exit code.
#   manual_test.sh <korvantile binary> <korvantile.1>
set -uo pipefail
exe=$1
page=$2
status=0
fail() { echo "FAILED: $*"; status=1; }

warnings=$(groff -ww -man -z "$page" 2>&1) || fail "groff exits non-zero"
[ -z "$warnings" ] || fail "groff -ww warns: $warnings"
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man --warnings warns: $warnings"

text=$(MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)
# A grep that stops at its first match would end the pipe early, and with
# pipefail the writer's SIGPIPE then failed the check at random under load:
# every grep here reads its input to the end.
section() {   # the text of one section: from its heading to the next
  printf '%s\n' "$text" | awk -v h="$1" '/^[A-Z]/ { on = ($0 == h) } on'
}
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT REPORT "EXIT STATUS" SAFETY EXAMPLES; do
  [ -n "$(section "$heading")" ] || fail "no section $heading"
done

# Every option the usage text names is described in OPTIONS ...
usage=$("$exe" --help)
options=$(printf '%s\n' "$usage" | sed -n 's/^    \[\{0,1\}\(--[a-z-]*=\{0,1\}\).*/\1/p')
[ "$(printf '%s\n' "$options" | wc -l)" -ge 6 ] || fail "no options found in the usage text"
for option in $options --version --help -h; do
  section OPTIONS | grep -E -e "^ *$option" -e ", $option( |\$)" >/dev/null || fail "option $option is not described"
done
# ... with every value the usage text lists.
for value in $(printf '%s\n' "$usage" | grep -o "'[A-Za-z0-9]*'" | tr -d "'" | sort -u); do
  section OPTIONS | grep -w -- "$value" >/dev/null || fail "value $value is not described"
done

for variable in KORVANTILE_JOBS KORVANTILE_MAX_SIDE KORVANTILE_GEOMETRY KORVANTILE_DATA_SUFFIXES KORVANTILE_REENCODE NO_COLOR TERM; do
  section ENVIRONMENT | grep -E "^ *$variable( |\$)" >/dev/null || fail "variable $variable is not described"
done
for code in 0 1 2 3 4 5 666 '128\+n'; do
  section "EXIT STATUS" | grep -E "^ *$code( |\$)" >/dev/null || fail "exit code $code is not described"
done
section EXAMPLES | grep -- "--readonly" >/dev/null || fail "no read-only example"
section EXAMPLES | grep -- "--outdir=" >/dev/null || fail "no mirrored example"
section EXAMPLES | grep -- "--check" >/dev/null || fail "no CI example"
exit $status
