#!/usr/bin/env bash
# Loads the bash completion scripts and asks them for completions, as a
# shell does when Tab is pressed. Usage: completion_test.sh COMPLETION_DIR
set -u
dir=$1
source "$dir/fwpack.bash"
source "$dir/fwpack-inspect.bash"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch app.elf app.hex notes.txt
failed=0

# complete FUNCTION WORD... : the completions for the last word.
complete_words() {
  local function=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$function"
  [[ ${#COMPREPLY[@]} -eq 0 ]] && return
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}

expect() {
  local want=$1
  shift
  local got
  got=$(complete_words "$@")
  if [[ $got != "$want" ]]; then
    echo "completing '${*:2}': got '$got', want '$want'"
    failed=1
  fi
}

expect "3 4 " _fwpack fwpack ""
expect "--gap-fill= " _fwpack fwpack --g
expect "--input-format= " _fwpack fwpack --input
expect "--input-format=elf " _fwpack fwpack --input-format=e
expect "0 1 2 3 " _fwpack fwpack --strict 4 ""
expect "app.elf app.hex " _fwpack fwpack 4 2 app
expect "" _fwpack fwpack 4 2 in.bin CHIP ""
expect "app.elf app.hex " _fwpack fwpack 4 2 in.bin C S H P 0x1 1 AB 1 app
expect "app.elf app.hex " _fwpack fwpack 3 2 in.bin CHIP app
expect "--expect --extract " _fwpack_inspect fwpack-inspect --ex
expect "chip_code= chip_name= chip_role= " _fwpack_inspect fwpack-inspect --expect chip_
expect "build_time " _fwpack_inspect fwpack-inspect --diff a b --ignore build
expect "--input-format=ihex " _fwpack_inspect fwpack-inspect --input-format=i
expect "notes.txt " _fwpack_inspect fwpack-inspect -q no

if [[ $failed -eq 0 ]]; then echo "completion: ok"; fi
exit $failed
