#!/usr/bin/env bash
# Shows that check-exe.sh rejects the faults it is there for: it builds a small fixture program
# with the i686 cross compiler, once as it should be and once per fault, and expects the good
# image to pass and each faulty one to fail with the finding that names its fault.
#   check-exe-selftest.sh MANIFEST      (MANIFEST: the program's configured x86 manifest)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
manifest=$(cd "$(dirname "${1:?usage: check-exe-selftest.sh MANIFEST}")" && pwd)/$(basename "$1")
cxx=$(command -v i686-w64-mingw32-g++-win32 || command -v i686-w64-mingw32-g++)
windres=i686-w64-mingw32-windres

work=$(mktemp -d "${TMPDIR:-/tmp}/check-exe-selftest.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# The fixture: a GUI program that looks the default printer up at run time, as the real one
# does, or binds it at load time when BIND_DEFAULT_PRINTER is defined; USE_STRING pulls in the
# C++ library; EXTRA_GDI draws text, which the program never does.
cat >fixture.cpp <<'EOF'
#include <windows.h>
#include <winspool.h>
#ifdef USE_STRING
#include <string>
#endif
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char name[256];
    DWORD size = sizeof name;
#ifdef BIND_DEFAULT_PRINTER
    GetDefaultPrinterA(name, &size);
#else
    HMODULE spool = LoadLibraryA("WINSPOOL.DRV");
    if (spool) FreeLibrary(spool);
#endif
#ifdef USE_STRING
    std::string text(name, size < sizeof name ? size : 0);
    SetConsoleTitleA(text.c_str());
#endif
    HANDLE printer = 0;
    if (OpenPrinterA(name, &printer, 0)) ClosePrinter(printer);
    HDC dc = CreateDCA("WINSPOOL", name, 0, 0);
#ifdef EXTRA_GDI
    TextOutA(dc, 0, 0, name, 1);
#endif
    DeleteDC(dc);
    ExitProcess(0);
}
EOF
sed 's/processorArchitecture="X86"/processorArchitecture="amd64"/g' "$manifest" >amd64.manifest
printf '%s\n' 'LANGUAGE 9, 1' "1 24 \"$manifest\"" >good.rc
printf '%s\n' 'LANGUAGE 9, 1' '1 24 "amd64.manifest"' >amd64.rc
printf '%s\n' 'LANGUAGE 0, 0' "1 24 \"$manifest\"" >neutral.rc
cat good.rc - >version.rc <<'EOF'
1 VERSIONINFO
FILEVERSION 1,0,0,0
BEGIN
END
EOF

# The fixture compiled four ways, the resource scripts compiled once each.
"$cxx" -c fixture.cpp -o plain.o
"$cxx" -c -DUSE_STRING fixture.cpp -o string.o
"$cxx" -c -DBIND_DEFAULT_PRINTER fixture.cpp -o bind.o
"$cxx" -c -DEXTRA_GDI fixture.cpp -o gdi.o
for rc in good amd64 neutral version; do
    "$windres" -O coff -i "$rc.rc" -o "$rc.res.o"
done

failures=0
# name | objects | link flags | text the failure must contain ('' = must pass)
cases=(
    "good|plain.o good.res.o|-mwindows -static|"
    "console subsystem|plain.o good.res.o|-mconsole -static|subsystem is '00000003'"
    "C++ runtime DLL|string.o good.res.o|-mwindows -shared-libgcc|imports libstdc++-6.dll"
    "lookup bound at load time|bind.o good.res.o|-mwindows -static|GetDefaultPrinterA is bound at load time"
    "GDI call the program never makes|gdi.o good.res.o|-mwindows -static|GDI32.dll: TextOutA is not among"
    "version resource too|plain.o version.res.o|-mwindows -static|resources are not exactly one manifest"
    "language-neutral manifest|plain.o neutral.res.o|-mwindows -static|resources are not exactly one manifest"
    "manifest for amd64|plain.o amd64.res.o|-mwindows -static|the manifest resource differs"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name objects flags expected <<<"$entry"
    exe=$work/fixture.exe
    rm -f "$exe"
    # shellcheck disable=SC2086
    "$cxx" $flags $objects -o "$exe" -lwinspool -lgdi32
    if out=$(bash "$here/check-exe.sh" "$exe" "$manifest" 2>&1); then status=pass; else status=fail; fi
    if [ -z "$expected" ]; then
        if [ "$status" = pass ]; then
            echo "check-exe-selftest: ok: $name passes"
        else
            echo "check-exe-selftest: FAIL: $name was rejected:" >&2
            grep 'FAIL' <<<"$out" >&2 || true
            failures=$((failures + 1))
        fi
    elif [ "$status" = fail ] && grep -qF "$expected" <<<"$out"; then
        echo "check-exe-selftest: ok: $name is rejected ($expected)"
    else
        echo "check-exe-selftest: FAIL: $name was not rejected with \"$expected\"; check-exe said:" >&2
        printf '%s\n' "$out" | grep -v ': ok:' >&2
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] || exit 1
