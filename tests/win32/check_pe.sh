#!/usr/bin/env bash
# What the Windows build ships, read from its PE headers with objdump -p:
# the programs and the simulated QZ_USB2k.dll are of the build's bitness,
# the panel a windowed program and korvex-scan a console one, all
# import only DLLs that every Windows has (the compiler's runtime is linked
# in: no libstdc++, libgcc or winpthread DLL), and the DLL exports exactly
# the six functions and the simulator's own QZSIM_DataLogFailed,
# QZSIM_LastFailure and QZSIM_DataFolder under their plain names.
#
#   check_pe.sh OBJDUMP pei-i386|pei-x86-64 PROGRAM.exe... QZ_USB2k.dll
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: $0 OBJDUMP FORMAT PROGRAM... DLL" >&2; exit 2; }
objdump=$1 format=$2
shift 2

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Windows' own DLLs, matched without regard to case.
system_dlls='^(kernel32|user32|gdi32|comctl32|shell32|ole32|advapi32|msvcrt|winmm|ws2_32|mswsock|api-ms-win-[a-z0-9-]+)\.dll$'

for file in "$@"; do
    headers=$("$objdump" -p "$file") || { fail "$file: objdump cannot read it"; continue; }
    actual=$(sed -n 's/.*file format //p' <<<"$headers" | head -n 1)
    [ "$actual" = "$format" ] || fail "$file is $actual, not $format"
    mapfile -t imports < <(sed -n 's/^\s*DLL Name: //p' <<<"$headers")
    [ ${#imports[@]} -gt 0 ] || fail "$file: no imports found (objdump's output changed?)"
    for dll in "${imports[@]}"; do
        grep -Eqi "$system_dlls" <<<"$dll" || fail "$file imports $dll, which is not a Windows system DLL"
    done
    case $(basename "$file") in
    korvex-scan.exe) subsystem='Windows CUI' ;;
    *.exe) subsystem='Windows GUI' ;;
    *) subsystem= ;;
    esac
    [ -z "$subsystem" ] || grep -Eq "^Subsystem.*\($subsystem\)" <<<"$headers" \
        || fail "$file is not a $subsystem program: $(grep '^Subsystem' <<<"$headers")"
    echo "$file: $actual, imports ${imports[*]}"
done

dll=${!#}
# The export table's name list: "[   0] EX_CheckScanStatus" lines after the
# "[Ordinal/Name Pointer] Table" heading.
exports=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] //p' | sort)
expected=$(printf '%s\n' EX_CheckScanStatus EX_Connect EX_Run EX_SetDataLogOptions EX_Stop EX_StopComplete \
    QZSIM_DataFolder QZSIM_DataLogFailed QZSIM_LastFailure)
[ "$exports" = "$expected" ] || fail "$dll exports [$(tr '\n' ' ' <<<"$exports")], not the nine functions"
echo "$dll: exports $(tr '\n' ' ' <<<"$exports")"

[ "$failures" -eq 0 ] || exit 1
echo "PE checks: passed"
