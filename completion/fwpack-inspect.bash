# bash completion for fwpack-inspect: its options and their values (the
# fields that --expect and --ignore take, the formats of --input-format),
# and file names elsewhere.
#
# Bash splits a word at '=' and ':' (they are in COMP_WORDBREAKS), so
# "--input-format=elf" reaches a completion function as three words. The
# words are joined again as fwpack-inspect will see them: by
# bash-completion's _init_completion where that package is loaded,
# otherwise from COMP_LINE. The completions are then trimmed to the part of
# the word that readline replaces, the part after its last '=' or ':'.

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

_fwpack_inspect() {
  local cur words cword
  _fwpack_words || return
  local prev=${words[cword - 1]}
  local formats="bin elf hex ihex srec"
  local fields="protocol_version kind chip_name sw_version hw_version
    project_name start_addr chip_role chip_code file_type"
  COMPREPLY=()
  case $prev in
    --expect)
      case $cur in
        kind=*)
          COMPREPLY=($(compgen -P kind= -W "main safety" -- "${cur#*=}"))
          ;;
        *=*) ;; # a value of the image's
        *) COMPREPLY=($(compgen -S = -W "$fields" -- "$cur")) ;;
      esac
      _fwpack_finish
      return
      ;;
    --ignore)
      COMPREPLY=($(compgen -W "$fields checksum_or_size file_crc32
        build_time" -- "$cur"))
      _fwpack_finish
      return
      ;;
  esac
  case $cur in
    --input-format=*)
      COMPREPLY=($(compgen -P "${cur%%=*}=" -W "$formats" -- "${cur#*=}"))
      ;;
    --extract=* | --verify-signature=* | --signature=*)
      _fwpack_files "${cur#*=}" "${cur%%=*}="
      ;;
    -*)
      COMPREPLY=($(compgen -W "--json -q --quiet --extract --force --expect
        --pair --diff --ignore --verify-source --input-format=
        --verify-signature= --signature= --version --help --" -- "$cur"))
      ;;
    *) _fwpack_files "$cur" ;;
  esac
  _fwpack_finish
}
complete -F _fwpack_inspect fwpack-inspect
