#!/usr/bin/env bash
# The manual page: groff and man render it without a single warning, and it
# documents every option and value of the usage text, the environment
# variables and every exit code. The source page renders as it stands,
# without a placeholder; the built one names the version in its footer.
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
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT REPORT "EXIT STATUS" SAFETY EXAMPLES; do
  [ -n "$(section "$heading")" ] || fail "no section $heading"
done

# Every option the usage text names is described in OPTIONS ...
usage=$("$exe" --help)
options=$(printf '%s\n' "$usage" | sed -n 's/^    \[\{0,1\}\(--[a-z-]*=\{0,1\}\).*/\1/p')
[ "$(printf '%s\n' "$options" | wc -l)" -ge 6 ] || fail "no options found in the usage text"
# (Each section is read once into a variable: grep -q ends at its first
# match, and under pipefail the writer it leaves behind would fail the
# pipeline with SIGPIPE.)
options_text=$(section OPTIONS)
for option in $options --version --help -h; do
  grep -q -E -e "^ *$option" -e ", $option( |\$)" <<< "$options_text" || fail "option $option is not described"
done
# ... with every value the usage text lists.
for value in $(printf '%s\n' "$usage" | grep -o "'[A-Za-z0-9]*'" | tr -d "'" | sort -u); do
  grep -q -w -- "$value" <<< "$options_text" || fail "value $value is not described"
done

environment_text=$(section ENVIRONMENT)
for variable in KORVANTILE_JOBS KORVANTILE_MAX_SIDE KORVANTILE_GEOMETRY KORVANTILE_DATA_SUFFIXES KORVANTILE_REENCODE NO_COLOR TERM; do
  grep -q -E "^ *$variable( |\$)" <<< "$environment_text" || fail "variable $variable is not described"
done
exit_text=$(section "EXIT STATUS")
for code in 0 1 2 3 4 5 666 '128\+n'; do
  grep -q -E "^ *$code( |\$)" <<< "$exit_text" || fail "exit code $code is not described"
done
examples_text=$(section EXAMPLES)
grep -q -- "--readonly" <<< "$examples_text" || fail "no read-only example"
grep -q -- "--outdir=" <<< "$examples_text" || fail "no mirrored example"
grep -q -- "--check" <<< "$examples_text" || fail "no CI example"
exit $status
