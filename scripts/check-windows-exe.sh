#!/usr/bin/env bash
# Checks what a built boardmon.exe needs from Windows, with x86_64-w64-mingw32-objdump, against
# the record in tests/windows/windows-functions.txt:
#   - it imports no socket DLL (ws2_32.dll is loaded when the program starts) and no DLL that
#     the record does not name;
#   - every function it imports, and every function the program looks up in ws2_32.dll, is in
#     the record with the oldest Windows that has it;
#   - its header's OS and subsystem versions are the highest version of all that it uses, and
#     the Windows notes name that Windows.
# Usage: scripts/check-windows-exe.sh EXE [NOTES...]   (NOTES default: docs/windows.md)
# Prints what it found; exits 1 on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe=$1
shift
notes=("$@")
[ "${#notes[@]}" -gt 0 ] || notes=("$root/docs/windows.md")
record=$root/tests/windows/windows-functions.txt
table=$root/src/platform/windows/winsock.hpp

failures=0
bad() {
    echo "  FAIL  $*" >&2
    failures=$((failures + 1))
}

dump=$(x86_64-w64-mingw32-objdump -p "$exe")
# "DLL FUNCTION", one line per import.
imports=$(awk '/DLL Name:/ { dll = $3; next }
               /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ { print dll, $3 }' <<<"$dump" | sort -u)
dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | sort -fu)
echo "boardmon.exe imports from:" $dlls

# The record, one "VERSION HOW FROM NAME" line per name.
entries=$(sed 's/#.*//' "$record" | awk 'NF >= 4 { for (i = 4; i <= NF; i++) print $1, $2, $3, $i }')

for dll in $dlls; do
    case "${dll,,}" in
    ws2_32.dll | wsock32.dll | mswsock.dll)
        bad "$dll is imported, so the loader needs it before the program can report anything"
        ;;
    esac
done

versions=()
while read -r dll fn; do
    [ -n "$dll" ] || continue
    case "${dll,,}" in ws2_32.dll | wsock32.dll | mswsock.dll) continue ;; esac
    version=$(awk -v d="${dll,,}" -v f="$fn" '$2 == "import" && tolower($3) == d && $4 == f { print $1 }' \
        <<<"$entries" | head -n 1)
    if [ -z "$version" ]; then
        bad "imports $dll $fn, which $record does not list: add it with the oldest Windows that has it"
    else
        versions+=("$version")
    fi
done <<<"$imports"

# The functions looked up at start, as the table in winsock.hpp names them.
loaded=$(sed -n 's/^[[:space:]]*X(\([A-Za-z_0-9]*\))[[:space:]\\]*$/\1/p' "$table" | sort -u)
recorded_loaded=$(awk '$2 == "loaded" && tolower($3) == "ws2_32.dll" { print $4 }' <<<"$entries" | sort -u)
[ -n "$loaded" ] || bad "no function found in the table of $table"
for fn in $(comm -23 <(echo "$loaded") <(echo "$recorded_loaded")); do
    bad "ws2_32.dll $fn is looked up at start but $record does not list it"
done
for fn in $(comm -13 <(echo "$loaded") <(echo "$recorded_loaded")); do
    bad "$record lists ws2_32.dll $fn, which the program no longer looks up"
done
while read -r version; do
    [ -n "$version" ] && versions+=("$version")
done < <(awk '$2 == "loaded" { print $1 }' <<<"$entries")

# Flags and values: they count while the Windows code still uses them.
while read -r version _ from name; do
    [ -n "$version" ] || continue
    if grep -rqw -- "$name" "$root/src/platform/windows"; then
        versions+=("$version")
        echo "uses $name with $from: Windows $version or later"
    fi
done < <(awk '$2 == "use"' <<<"$entries")

needed=$(printf '%s\n' "${versions[@]}" | sort -V | tail -n 1)
header() { awk -v k="$1" '$1 == k { print $2 }' <<<"$dump"; }
os="$(header MajorOSystemVersion).$(header MinorOSystemVersion)"
subsystem="$(header MajorSubsystemVersion).$(header MinorSubsystemVersion)"
echo "needs Windows $needed; header: OS version $os, subsystem version $subsystem"
[ "$os" = "$needed" ] || bad "the header's OS version is $os; what it uses needs $needed"
[ "$subsystem" = "$needed" ] || bad "the header's subsystem version is $subsystem; what it uses needs $needed"

case $needed in
5.2) name="Windows XP" ;;
6.0) name="Windows Vista" ;;
6.1) name="Windows 7" ;;
6.2) name="Windows 8" ;;
6.3) name="Windows 8.1" ;;
10.0) name="Windows 10" ;;
*) name="Windows $needed" ;;
esac
for doc in "${notes[@]}"; do
    grep -qF "needs $name" "$doc" || bad "$doc does not say that boardmon.exe needs $name"
done

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "boardmon.exe: no socket DLL imported, every system function recorded, needs $name ($needed)"
