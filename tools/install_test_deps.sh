#!/usr/bin/env bash
# Installs what the tests need and the machine lacks, through apt-get, and
# says what it installs. Nothing happens when everything is there, or when
# FWPACK_NO_INSTALL=1.
set -euo pipefail
[ "${FWPACK_NO_INSTALL:-}" = 1 ] && exit 0
export DEBIAN_FRONTEND=noninteractive

packages=()
command -v cmake >/dev/null || packages+=(cmake)
command -v g++ >/dev/null || packages+=(g++)
command -v clang-format >/dev/null || packages+=(clang-format)
[ -f /usr/include/gtest/gtest.h ] || packages+=(libgtest-dev)
[ -f /usr/src/googletest/CMakeLists.txt ] || packages+=(googletest)
[ -f /usr/include/nlohmann/json.hpp ] || packages+=(nlohmann-json3-dev)
command -v clang++ >/dev/null || packages+=(clang)
# Signatures: libcrypto to build against, and the openssl command line, the
# tests' independent judge of every signature.
[ -f /usr/include/openssl/evp.h ] || packages+=(libssl-dev)
command -v openssl >/dev/null || packages+=(openssl)
# Firmware made as firmware projects make it: a Cortex-M cross toolchain,
# objcopy and srec_cat for the raw binaries to compare with, and Ninja.
command -v arm-none-eabi-gcc >/dev/null || packages+=(gcc-arm-none-eabi)
command -v arm-none-eabi-objcopy >/dev/null || packages+=(binutils-arm-none-eabi)
command -v srec_cat >/dev/null || packages+=(srecord)
command -v ninja >/dev/null || packages+=(ninja-build)
# A program's peak memory, measured from a process of its own.
[ -x /usr/bin/time ] || packages+=(time)
# The device checker runs on an emulated Cortex-M.
command -v qemu-system-arm >/dev/null || packages+=(qemu-system-arm)
# The Debian package is held to lintian; the completion is tried with and
# without bash-completion's helpers.
command -v lintian >/dev/null || packages+=(lintian)
[ -f /usr/share/bash-completion/bash_completion ] || packages+=(bash-completion)
# The Windows setup program.
command -v makensis >/dev/null || packages+=(nsis)
command -v i686-w64-mingw32-g++-posix >/dev/null || packages+=(g++-mingw-w64-i686)
command -v x86_64-w64-mingw32-g++-posix >/dev/null || packages+=(g++-mingw-w64-x86-64)
[ -x /usr/lib/wine/wine64 ] || packages+=(wine64)
need_i386=false
if ! command -v wine >/dev/null || ! dpkg -s wine32:i386 >/dev/null 2>&1; then
  need_i386=true
  packages+=(wine wine32:i386)
fi
# Wine's CNG (bcrypt) signs and verifies through GnuTLS, which Wine only
# recommends: without it the Windows build cannot sign under Wine.
if ! dpkg -s libgnutls30:i386 >/dev/null 2>&1; then
  need_i386=true
  packages+=(libgnutls30:i386)
fi
# The Windows tests run Wine in an English UTF-8 locale, as an English
# Windows is set up.
need_locale=false
locale -a 2>/dev/null | grep -qi '^en_US\.utf-\?8$' || need_locale=true
$need_locale && { dpkg -s locales >/dev/null 2>&1 || packages+=(locales); }

if [ ${#packages[@]} -eq 0 ] && ! $need_locale; then exit 0; fi

if [ "$(id -u)" != 0 ]; then
  echo "the tests need: ${packages[*]} and the en_US.UTF-8 locale (as root)" >&2
  exit 1
fi
if [ ${#packages[@]} -gt 0 ]; then
  echo "installing: ${packages[*]}"
  $need_i386 && dpkg --add-architecture i386
  apt-get update -qq
  apt-get install -y -qq "${packages[@]}" >/dev/null
fi
if $need_locale; then
  echo "generating the locale en_US.UTF-8"
  sed -i 's/^# *en_US.UTF-8 UTF-8/en_US.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^en_US.UTF-8 UTF-8' /etc/locale.gen || echo 'en_US.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen >/dev/null
fi
