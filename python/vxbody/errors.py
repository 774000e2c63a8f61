"""The library's statuses as exceptions, with the texts the host tool prints."""

# The meaning of each status; the host tool prints the same texts (a test
# holds the two in step).  Causes are one thousand apart; an instrument's
# reply may be added to a cause (-33001: the filter move answered -1).
STATUS_TEXTS = {
    0: 'success',
    -1: 'not started: no message window or message number was set',
    -10000: 'a null pointer was handed over where a buffer is needed',
    -10100: 'no instrument body has this handle (closed or never opened)',
    -11000: 'no instrument body (InitLib not called) or it has no table store',
    -12000: 'the system refused memory or a thread',
    -13000: 'a measurement of this body has not ended yet',
    -21000: 'the instrument could not be opened, is not the one asked for, or its filter wheels did not initialise',
    -22000: 'exposure index outside the exposure table',
    -23000: 'no dark frame for the current exposure step',
    -30000: 'the instrument rejected the effective area',
    -31000: 'sync mode could not be switched on',
    -32000: 'sync frequency outside 2.0 to 20000.0 Hz',
    -33000: 'the colour filter wheel did not reach its position',
    -35000: 'the instrument rejected the shutter time',
    -36000: 'averaging index rejected',
    -37000: 'the instrument rejected the gain',
    -38000: 'sensor temperature unreadable or out of range, or no exposure table',
    -39000: 'resolution index or single-channel setting rejected',
    -40000: 'the exposure could not be started',
    -41000: 'the image transfer from the instrument failed',
    -42000: 'the instrument stayed busy long past its exposure and was given up',
    -43000: 'the finder exposure could not be started',
    -45000: 'auto exposure failed',
    -46000: 'too bright even at the shortest exposure step',
    -47000: 'auto exposure found no suitable exposure step',
    -50000: 'lens type rejected',
    -52000: 'lens position rejected',
    -61000: 'the USB interface library or one of its entry points is missing',
    -70000: 'unusable user calibration, or an exposure step without shutter time',
    -71000: 'a calibration file or the lens list is missing or unreadable',
    -72000: 'lenses were dropped because calibration files are missing (still connected)',
    -73000: 'the lens gain file cannot be read, or no lens remains',
    -74000: 'lenses were dropped because their calibration is out of date (still connected)',
    -75000: 'the defect map has a 5 x 5 area that is entirely defective',
    -76000: 'no zero-calibration defect map is in use',
    -77000: 'zero calibration: more defects than the first limit',
    -78000: 'zero calibration: more defects than the second limit',
    -80000: 'cancelled by the user',
    -81000: 'no finder was running',
    -85000: 'unusable calculation rectangle',
    -86000: 'calculation mode other than 0, 1 or 2',
    -87000: 'the level limit is not a finite number',
    -89000: 'the instrument stayed busy longer than any exposure takes',
    -90000: 'no instrument connected',
}

CAUSE_SPACING = 1000


def split_cause(status):
    """The known cause nearest to status and the reply added to it."""
    cause = int(round(status / CAUSE_SPACING)) * CAUSE_SPACING
    return cause, status - cause


def describe_status(status):
    """'status -71000: a calibration file ...', as the host tool prints it."""
    head = "status %d: " % status
    if status == 0:
        return head + "success"
    if status in STATUS_TEXTS:
        return head + STATUS_TEXTS[status]
    cause, reply = split_cause(status)
    text = STATUS_TEXTS.get(cause) if cause != 0 else None
    if text is None:
        return head + ("unexpected positive status" if status > 0 else "unknown status")
    return head + "%s (instrument reply %d)" % (text, reply)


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
