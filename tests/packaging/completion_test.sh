#!/usr/bin/env bash
# Bash completion: the completion function is called as bash calls it on a
# table of command lines (the replies are what readline puts after the last
# '='), and offers every option and value of the usage text.
#   completion_test.sh <completion script> <korvantile binary>
set -uo pipefail
script=$1
exe=$2
status=0
# shellcheck source=/dev/null
source "$script"

complete_line() {   # prints the replies for a command line, cursor at its end
  COMP_LINE=$1
  COMP_POINT=${#1}
  read -r -a COMP_WORDS <<< "${1//=/ = }"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _korvantile
  printf '%s\n' "${COMPREPLY[*]}"
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tex/walls" "$scratch/tex/floors" "$scratch/textures-fixed"
touch "$scratch/tex/wall.tga"

# command line | the replies, in order
cases=(
  "korvantile |--indir= --outdir= --jpeg= --roundmode= --filter= --readonly --edges= --check --strict --report= --jobs= --quiet --tga= --data= --verbose --max-side= --max-pixels= --exclude= --exclude-from= --copy-unchanged --incremental --help --version"
  "korvantile --indir=a |--outdir= --jpeg= --roundmode= --filter= --readonly --edges= --check --strict --report= --jobs= --quiet --tga= --data= --verbose --max-side= --max-pixels= --exclude= --exclude-from= --copy-unchanged --incremental"
  "korvantile --indir a --check |--outdir= --jpeg= --roundmode= --filter= --readonly --edges= --strict --report= --jobs= --quiet --tga= --data= --verbose --max-side= --max-pixels= --exclude= --exclude-from= --copy-unchanged --incremental"
  "korvantile --exclude=a --copy-unchanged --ex|--exclude= --exclude-from="
  "korvantile --exclude-from=$scratch/tex/w|$scratch/tex/wall.tga $scratch/tex/walls/"
  "korvantile --exclude |"
  "korvantile --max-side=|2048 4096 8192 16384 1024 512"
  "korvantile --max-side 4|4096"
  "korvantile --max-pixels=4|4194304"
  "korvantile --max-s|--max-side="
  "korvantile --edges=|wrap clamp auto"
  "korvantile --edges a|auto"
  "korvantile --data=|names auto"
  "korvantile --data n|names"
  "korvantile --edges c|clamp"
  "korvantile --roundmode |up down nearest"
  "korvantile -j |1 2 4 8 16"
  "korvantile --indir $scratch/t|$scratch/tex/ $scratch/textures-fixed/"
  "korvantile --report=$scratch/tex/w|$scratch/tex/wall.tga $scratch/tex/walls/"
  "korvantile --indir=a --rea|--readonly"
  "korvantile --ro|--roundmode="
  "korvantile --roundmode=|up down nearest"
  "korvantile --roundmode=n|nearest"
  "korvantile --filter=Black|BlackmanHarris4 BlackmanHarris3"
  "korvantile --jpeg=9|95 90"
  "korvantile --jpeg=s|source"
  "korvantile --tga |raw source"
  "korvantile --indir=$scratch/t|$scratch/tex/ $scratch/textures-fixed/"
  "korvantile --outdir=$scratch/tex/|$scratch/tex/floors/ $scratch/tex/walls/"
  "korvantile --bogus|"
)
for c in "${cases[@]}"; do
  line=${c%%|*}
  want=${c#*|}
  got=$(complete_line "$line")
  # Directory listings come in the file system's order.
  if [[ $line == *"$scratch"* ]]; then got=$(tr ' ' '\n' <<< "$got" | sort | tr '\n' ' '); got=${got% }; fi
  [ "$got" = "$want" ] || { echo "FAILED: '$line' offers '$got', not '$want'"; status=1; }
done

# Whatever the usage text names can be completed.
usage=$("$exe" --help)
offered=" $(complete_line "korvantile ") "
for option in $(printf '%s\n' "$usage" | sed -n 's/^    \[\{0,1\}\(--[a-z-]*=\{0,1\}\).*/\1/p'); do
  [[ $offered == *" $option "* ]] || { echo "FAILED: option $option is not offered"; status=1; }
done
filters=" $(complete_line "korvantile --filter=") "
for value in $(printf '%s\n' "$usage" | grep -o "'[A-Za-z]*[0-9]'" | tr -d "'"); do
  [[ $filters == *" $value "* ]] || { echo "FAILED: filter $value is not offered"; status=1; }
done
exit $status
