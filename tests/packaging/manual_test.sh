#!/usr/bin/env bash
# The manual page: groff and man render it without a single warning, and it
# documents every option and value of the usage text, the environment
# variables and every exit code.
# The source page renders as it stands, without a placeholder; the built
# one names the version in its footer.
#   manual_test.sh <korvantile binary> <built korvantile.1> <source korvantile.1>
set -uo pipefail
exe=$1
page=$2
source_page=$3
status=0
fail() { echo "FAILED: $*"; status=1; }

shown=$(MANWIDTH=80 man -l "$source_page" 2>&1)
[[ $shown == *@*@* ]] && fail "the source page shows a placeholder: $(grep -o '@[A-Z_]*@' <<< "$shown" | head -1)"
grep -q '^\.TH KORVANTILE 1 [0-9-]* "korvantile [0-9][^"]*" "User Commands"$' "$page" ||
  fail "the built page names no version: $(grep '^\.TH' "$page")"

warnings=$(groff -ww -man -z "$page" 2>&1) || fail "groff exits non-zero"
[ -z "$warnings" ] || fail "groff -ww warns: $warnings"
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man --warnings warns: $warnings"

text=$(MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)
section() {   # the text of one section: from its heading to the next
  printf '%s\n' "$text" | awk -v h="$1" '/^[A-Z]/ { on = ($0 == h) } on'
}
# grep -q ends at the first match, and a section still being written into
# the pipe then dies of SIGPIPE, which pipefail reports as a failure: each
# search reads a section already taken whole.
in_section() {   # in_section <heading> <grep arguments...>
  local body
  body=$(section "$1")
  shift
  grep -q "$@" <<< "$body"
}
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT REPORT "EXIT STATUS" SAFETY EXAMPLES; do
  [ -n "$(section "$heading")" ] || fail "no section $heading"
done

# Every option the usage text names is described in OPTIONS ...
usage=$("$exe" --help)
options=$(printf '%s\n' "$usage" | sed -n 's/^    \[\{0,1\}\(--[a-z-]*=\{0,1\}\).*/\1/p')
[ "$(printf '%s\n' "$options" | wc -l)" -ge 6 ] || fail "no options found in the usage text"
for option in $options --version --help -h; do
  in_section OPTIONS -E -e "^ *$option" -e ", $option( |\$)" || fail "option $option is not described"
done
# ... with every value the usage text lists.
for value in $(printf '%s\n' "$usage" | grep -o "'[A-Za-z0-9]*'" | tr -d "'" | sort -u); do
  in_section OPTIONS -w -- "$value" || fail "value $value is not described"
done

for variable in KORVANTILE_JOBS KORVANTILE_MAX_SIDE KORVANTILE_GEOMETRY KORVANTILE_DATA_SUFFIXES KORVANTILE_REENCODE NO_COLOR TERM; do
  in_section ENVIRONMENT -E "^ *$variable( |\$)" || fail "variable $variable is not described"
done
for code in 0 1 2 3 4 5 666 '128\+n'; do
  in_section "EXIT STATUS" -E "^ *$code( |\$)" || fail "exit code $code is not described"
done
in_section EXAMPLES -- "--readonly" || fail "no read-only example"
in_section EXAMPLES -- "--outdir=" || fail "no mirrored example"
in_section EXAMPLES -- "--check" || fail "no CI example"
exit $status
