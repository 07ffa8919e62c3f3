#!/usr/bin/env bash
# Installs what korvantile needs on Debian, from Debian's own packages, in
# two sets, so that building and running stays light:
#   scripts/install-deps.sh --run   building and running the tool only
#   scripts/install-deps.sh         everything: the above, plus what the tests,
#                                   benchmarks, fuzzing, packaging and the
#                                   Windows build need
# Idempotent: does nothing when every package of the set is already there;
# runs apt-get itself as root, through sudo otherwise.
set -euo pipefail

run_packages=(
  cmake g++ make
  git                            # the revision the tool prints
  libstb-dev                     # stb_image / stb_image_write headers
)

test_packages=(
  libgtest-dev googletest        # GoogleTest (and its sources, for the Windows build)
  libbenchmark-dev               # Google Benchmark
  libjpeg-turbo-progs            # cjpeg / djpeg / jpegtran: fixtures and an independent decoder
  libturbojpeg0-dev              # libjpeg-turbo's encoder: the peer of the JPEG writer benchmark
  libjpeg62-turbo-dev            # libjpeg's coefficient transcoder: the peer of the baseline rewrite benchmark
  imagemagick                    # CMYK JPEG fixtures; a peer in the whole-run benchmark
  python3 python3-pil            # the other benchmark peer; the pseudo-terminal test
  clang                          # libFuzzer targets
  g++-mingw-w64-x86-64-posix     # the Windows cross-build
  wine64                         # runs the Windows build's tests
  groff-base man-db              # checks the manual page; renders it as text for Windows
  dpkg-dev file                  # dpkg-shlibdeps, for the Debian package's Depends
  strace                         # sees the flushes a run makes; injects read and write errors
  time                           # /usr/bin/time: peak memory in the shell benchmarks
)

packages=("${run_packages[@]}")
case "${1:-}" in
  --run) ;;
  "") packages+=("${test_packages[@]}") ;;
  *) echo "usage: install-deps.sh [--run]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

# Root (a fresh container, a minimal Debian without sudo) needs no sudo.
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: not root and no sudo: run this as root, or install sudo, to install ${missing[*]}" >&2
    exit 1
  fi
  sudo="sudo"
fi
echo "install-deps: installing ${missing[*]}"
$sudo apt-get update -qq
# No recommends: they would double the set (a desktop's worth for Wine and
# ImageMagick) and nothing here uses them.
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
