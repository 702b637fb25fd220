#!/usr/bin/env bash
# The Windows program: cross-builds printertest.exe (32-bit, GUI subsystem, static, manifest
# resource) and receipt-view.exe (console subsystem, static) into build-win32/i686, checks the
# images with binutils, then runs printertest.exe end to end on Wine against the virtual
# receipt printer. Skipped (exit 77, with the reason) where the cross
# compiler or Wine cannot be installed.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/packages.sh
. scripts/lib/skips.sh

stage_started=$SECONDS
need_packages g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 libxml2-utils ||
    stage_skip "the MinGW-w64 cross compiler (g++-mingw-w64-i686-win32, binutils-mingw-w64-i686, libxml2-utils) cannot be installed"
echo "windows: cross compiler ready after $((SECONDS - stage_started)) s"

build=build-win32/i686
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw-i686.cmake"
cmake --build "$build" --target printertest receipt-view -j"$(nproc 2>/dev/null || echo 2)"
echo "windows: built $build/app/printertest.exe and $build/tools/receipt-view.exe after $((SECONDS - stage_started)) s"

# receipt-view.exe: a console program that needs no DLL beyond those of Windows itself: its own,
# and for --print-sample the printer layer's (gdi32.dll, winspool.drv), as printertest.exe.
viewer_headers=$(i686-w64-mingw32-objdump -p "$build/tools/receipt-view.exe")
grep -q 'Subsystem.*(Windows CUI)' <<<"$viewer_headers" ||
    { echo "windows: receipt-view.exe is not a console program" >&2; exit 1; }
viewer_dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$viewer_headers" | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
[ "$viewer_dlls" = "gdi32.dll kernel32.dll msvcrt.dll shell32.dll winspool.drv " ] ||
    { echo "windows: receipt-view.exe imports $viewer_dlls" >&2; exit 1; }
echo "windows: receipt-view.exe is a console program importing $viewer_dlls"

# First show that the checks reject the faults they look for, then check the program.
bash tests/wine/check-exe-selftest.sh "$build/app/win32/printertest.manifest"
bash tests/wine/check-exe.sh "$build/app/printertest.exe" "$build/app/win32/printertest.manifest"

wine_started=$SECONDS
# A Wine run that cannot happen here ends the stage as skipped (exit 77, its reason printed).
tests/wine/wine-e2e.sh build-win32
echo "windows: Wine run took $((SECONDS - wine_started)) s; the whole stage $((SECONDS - stage_started)) s"
