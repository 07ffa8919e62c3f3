#!/usr/bin/env bash
# Makes the packages (scripts/package.sh) and tests them as a user gets
# them: `cmake --install` with a prefix and DESTDIR, the .deb unpacked into
# a scratch root, the .tar.gz, and the .zip's korvantile.exe under Wine.
# Each installed binary runs on examples/ and must find and write exactly
# what the binary in build/ does. Called by scripts/test.sh.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "$root/build"
if ! bash "$root/scripts/package.sh" > "$root/build/package.log" 2>&1; then
  cat "$root/build/package.log"; echo "test-packages: package.sh failed"; exit 1
fi

dist="$root/dist"
scratch="$root/build/package-test"
rm -rf "$scratch"
mkdir -p "$scratch"
passed=0
failed=0
check() {   # check NAME COMMAND...: one case, its output shown only on failure
  local name=$1; shift
  local out
  if out=$("$@" 2>&1); then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name"
    printf '%s\n' "$out" | sed 's/^/    /'
  fi
}

revision=$("$root/build/korvantile" --version)
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$root/build/CPackConfig.cmake")

# What the build's own binary finds and writes: the reference for every package.
reference() {
  "$root/build/korvantile" --indir="$root/examples" --outdir="$scratch/reference" \
    > "$scratch/reference.txt" 2>&1
}
reference
# The run's lines without the echo of the output directory and the duration.
findings() { grep -v -e '^Output directory' -e '^Duration' -e "Saved to" "$1"; }

# same_run NAME BINARY: BINARY repairs examples/ exactly as the reference did.
same_run() {
  local name=$1 exe=$2
  "$exe" --indir="$root/examples" --outdir="$scratch/$name-out" > "$scratch/$name.txt" 2>&1 || return 1
  diff <(findings "$scratch/reference.txt") <(findings "$scratch/$name.txt") || return 1
  diff -r "$scratch/reference" "$scratch/$name-out"
}

# ---- cmake --install: GNU directories below the prefix, inside DESTDIR ----
installed() {
  DESTDIR="$scratch/destdir" cmake --install "$root/build" --prefix /opt/kv >/dev/null || return 1
  local d="$scratch/destdir/opt/kv" f
  for f in bin/korvantile share/man/man1/korvantile.1.gz share/doc/korvantile/README.md \
           share/doc/korvantile/copyright share/bash-completion/completions/korvantile; do
    [ -f "$d/$f" ] || { echo "missing $f"; return 1; }
  done
  same_run install "$d/bin/korvantile"
}
check "cmake --install with --prefix and DESTDIR" installed

# ---- the Debian package ----
deb=("$dist"/korvantile_*_amd64.deb)
deb_fields() {
  [ "$(dpkg-deb -f "$deb" Package)" = korvantile ] || return 1
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || { echo "version $(dpkg-deb -f "$deb" Version) != $version"; return 1; }
  case "$version" in *"+git${revision:0:12}") ;; *) [ "$revision" = "$(printf '0%.0s' {1..40})" ] || return 1 ;; esac
  # Depends come from dpkg-shlibdeps: every shared library the binary needs.
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  [[ $depends == *"libc6 (>= "* ]] || return 1
  # The completion works best loaded by bash-completion, which is not needed.
  [ "$(dpkg-deb -f "$deb" Recommends)" = bash-completion ] || { echo "Recommends: $(dpkg-deb -f "$deb" Recommends)"; return 1; }
  # A maintainer at an address of the project's own, never a local one.
  local maintainer
  maintainer=$(dpkg-deb -f "$deb" Maintainer)
  echo "Maintainer: $maintainer"
  [[ $maintainer == *"<"*"@korvantile.example>" ]] || return 1
  # Debian's copyright file, machine-readable, naming the code compiled in.
  local copyright
  copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/korvantile/copyright) || return 1
  [[ $copyright == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"* ]] || return 1
  [[ $copyright == *"Upstream-Name: korvantile"* && $copyright == *"Files: stb/stb_image.h"* ]]
}
check "the .deb's name, version, Depends, Recommends, Maintainer and copyright" deb_fields
deb_run() {
  dpkg -x "$deb" "$scratch/deb-root" || return 1
  [ "$("$scratch/deb-root/usr/bin/korvantile" --version)" = "$revision" ] || return 1
  same_run deb "$scratch/deb-root/usr/bin/korvantile" || return 1
  # The installed manual page renders without a warning.
  local warnings
  warnings=$(MANWIDTH=80 man --warnings -l "$scratch/deb-root/usr/share/man/man1/korvantile.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$warnings"; return 1; }
}
check "the .deb unpacked into a scratch root runs on examples/" deb_run

# ---- the Linux archive ----
tgz_run() {
  mkdir -p "$scratch/tgz" && tar -xzf "$dist"/korvantile-*-linux-*.tar.gz -C "$scratch/tgz" || return 1
  same_run tgz "$scratch/tgz/korvantile-$version-linux-x86_64/bin/korvantile"
}
check "the .tar.gz unpacked anywhere runs on examples/" tgz_run

# ---- the Windows archive, under Wine ----
wine64=/usr/lib/wine/wine64
[ -x "$wine64" ] || wine64="$(command -v wine64 || true)"
zip_run() {
  mkdir -p "$scratch/zip" && (cd "$scratch/zip" && cmake -E tar xf "$dist"/korvantile-*-win64.zip) || return 1
  local d="$scratch/zip/korvantile-$version-win64" f
  for f in korvantile.exe korvantile.txt README.md copyright.txt; do
    [ -f "$d/$f" ] || { echo "missing $f"; return 1; }
  done
  grep -q "^EXIT STATUS" "$d/korvantile.txt" || { echo "korvantile.txt is no manual"; return 1; }
  # Statically linked: nothing but the system's own DLLs.
  local dlls
  dlls=$(x86_64-w64-mingw32-objdump -p "$d/korvantile.exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
  [ "$dlls" = "kernel32.dll msvcrt.dll shell32.dll shlwapi.dll " ] || { echo "imports: $dlls"; return 1; }
  export WINEPREFIX="$root/build-package-windows/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # wineboot returns before the new prefix is complete; the server's end says it is.
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine64" wineboot --init >/dev/null 2>&1 || true
    "$(dirname "$wine64")/wineserver" -w 2>/dev/null || true
  fi
  # Under load Wine now and then fails to start a program at all; one more
  # try tells that from the program failing (both runs are repeatable).
  local exe_revision
  exe_revision=$("$wine64" "$d/korvantile.exe" --version 2>/dev/null | tr -d '\r')
  [ "$exe_revision" = "$revision" ] || exe_revision=$("$wine64" "$d/korvantile.exe" --version | tr -d '\r')
  [ "$exe_revision" = "$revision" ] || { echo "revision $exe_revision != $revision"; return 1; }
  # Wine maps / to Z:\; the lines come in the order Wine lists directories,
  # so they are compared sorted, with the paths and line ends made Linux's.
  local win_in="Z:${root//\//\\}\\examples" win_out="Z:${scratch//\//\\}\\zip-out"
  "$wine64" "$d/korvantile.exe" --indir="$win_in" --outdir="$win_out" > "$scratch/zip.txt" 2>&1 ||
    { rm -rf "$scratch/zip-out"; "$wine64" "$d/korvantile.exe" --indir="$win_in" --outdir="$win_out" > "$scratch/zip.txt" 2>&1; } ||
    return 1
  diff <(findings "$scratch/reference.txt" | sort) \
       <(tr -d '\r' < "$scratch/zip.txt" | sed -e 's/Z:\\/\\/g' -e 's|\\|/|g' > "$scratch/zip-linux.txt";
         findings "$scratch/zip-linux.txt" | sort) || return 1
  diff -r "$scratch/reference" "$scratch/zip-out"
}
if [ -n "$wine64" ]; then
  check "the .zip's korvantile.exe runs on examples/ under Wine" zip_run
  "$(dirname "$wine64")/wineserver" -k 2>/dev/null || true
else
  failed=$((failed + 1)); echo "FAILED: no wine64 to run the .zip's korvantile.exe"
fi

echo "test-packages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
