# bash completion for fwpack-inspect: its options, the fields that --expect
# and --ignore take, the formats of --input-format, and image files.
_fwpack_inspect() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local previous=${COMP_WORDS[COMP_CWORD - 1]}
  local fields="protocol_version kind chip_name sw_version hw_version project_name start_addr chip_role chip_code file_type"
  case $previous in
    --expect)
      compopt -o nospace 2>/dev/null
      COMPREPLY=($(compgen -S = -W "$fields" -- "$cur"))
      return
      ;;
    --ignore)
      COMPREPLY=($(compgen -W "$fields checksum_or_size file_crc32 build_time" -- "$cur"))
      return
      ;;
  esac
  case $cur in
    --input-format=*)
      COMPREPLY=($(compgen -P --input-format= -W "bin elf ihex srec" -- "${cur#--input-format=}"))
      ;;
    -*)
      COMPREPLY=($(compgen -W "--json -q --quiet --extract --force --expect --pair --diff --ignore --verify-source --input-format= --version --help --" -- "$cur"))
      ;;
    *) COMPREPLY=($(compgen -f -- "$cur")) ;;
  esac
}
complete -F _fwpack_inspect fwpack-inspect
