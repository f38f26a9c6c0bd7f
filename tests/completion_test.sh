#!/usr/bin/env bash
# Loads the bash completion scripts into a real interactive bash, on a
# terminal of its own (script(1)), with the default COMP_WORDBREAKS, types
# each command line of the table below followed by Tab, and compares what
# the completion offered (COMPREPLY, as readline receives it) and the line
# after that one Tab. Runs the table without bash-completion's helpers and
# again with them loaded, where that package is installed.
#
# Usage: completion_test.sh COMPLETION_DIR. Exits 77 (skipped) without
# script(1).
set -u
dir=$(cd "$1" && pwd)
if ! command -v script >/dev/null; then
  echo "skipped: script(1) is missing (util-linux)"
  exit 77
fi
work=$(mktemp -d)
shell_pid=
cleanup() {
  exec 3>&- 2>/dev/null
  [[ -n $shell_pid ]] && kill "$shell_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failed=0

# The files the completions offer.
mkdir "$work/files" "$work/files/keys"
touch "$work/files/app.elf" "$work/files/app.hex" "$work/files/notes.txt" \
  "$work/files/keys/sign.pem" "$work/files/a:b.bin"

# The scripts share their word handling: it must be the same in both.
shared() { sed -n '/^# ---- The same in/,/^# ---- End of the shared part/p' "$1"; }
if [[ -z $(shared "$dir/fwpack.bash") ||
  "$(shared "$dir/fwpack.bash")" != "$(shared "$dir/fwpack-inspect.bash")" ]]; then
  echo "the shared part of fwpack.bash and fwpack-inspect.bash differs"
  failed=1
fi

# Each row: the typed line | the completions offered, sorted | the line
# after one Tab. A unique file name is followed by a space, a folder by a
# slash; an option that takes a value ends in '=' with no space after it.
cases=(
  "fwpack |3 4|fwpack "
  "fwpack --g|--gap-fill=|fwpack --gap-fill="
  "fwpack --input|--input-format=|fwpack --input-format="
  "fwpack --input-format=e|elf|fwpack --input-format=elf "
  "fwpack --input-format=|bin elf hex ihex srec|fwpack --input-format="
  "fwpack --safety-input-format=s|srec|fwpack --safety-input-format=srec "
  "fwpack --strict 4 |0 1 2 3|fwpack --strict 4 "
  "fwpack 4 2 app|app.elf app.hex|fwpack 4 2 app."
  "fwpack 4 2 in.bin CHIP ||fwpack 4 2 in.bin CHIP "
  "fwpack 4 2 in.bin C S H P 0x1 1 AB 1 app|app.elf app.hex|fwpack 4 2 in.bin C S H P 0x1 1 AB 1 app."
  "fwpack 3 2 in.bin CHIP app|app.elf app.hex|fwpack 3 2 in.bin CHIP app."
  # After an option with a value, file names again (bash split the option).
  "fwpack --input-format=elf 4 2 app|app.elf app.hex|fwpack --input-format=elf 4 2 app."
  "fwpack --gap-fill=0xFF 4 2 no|notes.txt|fwpack --gap-fill=0xFF 4 2 notes.txt "
  "fwpack -q --max-size=4096 --no-sync --strict 4 2 no|notes.txt|fwpack -q --max-size=4096 --no-sync --strict 4 2 notes.txt "
  "fwpack --gap-fill=0x||fwpack --gap-fill=0x"
  "fwpack --q|--quiet|fwpack --quiet "
  "fwpack --no|--no-sync|fwpack --no-sync "
  "fwpack --m|--max-size=|fwpack --max-size="
  "fwpack --s|--safety-input-format= --sign-key= --strict|fwpack --s"
  "fwpack --sign-key=ke|keys|fwpack --sign-key=keys/"
  "fwpack --sign-key=keys/s|keys/sign.pem|fwpack --sign-key=keys/sign.pem "
  # A colon splits a word too.
  "fwpack 4 2 a:|b.bin|fwpack 4 2 a:b.bin "
  "fwpack-inspect --ex|--expect --extract|fwpack-inspect --ex"
  "fwpack-inspect --expect chip_|chip_code= chip_name= chip_role=|fwpack-inspect --expect chip_"
  "fwpack-inspect --expect kind=s|safety|fwpack-inspect --expect kind=safety "
  "fwpack-inspect --expect chip_name=||fwpack-inspect --expect chip_name="
  "fwpack-inspect --diff a b --ignore build|build_time|fwpack-inspect --diff a b --ignore build_time "
  "fwpack-inspect --input-format=i|ihex|fwpack-inspect --input-format=ihex "
  "fwpack-inspect --input-format=hex --verify-source app|app.elf app.hex|fwpack-inspect --input-format=hex --verify-source app."
  "fwpack-inspect -q no|notes.txt|fwpack-inspect -q notes.txt "
  "fwpack-inspect --extract=no|notes.txt|fwpack-inspect --extract=notes.txt "
  "fwpack-inspect --verify-s|--verify-signature= --verify-source|fwpack-inspect --verify-s"
  "fwpack-inspect --verify-signature=keys/|keys/sign.pem|fwpack-inspect --verify-signature=keys/sign.pem "
  "fwpack-inspect --signature=app.h|app.hex|fwpack-inspect --signature=app.hex "
)

# wait_for FILE: waits up to 10 s for the shell to write FILE.
wait_for() {
  local i
  for ((i = 0; i < 500; i++)); do
    [[ -f $1 ]] && return 0
    sleep 0.02
  done
  return 1
}

# run_table SETUP: starts a shell, runs SETUP in it, and goes through the
# table.
run_table() {
  local setup=$1 out=$work/out
  rm -rf "$out" && mkdir "$out"
  cat >"$work/rc" <<EOF
PS1=
bind 'set bell-style none'
cd '$work/files'
$setup
source '$dir/fwpack.bash'
source '$dir/fwpack-inspect.bash'
# What the completion offered, as readline receives it.
_test_capture() {
  local function=_fwpack
  [[ \$1 == fwpack-inspect ]] && function=_fwpack_inspect
  "\$function" "\$@"
  { ((\${#COMPREPLY[@]})) && printf '%s\n' "\${COMPREPLY[@]}"; } |
    LC_ALL=C sort | tr '\n' ' ' > '$out/reply.tmp'
  mv '$out/reply.tmp' '$out/reply'
}
complete -F _test_capture fwpack fwpack-inspect
# Control-X Control-P: the line as it stands.
_test_line() { printf '%s' "\$READLINE_LINE" > '$out/line.tmp'; mv '$out/line.tmp' '$out/line'; }
bind -x '"\C-x\C-p": _test_line'
printf '%s' "\$COMP_WORDBREAKS" > '$out/breaks'
touch '$out/ready'
EOF
  rm -f "$work/in" && mkfifo "$work/in"
  TERM=dumb script -qfec "bash --norc --noprofile -i" /dev/null \
    <"$work/in" >"$work/screen" 2>&1 &
  shell_pid=$!
  exec 3>"$work/in"
  printf 'source %q\n' "$work/rc" >&3
  if ! wait_for "$out/ready"; then
    echo "$setup: the shell did not start:"
    cat "$work/screen"
    failed=1
    return
  fi
  # Bash's default splits at both.
  if [[ $(<"$out/breaks") != *=* || $(<"$out/breaks") != *:* ]]; then
    echo "$setup: COMP_WORDBREAKS lacks '=' or ':': '$(<"$out/breaks")'"
    failed=1
  fi
  local row typed want_reply want_line got_reply got_line
  for row in "${cases[@]}"; do
    IFS='|' read -r typed want_reply want_line <<<"$row"
    [[ -n $want_reply ]] && want_reply+=" "
    rm -f "$out/reply" "$out/line"
    # Control-U empties the line; Tab completes.
    printf '\025%s\t' "$typed" >&3
    if ! wait_for "$out/reply"; then
      echo "$setup: '$typed': no completion ran"
      failed=1
      continue
    fi
    printf '\030\020' >&3
    wait_for "$out/line"
    got_reply=$(<"$out/reply")
    got_line=$(<"$out/line")
    if [[ $got_reply != "$want_reply" || $got_line != "$want_line" ]]; then
      echo "$setup: '$typed': offered '$got_reply', line '$got_line';" \
        "want '$want_reply', line '$want_line'"
      failed=1
    fi
  done
  printf '\025exit\n' >&3
  exec 3>&-
  wait "$shell_pid"
  shell_pid=
}

run_table ": without bash-completion"
helpers=/usr/share/bash-completion/bash_completion
if [[ -f $helpers ]]; then
  run_table "source $helpers"
else
  echo "not tried with bash-completion's helpers: $helpers is missing" \
    "(tools/install_test_deps.sh installs it)"
fi

if [[ $failed -eq 0 ]]; then echo "completion: ok"; fi
exit $failed
