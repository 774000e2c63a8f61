#!/usr/bin/env bash
# The shared library exports exactly the flat functions, the handle
# functions, the message-window functions and (mangled) the body classes:
# no other C function.
set -euo pipefail
lib="$1"
expected=(
    InitDLL InitLib getConnectedList setConnectBody setCloseBody setBodySetting
    getBodySetting setBodySettingMessageInfo doMeasure getXYZData doFinder endVXThread
    getFinderDataPointer checkOverPixel setUserCancel getExpoIndex setFreqValue
    setLenzType setExposureTable setSyncExposureTable getStringListCount getStringList
    setUserCalibData setLightUnifomityData getFirmVersion getCalibInfo getDLLVersion
    getUSBVersion judgeZeroCalibration doZeroCalibrationMeasure stopZeroCalibrationThread
    getTestFrameCount getNonFiniteCount getSensorTemperature getLastErrorText VXCheckCalibration
    VXCreateMessageWindow VXDestroyMessageWindow VXGetMessage VXPumpMessages VXSetNotifyHandler
    VXGetStatusText
    VXCreateBody VXDestroyBody VXGetDefaultBody
    VXH_checkOverPixel VXH_doFinder VXH_doMeasure VXH_doZeroCalibrationMeasure
    VXH_endVXThread VXH_getBodySetting VXH_getCalibInfo VXH_getConnectedList
    VXH_getDLLVersion VXH_getExpoIndex VXH_getFinderDataPointer VXH_getFirmVersion
    VXH_getStringList VXH_getStringListCount VXH_getTestFrameCount VXH_getNonFiniteCount VXH_getSensorTemperature VXH_getLastErrorText VXH_getUSBVersion
    VXH_getXYZData VXH_judgeZeroCalibration VXH_setBodySetting VXH_setBodySettingMessageInfo
    VXH_setCloseBody VXH_setConnectBody VXH_setExposureTable VXH_setFreqValue
    VXH_setLenzType VXH_setLightUnifomityData VXH_setSyncExposureTable VXH_setUserCalibData
    VXH_setUserCancel VXH_stopZeroCalibrationThread
)
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwBbDdVv]$/ {print $3}' | grep -v '^_Z' | grep -v '^_init$\|^_fini$' | sort)
want=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$actual" != "$want" ]; then
    echo "exported C symbols differ from the interface:"
    diff <(echo "$want") <(echo "$actual") || true
    exit 1
fi
# The body classes are there for C++ hosts, and nothing of the internals.
demangled=$(nm -D --defined-only -C "$lib")
for cls in CVXBody CVXDemo CVX480; do
    grep -qF "${cls}::${cls}()" <<<"$demangled" || { echo "missing class $cls"; exit 1; }
done
internal='^[0-9a-f]* [A-Za-z] \(vx::\|std::\|typeinfo for std::\|typeinfo name for std::\|vtable for std::\)'
if grep -q "$internal" <<<"$demangled"; then
    echo "internal symbols are exported:"
    grep "$internal" <<<"$demangled" | head
    exit 1
fi
echo "exports: ${#expected[@]} C functions and the three body classes"
