#!/usr/bin/env bash
# Builds fwpack and runs every test: the source format check, the native
# build with warnings as errors, the same under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the 32-bit Windows build under Wine.
#
# What the tests need and the machine lacks is installed first through the
# system's package manager (apt-get), saying what it installs: GoogleTest,
# nlohmann-json, clang-format, MinGW-w64 and Wine. Set FWPACK_NO_INSTALL=1 to
# install nothing; the Windows part is then skipped when MinGW-w64 or Wine is
# missing (never in CI, CI=true, where it must run).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install_test_deps.sh

echo "=== format"
bash tools/check_format.sh

for preset in ci sanitize; do
  echo "=== $preset"
  cmake --workflow --preset "$preset"
done

if command -v i686-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null &&
   [ -f /usr/src/googletest/CMakeLists.txt ]; then
  export WINEDEBUG=-all
  echo "=== windows"
  cmake --workflow --preset windows
elif [ "${CI:-}" = true ]; then
  echo "the Windows build needs i686-w64-mingw32-g++-posix, wine and googletest" >&2
  exit 1
else
  echo "=== windows: skipped (no MinGW-w64 compiler, Wine or GoogleTest source)"
fi
