"""Loading libvxbody.so and the C prototypes of the functions the package uses."""

import ctypes
import os
import pathlib

LIBRARY_NAME = "libvxbody.so"
LIBRARY_VARIABLE = "VXBODY_LIBRARY"

MES_POINTS = 1000000


class Rect(ctypes.Structure):
    _fields_ = [("left", ctypes.c_int32), ("top", ctypes.c_int32),
                ("right", ctypes.c_int32), ("bottom", ctypes.c_int32)]


class SettingRecord(ctypes.Structure):
    """The body's settings record: 29 32-bit words."""
    _fields_ = [
        ("applyExposure", ctypes.c_int32),
        ("syncMode", ctypes.c_int32),
        ("autoExposure", ctypes.c_int32),
        ("serialNo", ctypes.c_int32),
        ("exposureIndex", ctypes.c_int32),
        ("exposureCount", ctypes.c_int32),
        ("shutterSpeed", ctypes.c_int32),
        ("ndFilter", ctypes.c_int32),
        ("gain", ctypes.c_int32),
        ("averagingIndex", ctypes.c_int32),
        ("resolutionIndex", ctypes.c_int32),
        ("yOnlyMode", ctypes.c_int32),
        ("syncFrequency", ctypes.c_float),
        ("lensType", ctypes.c_int32),
        ("lensPosition", ctypes.c_int32),
        ("areaStartX", ctypes.c_int32),
        ("areaEndX", ctypes.c_int32),
        ("areaStartY", ctypes.c_int32),
        ("areaEndY", ctypes.c_int32),
        ("calcRect", Rect),
        ("hwndParent", ctypes.c_uint32),
        ("messageId", ctypes.c_uint32),
        ("calcMode", ctypes.c_int32),
        ("userCalibration", ctypes.c_int32),
        ("levelLimit", ctypes.c_float),
        ("filterIndex", ctypes.c_int32),
    ]


assert ctypes.sizeof(SettingRecord) == 29 * 4


class HostMessage(ctypes.Structure):
    _fields_ = [("hwnd", ctypes.c_uint32), ("message", ctypes.c_uint32),
                ("wParam", ctypes.c_int32), ("lParam", ctypes.c_int32),
                ("sent", ctypes.c_int32)]


# Offsets of the result set: two 32-bit sizes, then X, Y and Z.
RESULT_SIZE_OFFSET = 0
RESULT_X_OFFSET = 8
RESULT_PLANE_BYTES = MES_POINTS * 4

_i32, _u32, _f32, _p = ctypes.c_int32, ctypes.c_uint32, ctypes.c_float, ctypes.c_void_p

_PROTOTYPES = {
    "VXCreateBody": (_i32, [_i32, ctypes.POINTER(_u32)]),
    "VXDestroyBody": (_i32, [_u32]),
    "VXH_getConnectedList": (_i32, [_u32, ctypes.POINTER(ctypes.c_int64)]),
    "VXH_setConnectBody": (_i32, [_u32, _i32, ctypes.c_char_p]),
    "VXH_setCloseBody": (_i32, [_u32]),
    "VXH_setBodySetting": (_i32, [_u32, SettingRecord]),
    "VXH_getBodySetting": (_i32, [_u32, ctypes.POINTER(SettingRecord)]),
    "VXH_setBodySettingMessageInfo": (_i32, [_u32, SettingRecord]),
    "VXH_doMeasure": (_i32, [_u32]),
    "VXH_getXYZData": (_p, [_u32]),
    "VXH_doFinder": (_i32, [_u32, _i32]),
    "VXH_endVXThread": (_i32, [_u32]),
    "VXH_getFinderDataPointer": (_p, [_u32, _i32]),
    "VXH_setUserCancel": (_i32, [_u32]),
    "VXH_getExpoIndex": (_i32, [_u32]),
    "VXH_getStringListCount": (_i32, [_u32, _i32]),
    "VXH_getStringList": (ctypes.c_char_p, [_u32, _i32, _i32]),
    "VXH_getDLLVersion": (_i32, [_u32, ctypes.c_char_p, ctypes.c_int16]),
    "VXH_getFirmVersion": (_i32, [_u32, ctypes.c_char_p]),
    "VXH_getUSBVersion": (_i32, [_u32, ctypes.c_char_p]),
    "VXH_getLastErrorText": (_i32, [_u32, ctypes.c_char_p, _i32]),
    "VXH_doZeroCalibrationMeasure": (_i32, [_u32, _i32, _i32, _i32]),
    "VXH_stopZeroCalibrationThread": (_i32, [_u32]),
    "VXCreateMessageWindow": (_u32, [_p, _p]),
    "VXDestroyMessageWindow": (_i32, [_u32]),
    "VXGetMessage": (_i32, [_u32, ctypes.POINTER(HostMessage), _i32]),
    "VXGetStatusText": (_i32, [_i32, ctypes.c_char_p, _i32]),
}


def candidates():
    """Where the library is looked for, in order."""
    here = pathlib.Path(__file__).resolve().parent
    configured = os.environ.get(LIBRARY_VARIABLE)
    if configured:
        return [pathlib.Path(configured)]
    found = [here / LIBRARY_NAME, here.parent / LIBRARY_NAME]
    # The build tree of a source checkout: <checkout>/python/vxbody.
    build = here.parent.parent / "build"
    found += [build / "release" / LIBRARY_NAME]
    if build.is_dir():
        found += sorted(p / LIBRARY_NAME for p in build.iterdir() if p.name != "release")
    return found


_library = None


def library():
    """The loaded library with its prototypes set; OSError when none is found."""
    global _library
    if _library is not None:
        return _library
    tried = candidates()
    path = next((p for p in tried if p.is_file()), None)
    if path is None:
        raise OSError("libvxbody.so not found; set %s to its path (looked at: %s)"
                      % (LIBRARY_VARIABLE, ", ".join(str(p) for p in tried)))
    lib = ctypes.CDLL(str(path))
    for name, (restype, argtypes) in _PROTOTYPES.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            raise OSError("%s lacks %s: it is older than this package" % (path, name)) from None
        function.restype = restype
        function.argtypes = argtypes
    lib.vx_path = path
    _library = lib
    return lib
