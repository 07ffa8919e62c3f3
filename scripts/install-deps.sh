#!/usr/bin/env bash
# Installs everything korvantile needs to build, test and benchmark on
# Debian, from Debian's own packages. Idempotent: does nothing when every
# package is already there; uses sudo when not run as root.
set -euo pipefail

packages=(
  cmake g++ make git pkg-config
  libstb-dev                     # stb_image / stb_image_write headers
  libgtest-dev googletest        # GoogleTest (and its sources, for the Windows build)
  libbenchmark-dev               # Google Benchmark
  libjpeg-turbo-progs            # cjpeg / djpeg / jpegtran: fixtures and an independent decoder
  libturbojpeg0-dev              # libjpeg-turbo's encoder: the peer of the JPEG writer benchmark
  imagemagick                    # CMYK JPEG fixtures; a peer in the whole-run benchmark
  python3 python3-pil            # the other benchmark peer
  clang                          # libFuzzer targets
  g++-mingw-w64-x86-64-posix     # the Windows cross-build
  wine64                         # runs the Windows build's tests
)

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

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "install-deps: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
