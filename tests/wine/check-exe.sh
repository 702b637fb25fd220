#!/usr/bin/env bash
# Checks the Windows program with binutils alone, without running it:
#   check-exe.sh EXE MANIFEST
# EXE must be a PE32 image for i386 in the GUI subsystem that imports from system DLLs only
# (KERNEL32, GDI32, WINSPOOL.DRV and the C runtime), calling from GDI32 and WINSPOOL.DRV only the
# functions the program uses, with the default printer lookup left to run time, and carry exactly one resource: MANIFEST's bytes as the application manifest (type 24,
# id 1, language 1033), which must declare the program's x86 identity and the x86 Common
# Controls 6.0.0.0 dependency. Prints each finding; exits 1 when any check fails.
set -uo pipefail

exe=${1:?usage: check-exe.sh EXE MANIFEST}
manifest=${2:?usage: check-exe.sh EXE MANIFEST}
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}

failures=0
fail() {
    echo "check-exe: FAIL: $*" >&2
    failures=$((failures + 1))
}
pass() {
    echo "check-exe: ok: $*"
}

[ -f "$exe" ] || { echo "check-exe: no such file: $exe" >&2; exit 1; }
[ -f "$manifest" ] || { echo "check-exe: no such file: $manifest" >&2; exit 1; }
command -v "$objdump" >/dev/null || { echo "check-exe: $objdump is not installed" >&2; exit 1; }
command -v xmllint >/dev/null || { echo "check-exe: xmllint is not installed" >&2; exit 1; }

headers=$("$objdump" -p "$exe") || { echo "check-exe: $objdump cannot read $exe" >&2; exit 1; }
workdir=$(mktemp -d "${TMPDIR:-/tmp}/check-exe.XXXXXX")
trap 'rm -rf "$workdir"' EXIT

# ---- Image kind: PE32 for i386, GUI subsystem ------------------------------------------------
format=$("$objdump" -f "$exe" | sed -n 's/.*file format \(.*\)$/\1/p')
[ "$format" = pei-i386 ] && pass "file format $format" || fail "file format is '$format', not pei-i386"
grep -Eq '^Magic[[:space:]]+010b[[:space:]]+\(PE32\)' <<<"$headers" &&
    pass "optional header magic 010b (PE32)" || fail "optional header is not PE32 (magic 010b)"
subsystem=$(awk '$1 == "Subsystem" { print $2 }' <<<"$headers")
[ "$subsystem" = 00000002 ] && pass "subsystem 2 (Windows GUI)" ||
    fail "subsystem is '$subsystem', not 00000002 (Windows GUI)"

# ---- Imports: system DLLs only; GetDefaultPrinterA is found at run time ----------------------
dlls=$(awk '/DLL Name:/ { print $3 }' <<<"$headers")
[ -n "$dlls" ] || fail "no imported DLL found"
while read -r dll; do
    [ -n "$dll" ] || continue
    case ${dll^^} in
        KERNEL32.DLL | GDI32.DLL | WINSPOOL.DRV | MSVCRT.DLL) pass "imports $dll" ;;
        *) fail "imports $dll, which is not a system DLL allowed here" ;;
    esac
done <<<"$dlls"
# Functions imported from DLL $1: the entries listed under its DLL Name line.
imports_of() {
    awk -v dll="$1" '
        /DLL Name:/ { inside = (toupper($3) == toupper(dll)); next }
        inside && NF == 0 { inside = 0 }
        inside && $1 ~ /^[0-9a-f]+$/ && NF >= 3 { print $NF }' <<<"$headers"
}
spool_imports=$(imports_of WINSPOOL.DRV)
if grep -qx 'GetDefaultPrinterA' <<<"$spool_imports"; then
    fail "GetDefaultPrinterA is bound at load time; it must be looked up when the printer is"
else
    pass "GetDefaultPrinterA is not bound at load time"
fi
# The spooler and GDI functions the program calls, in their A forms; the C runtime's start-up
# code uses neither DLL, so their import lists are the program's own calls.
allowed_spool="OpenPrinterA DocumentPropertiesA ClosePrinter StartDocPrinterA StartPagePrinter
WritePrinter EndPagePrinter EndDocPrinter"
allowed_gdi="CreateDCA DeleteDC DeleteObject SetTextAlign SetBkMode CreateSolidBrush ExtCreatePen
SelectObject GetDeviceCaps"
check_functions() { # DLL, imported functions, allowed functions
    local fn bad=0
    for fn in $2; do
        if ! grep -qw -- "$fn" <<<"$3"; then
            fail "$1: $fn is not among the functions the program calls"
            bad=1
        fi
    done
    [ "$bad" -eq 1 ] || pass "$1 functions: $(echo $2)"
}
check_functions WINSPOOL.DRV "$(grep -vx 'GetDefaultPrinterA' <<<"$spool_imports")" "$allowed_spool"
check_functions GDI32.dll "$(imports_of GDI32.dll)" "$allowed_gdi"

# ---- Resources: exactly one, the manifest as type 24, id 1, language 1033 --------------------
rsrc=$(sed -n '/^The .rsrc Resource Directory section:/,/^$/p' <<<"$headers")
entries=$(grep -o 'Entry: ID: 0x[0-9a-fA-F]*' <<<"$rsrc" | awk '{ print tolower($3) }' | tr '\n' ' ')
leaves=$(grep -c 'Leaf:' <<<"$rsrc")
named=$(grep -c 'Entry: Name:' <<<"$rsrc")
if [ "$entries" = "0x000018 0x000001 0x000409 " ] && [ "$leaves" -eq 1 ] && [ "$named" -eq 0 ]; then
    pass "one resource: type 24, id 1, language 1033"
else
    fail "resources are not exactly one manifest (type 24, id 1, language 1033):"$'\n'"$rsrc"
fi

# The leaf's bytes: its address is relative to the image base; the .rsrc section header gives
# where that address lies in the file.
leaf_rva=$(sed -n 's/.*Leaf: Addr: 0x\([0-9a-fA-F]*\), Size: 0x\([0-9a-fA-F]*\).*/\1/p' <<<"$rsrc" | head -n 1)
leaf_size=$(sed -n 's/.*Leaf: Addr: 0x\([0-9a-fA-F]*\), Size: 0x\([0-9a-fA-F]*\).*/\2/p' <<<"$rsrc" | head -n 1)
image_base=$(awk '$1 == "ImageBase" { print $2 }' <<<"$headers")
read -r sect_vma sect_off < <("$objdump" -h "$exe" | awk '$2 == ".rsrc" { print $4, $6 }')
embedded=$workdir/embedded.manifest
if [ -n "$leaf_rva" ] && [ -n "$leaf_size" ] && [ -n "$image_base" ] && [ -n "${sect_vma:-}" ]; then
    offset=$((0x$sect_off + 0x$leaf_rva - (0x$sect_vma - 0x$image_base)))
    dd if="$exe" of="$embedded" bs=1 skip="$offset" count=$((0x$leaf_size)) status=none
    if cmp -s "$embedded" "$manifest"; then
        pass "the manifest resource holds $manifest byte for byte ($((0x$leaf_size)) bytes)"
    else
        fail "the manifest resource differs from $manifest"
    fi
else
    fail "cannot locate the manifest resource's bytes"
    : >"$embedded"
fi

# ---- The manifest's content ----------------------------------------------------------------
head -n 1 "$embedded" | grep -Eq '^<\?xml version="1.0" encoding="UTF-8" standalone="yes"\?>' &&
    pass "XML declaration: UTF-8, standalone" || fail "the manifest does not start with a UTF-8, standalone XML declaration"
xmllint --noout "$embedded" 2>/dev/null && pass "the manifest is well-formed XML" ||
    fail "the manifest is not well-formed XML"

# Evaluates an XPath expression on the embedded manifest; elements are matched by local name
# within the assembly namespace.
xpath() {
    xmllint --xpath "$1" "$embedded" 2>/dev/null
}
expect() { # description, xpath expression, expected value
    local got
    got=$(xpath "$2")
    [ "$got" = "$3" ] && pass "$1 = '$3'" || fail "$1 is '$got', expected '$3'"
}
ns='namespace-uri()="urn:schemas-microsoft-com:asm.v1"'
asm="/*[local-name()='assembly' and $ns]"
own="$asm/*[local-name()='assemblyIdentity']"
dep="$asm/*[local-name()='dependency']/*[local-name()='dependentAssembly']/*[local-name()='assemblyIdentity']"

expect "manifestVersion" "string($asm/@manifestVersion)" "1.0"
expect "own identity count" "count($own)" "1"
expect "own identity type" "string($own/@type)" "win32"
expect "own identity version" "string($own/@version)" "1.0.0.0"
expect "own identity processorArchitecture" "string($own/@processorArchitecture)" "X86"
name=$(xpath "string($own/@name)")
[ -n "$name" ] && pass "own identity name '$name'" || fail "own identity has no name"
expect "description count" "count($asm/*[local-name()='description'])" "1"
expect "description text" "string($asm/*[local-name()='description'])" ""
expect "dependency count" "count($dep)" "1"
expect "dependency name" "string($dep/@name)" "Microsoft.Windows.Common-Controls"
expect "dependency type" "string($dep/@type)" "win32"
expect "dependency version" "string($dep/@version)" "6.0.0.0"
expect "dependency processorArchitecture" "string($dep/@processorArchitecture)" "X86"
expect "dependency language" "string($dep/@language)" "*"
expect "dependency publicKeyToken" "string($dep/@publicKeyToken)" "6595b64144ccf1df"

if [ "$failures" -ne 0 ]; then
    echo "check-exe: $failures check(s) failed for $exe" >&2
    exit 1
fi
echo "check-exe: $exe passed every check"
