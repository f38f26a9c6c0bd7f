#!/usr/bin/env bash
# Builds fwpack and runs every test: the source format check, the native
# build with warnings as errors, the same under AddressSanitizer and
# UndefinedBehaviorSanitizer, a short bounded run of each fuzzer, and the
# Windows builds under Wine.
#
# What the tests need and the machine lacks is installed first through the
# system's package manager (apt-get), saying what it installs. Set
# FWPACK_NO_INSTALL=1 to install nothing; a Windows part whose compiler or
# Wine is missing is then skipped with a message (never in CI, CI=true).
#
# The 32-bit Windows build is always built with warnings as errors. Its
# tests run under 32-bit Wine where this machine can execute 32-bit programs;
# where it cannot (some virtual machines and sandboxes), the same sources are
# tested as a 64-bit Windows build under 64-bit Wine, and the script says so.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install_test_deps.sh

echo "=== format"
bash tools/check_format.sh

for preset in ci sanitize fuzz; do
  echo "=== $preset"
  cmake --workflow --preset "$preset"
done

export WINEDEBUG=-all
windows_tested=false
# One Wine server for all the Windows tests, kept up from the first to the
# last: without it a server shuts down a few seconds after each program and
# the next program starts another. A trivial Windows test was seen to time
# out, now and then, with nothing of its own to wait for. The server
# started here is stopped at the end; one that was running is left alone.
if command -v wineserver >/dev/null && wineserver -p 2>/dev/null; then
  trap 'wineserver -k 2>/dev/null || true' EXIT
fi
if command -v i686-w64-mingw32-g++-posix >/dev/null; then
  echo "=== windows (32-bit)"
  cmake --preset windows
  cmake --build --preset windows
  # A refused command line exits with 255 wherever the program runs at all.
  status=0
  wine build/windows/fwpack.exe >/dev/null 2>&1 || status=$?
  if [ "$status" = 255 ]; then
    ctest --preset windows
    windows_tested=true
  else
    echo "=== windows (32-bit): built; its tests are not run: this machine cannot"
    echo "    execute 32-bit programs, which 32-bit Wine needs (wine exited $status)"
    # The ZIP is made and checked on the build host: no Wine needed.
    ctest --preset windows -L package
  fi
else
  echo "=== windows (32-bit): skipped (no i686-w64-mingw32-g++-posix)"
fi

# The fallback: where 32-bit Wine cannot run, the same sources under
# 64-bit Wine.
if ! $windows_tested; then
  if command -v x86_64-w64-mingw32-g++-posix >/dev/null && [ -x /usr/lib/wine/wine64 ]; then
    echo "=== windows64 (the same sources under 64-bit Wine)"
    cmake --workflow --preset windows64
    windows_tested=true
  else
    echo "=== windows64: skipped (no x86_64-w64-mingw32-g++-posix or 64-bit Wine)"
  fi
fi

if [ "${CI:-}" = true ] && ! $windows_tested; then
  echo "CI must run the Windows tests: under 32-bit or 64-bit Wine" >&2
  exit 1
fi
