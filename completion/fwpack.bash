# bash completion for fwpack: the options before the tool mode and their
# values, the modes, the protocol versions, and file names where the
# command line takes a path (the input, the version file in mode 3, the
# output, the safety input).
#
# Bash splits a word at '=' and ':' (they are in COMP_WORDBREAKS), so
# "--gap-fill=0xFF" reaches a completion function as three words. The words
# are joined again as fwpack will see them: by bash-completion's
# _init_completion where that package is loaded, otherwise from COMP_LINE.
# The completions are then trimmed to the part of the word that readline
# replaces, the part after its last '=' or ':'.

# ---- The same in fwpack.bash and fwpack-inspect.bash (a test holds them
# together): each file works alone.

# Sets words, cword and cur from COMP_WORDS with the words that bash split
# at '=' or ':' joined again (where no white space parts them in the line).
_fwpack_join_words() {
  words=()
  cword=0
  local line=${COMP_LINE:0:COMP_POINT} i word rest glued
  for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
    word=${COMP_WORDS[i]}
    rest=${line#"${line%%[![:space:]]*}"}
    glued=$((i > 0 && ${#rest} == ${#line}))
    line=${rest#"$word"}
    if ((glued)) && [[ $word == [=:] || ${words[-1]} == *[=:] ]]; then
      words[-1]+=$word
    else
      words+=("$word")
    fi
    ((i == COMP_CWORD)) && cword=$((${#words[@]} - 1))
  done
  cur=${words[cword]}
}

# Sets words, cword and cur, joined as fwpack sees them. Returns 1 where
# bash-completion has completed the word itself (a redirection).
_fwpack_words() {
  if declare -F _init_completion >/dev/null; then
    local prev
    _init_completion -n =: || return 1
  else
    _fwpack_join_words
  fi
  return 0
}

# COMPREPLY as readline takes it: no space after a completion that ends in
# '=', and each completion without the part of cur up to its last '=' or
# ':' that COMP_WORDBREAKS splits at (readline keeps that part).
_fwpack_finish() {
  local completion
  for completion in "${COMPREPLY[@]}"; do
    [[ $completion == *= ]] && compopt -o nospace 2>/dev/null
  done
  local kept="" upto c
  for c in = :; do
    [[ $COMP_WORDBREAKS == *"$c"* && $cur == *"$c"* ]] || continue
    upto=${cur%"${cur##*"$c"}"}
    ((${#upto} > ${#kept})) && kept=$upto
  done
  [[ -n $kept ]] && COMPREPLY=("${COMPREPLY[@]#"$kept"}")
  return 0
}

# File names that complete $1, each behind the prefix $2.
_fwpack_files() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -P "$2" -- "$1")
}

# ---- End of the shared part.

_fwpack() {
  local cur words cword
  _fwpack_words || return
  local formats="bin elf hex ihex srec"
  local i=1
  # The options stand before the tool mode.
  while [[ $i -lt $cword && ${words[i]} == -* ]]; do
    [[ ${words[i]} == -- ]] && { ((i++)); break; }
    ((i++))
  done
  local position=$((cword - i)) # 0: the tool mode
  COMPREPLY=()
  if [[ $position -eq 0 ]]; then
    case $cur in
      --input-format=* | --safety-input-format=*)
        COMPREPLY=($(compgen -P "${cur%%=*}=" -W "$formats" -- "${cur#*=}"))
        ;;
      --sign-key=*) _fwpack_files "${cur#*=}" "${cur%%=*}=" ;;
      --gap-fill=* | --max-size=*) ;; # a number
      -*)
        COMPREPLY=($(compgen -W "--help --version --strict --quiet -q
          --no-sync --input-format= --safety-input-format= --gap-fill=
          --max-size= --sign-key= --" -- "$cur"))
        ;;
      *) COMPREPLY=($(compgen -W "3 4" -- "$cur")) ;;
    esac
  else
    local mode=${words[i]}
    case $position in
      1) COMPREPLY=($(compgen -W "0 1 2 3" -- "$cur")) ;;
      2) _fwpack_files "$cur" ;; # the input
      *)
        # Mode 3: 4 the version file, 10 the output, 11 the safety input;
        # mode 4: 11 the output, 12 the safety input.
        if [[ ($mode == 3 && ($position -eq 4 || $position -ge 10)) ||
          ($mode == 4 && $position -ge 11) ]]; then
          _fwpack_files "$cur"
        fi
        ;;
    esac
  fi
  _fwpack_finish
}
complete -F _fwpack fwpack
