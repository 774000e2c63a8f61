"""The library's statuses as exceptions, with the texts the host tool prints:
both read them from the library's one table (VXGetStatusText)."""

import ctypes

CAUSE_SPACING = 1000
_TEXT_ROOM = 256


def split_cause(status):
    """The known cause nearest to status and the reply added to it: causes
    are one thousand apart and an instrument's reply may be added to one
    (-33001: the filter move answered -1)."""
    cause = int(round(status / CAUSE_SPACING)) * CAUSE_SPACING
    return cause, status - cause


def status_text(status):
    """The library's words for a status ('cancelled by the user')."""
    from ._library import library
    lib = library()
    room = _TEXT_ROOM
    while True:
        text = ctypes.create_string_buffer(room)
        length = lib.VXGetStatusText(int(status), text, room)
        if length < 0:
            return "no text for this status (%d)" % length
        if length < room:
            return text.value.decode("utf-8", "replace")
        room = length + 1


def describe_status(status):
    """'status -71000: a calibration file ...', as the host tool prints it."""
    return "status %d: %s" % (status, status_text(status))


class VXBodyError(Exception):
    """A status of the library: .status is the code, str() its meaning."""

    def __init__(self, status, context=None):
        self.status = status
        self.text = describe_status(status)
        super().__init__(self.text if context is None else "%s: %s" % (context, self.text))


class UsageError(VXBodyError):
    """The library was called in a way it does not take (no body, null buffer, not started)."""


class ResourceError(VXBodyError):
    """The system refused memory or a thread."""


class BusyError(VXBodyError):
    """A measurement of this instrument has not ended yet."""


class SettingsError(VXBodyError):
    """A setting the body rejected."""


class CalibrationError(VXBodyError):
    """Calibration files, dark frames or the lens list are missing or unusable."""


class InstrumentError(VXBodyError):
    """The instrument or its USB library failed or did not answer."""


class ZeroCalibrationError(VXBodyError):
    """Zero calibration found more defects than allowed."""


class CancelledError(VXBodyError):
    """The operation was cancelled."""


BAD_HANDLE = -10100

_FAMILIES = {
    UsageError: (-1, -10000, -11000, BAD_HANDLE, -81000),
    ResourceError: (-12000,),
    BusyError: (-13000,),
    SettingsError: (-22000, -31000, -32000, -36000, -39000, -50000, -52000, -70000, -85000,
                    -86000, -87000),
    CalibrationError: (-23000, -38000, -71000, -72000, -73000, -74000, -76000),
    InstrumentError: (-21000, -30000, -33000, -35000, -37000, -40000, -41000, -42000, -43000, -45000,
                      -46000, -47000, -61000, -89000, -90000),
    ZeroCalibrationError: (-75000, -77000, -78000),
    CancelledError: (-80000,),
}
_FAMILY_OF = {code: family for family, codes in _FAMILIES.items() for code in codes}


def error_for(status, context=None):
    """The exception of the status's family (VXBodyError for unknown codes)."""
    family = _FAMILY_OF.get(status)
    if family is None:
        family = _FAMILY_OF.get(split_cause(status)[0], VXBodyError)
    return family(status, context)


def check(status, context=None):
    """Raises the status's exception unless it is 0; returns 0."""
    if status != 0:
        raise error_for(status, context)
    return status
