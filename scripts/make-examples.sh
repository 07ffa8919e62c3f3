#!/usr/bin/env bash
# Rebuilds the example tree in examples/: a handful of small textures that
# show every finding the tool makes. The files are committed; run this only
# to change them. Needs ImageMagick (convert) and libjpeg-turbo-progs
# (cjpeg, jpegtran), both installed by scripts/install-deps.sh.
#
#   good.tga                     64 x 64, 24-bit        nothing to do
#   walls/brick.tga              100 x 60, 24-bit       bad size -> 128 x 64
#   walls/grille.tga             48 x 20, 32-bit alpha  bad size -> 64 x 32
#   walls/dirt.tga               30 x 30, 8-bit grey    bad size -> 32 x 32 (written as 32-bit)
#   floors/tiles.jpg             120 x 80, colour       bad size -> 128 x 128
#   floors/stone.jpeg            50 x 50, grey          bad size -> 64 x 64
#   floors/marble.jpg            64 x 64, progressive   bad JPEG encoding -> baseline
#   sky.png                                             unsupported format
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
ex="$root/examples"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

rm -rf "$ex"
mkdir -p "$ex/walls" "$ex/floors"

# Uncompressed TGAs, no metadata, so the bytes depend only on the pixels.
tga() { local out="${!#}"; convert "${@:1:$#-1}" -strip -compress None "tga:$out"; }

tga -size 64x64 pattern:checkerboard -type TrueColor "$ex/good.tga"
tga -size 100x60 pattern:bricks -fill '#a0442a' -opaque black -type TrueColor "$ex/walls/brick.tga"
tga -size 48x20 pattern:hs_diagcross -negate -alpha copy -channel RGB -fill '#3050a0' -colorize 100 +channel \
    -type TrueColorMatte "$ex/walls/grille.tga"
tga -size 30x30 -seed 7 plasma:fractal -colorspace Gray -type Grayscale -depth 8 "$ex/walls/dirt.tga"

# JPEGs through cjpeg (baseline unless asked), from plain PPM/PGM pixels.
convert -size 120x80 pattern:hexagons -fill '#2a7fa0' -opaque black -depth 8 "ppm:$tmp/tiles.ppm"
cjpeg -quality 92 -outfile "$ex/floors/tiles.jpg" "$tmp/tiles.ppm"
convert -size 50x50 -seed 3 plasma:fractal -colorspace Gray -depth 8 "pgm:$tmp/stone.pgm"
cjpeg -quality 92 -grayscale -outfile "$ex/floors/stone.jpeg" "$tmp/stone.pgm"
convert -size 64x64 -seed 5 plasma:white-gray -depth 8 "ppm:$tmp/marble.ppm"
cjpeg -quality 92 -outfile "$tmp/marble.jpg" "$tmp/marble.ppm"
jpegtran -progressive -copy none -outfile "$ex/floors/marble.jpg" "$tmp/marble.jpg"

convert -size 16x16 gradient:skyblue-white -strip -define png:exclude-chunks=date,time "$ex/sky.png"

ls -lR "$ex"
