# bash completion for fwpack: the options before the tool mode, the modes,
# the protocol versions, and file names where the command line takes a
# path (the input, the version file in mode 3, the output, the safety
# input).
_fwpack() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local i=1
  # The options stand before the tool mode.
  while [[ $i -lt $COMP_CWORD && ${COMP_WORDS[i]} == -* ]]; do
    [[ ${COMP_WORDS[i]} == -- ]] && { ((i++)); break; }
    ((i++))
  done
  local position=$((COMP_CWORD - i))  # 0: the tool mode
  if [[ $position -eq 0 ]]; then
    case $cur in
      --input-format=*)
        COMPREPLY=($(compgen -P --input-format= -W "bin elf ihex srec" -- "${cur#--input-format=}"))
        ;;
      -*)
        COMPREPLY=($(compgen -W "--help --version --strict --input-format= --gap-fill= --" -- "$cur"))
        ;;
      *) COMPREPLY=($(compgen -W "3 4" -- "$cur")) ;;
    esac
    return
  fi
  local mode=${COMP_WORDS[i]}
  case $position in
    1) COMPREPLY=($(compgen -W "0 1 2 3" -- "$cur")) ;;
    2) COMPREPLY=($(compgen -f -- "$cur")) ;;  # the input
    *)
      # Mode 3: 4 the version file, 10 the output, 11 the safety input;
      # mode 4: 11 the output, 12 the safety input.
      if [[ ($mode == 3 && ($position -eq 4 || $position -ge 10)) ||
            ($mode == 4 && $position -ge 11) ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
      fi
      ;;
  esac
}
complete -F _fwpack fwpack
