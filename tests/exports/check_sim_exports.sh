#!/usr/bin/env bash
# The simulated instrument library exports exactly the 16 entry points of
# the instrument's USB interface library, and each variant all but the one
# it is named after.
set -euo pipefail
lib="$1"
variants="$2"
names=(
    CloseUSBHandle GetUSBHandle GetConnectedList SetStrCommand GetStrCommand GetMesDataLong
    GetMesDataShort SetMesDataLong SetDefectAddress GetDefectAddress GetTempData
    GetInternalStatus SetInternalStatus ClearInterrupt GetDllVersion GetDriverVersion
)
exported() {
    nm -D --defined-only "$1" | awk '$2 ~ /^[TtWwBbDdVvRrGgSsiu]$/ {print $3}' | grep -v '^_init$\|^_fini$' | sort
}
want=$(printf '%s\n' "${names[@]}" | sort)
actual=$(exported "$lib")
if [ "$actual" != "$want" ]; then
    echo "$lib: exported symbols differ from the 16 entry points:"
    diff <(echo "$want") <(echo "$actual") || true
    exit 1
fi
for name in "${names[@]}"; do
    v="$variants/no-$name/libvx48usbio.so"
    want_v=$(printf '%s\n' "${names[@]}" | grep -vx "$name" | sort)
    if [ "$(exported "$v")" != "$want_v" ]; then
        echo "$v: does not export exactly the other 15 entry points"
        exit 1
    fi
done
echo "simulated library: the 16 entry points, and ${#names[@]} variants lacking one each"
