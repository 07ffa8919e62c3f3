#!/usr/bin/env bash
# The terminal tests in a root without /dev/pts (a chroot, a minimal
# container): in a private mount namespace with an empty file system over
# /dev/pts, no pseudo-terminal can be opened, and both terminal tests must
# report themselves skipped, saying why, instead of failing.
#   no_terminal_test.sh <progress_pty_test.py> <korvantile> <korvantile_e2e>
# Exits 77 (skipped) where no private mount namespace can be made.
set -uo pipefail
pty_test=$1
exe=$2
e2e=$3

namespace=(unshare -m)
[ "$(id -u)" = 0 ] || namespace=(unshare -rm)
if ! "${namespace[@]}" sh -c 'mount -t tmpfs none /dev/pts' 2>/dev/null; then
  echo "SKIPPED: no private mount namespace can be made here"
  exit 77
fi

# shellcheck disable=SC2016
out=$("${namespace[@]}" bash -c '
  mount -t tmpfs none /dev/pts || exit 90
  python3 "$0" "$1"; echo "python exit $?"
  "$2" --gtest_filter="StatusLine.*"; echo "gtest exit $?"
' "$pty_test" "$exe" "$e2e" 2>&1)
status=0
fail() { echo "FAILED: $*"; status=1; }
grep -q "^SKIPPED: no pseudo-terminal can be opened" <<< "$out" || fail "the pty test does not say it skips"
grep -q "^python exit 77$" <<< "$out" || fail "the pty test does not exit 77 (skipped)"
grep -q "^\[  SKIPPED \] StatusLine.DrawnOnATerminalAndGoneFromTheFinalScreen" <<< "$out" \
  || fail "the status-line test is not skipped"
grep -q "no pseudo-terminal can be opened here" <<< "$out" || fail "the status-line test does not say why"
grep -q "^gtest exit 0$" <<< "$out" || fail "the gtest run does not pass"
[ $status = 0 ] || printf '%s\n' "$out"
exit $status
