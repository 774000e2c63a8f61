"""vxbody: the imaging colour analyser from Python.

    import vxbody
    with vxbody.open_demo() as instrument:
        result = instrument.measure()
        print(result.Y.mean())
"""

from . import analysis
from .errors import (BusyError, CalibrationError, CancelledError, InstrumentError, ResourceError,
                     SettingsError, UsageError, VXBodyError, ZeroCalibrationError, describe_status)
from .instrument import (Instrument, Result, list_instruments, open_demo, open_device,
                         open_simulated)
from .settings import Settings

__all__ = [
    "analysis", "Instrument", "Result", "Settings", "open_demo", "open_simulated", "open_device",
    "list_instruments", "describe_status", "VXBodyError", "UsageError", "ResourceError",
    "BusyError", "SettingsError", "CalibrationError", "InstrumentError", "ZeroCalibrationError",
    "CancelledError",
]
