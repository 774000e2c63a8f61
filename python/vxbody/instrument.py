"""An instrument of the library: a body of its own behind a handle, its
messages read on a Python thread of its own, results as numpy arrays."""

import contextlib
import ctypes
import os
import pathlib
import queue
import threading
import time
import weakref
from dataclasses import dataclass, field

import numpy as np

from . import _library as L
from .demo_kit import ensure_demo_kit
from .errors import CancelledError, InstrumentError, VXBodyError, check, error_for
from .settings import Settings

KIND_DEVICE = 0
KIND_DEMO = 1

# The message number the package's windows receive.
MESSAGE_ID = 0x8001

# Message codes (wParam).
FILTER_NAMES = {0: "Y", 1: "dark Y", 2: "X", 3: "Z", 4: "dark XZ"}
MEASURE_DONE, MEASURE_ERROR, MEASURE_CANCELLED = 6, 7, 8
FINDER_FRAME, FINDER_END, FINDER_ERROR = 9, 10, 11
ZERO_DONE, ZERO_FAILED = 25, 26

# Statuses a connection may answer while staying connected: lenses were
# dropped for missing or outdated calibration files.
CONNECTED_WITH_WARNING = (-72000, -74000)
CANCELLED = -80000

UNDER_LEVEL_MARK = np.float32(-2.402823e+38)
OVER_LEVEL_MARK = np.float32(-3.302823e+38)

# The instrument list holds eight entries; -1 marks the free ones.
LIST_ENTRIES = 8

# String lists of the body.
STRING_LISTS = {"lens types": 0, "lens positions": 1, "averaging": 5, "resolutions": 6,
                "exposure steps": 8}

SIMULATED_LIBRARY = "libvx48usbio.so"
USB_LIBRARY_VARIABLE = "VX48USBIO_LIBRARY"

TABLE_FOLDER_VARIABLE = "VX_TABLE_DIR"
_creation_lock = threading.Lock()


@contextlib.contextmanager
def _creation_environment(tables, usb_library):
    """The environment a body reads while it is made and connected, one body
    at a time.  The text-table folder stays set: the body reads it again
    when it connects and when its exposure table is reloaded.  The USB
    library is read only when the body is made, and put back after, so
    another instrument of the process keeps its own."""
    with _creation_lock:
        if tables is not None and os.environ.get(TABLE_FOLDER_VARIABLE) != str(tables):
            os.environ[TABLE_FOLDER_VARIABLE] = str(tables)
        changed = usb_library is not None and os.environ.get(USB_LIBRARY_VARIABLE) != str(usb_library)
        saved = os.environ.get(USB_LIBRARY_VARIABLE)
        if changed:
            os.environ[USB_LIBRARY_VARIABLE] = str(usb_library)
        try:
            yield
        finally:
            if changed:
                if saved is None:
                    os.environ.pop(USB_LIBRARY_VARIABLE, None)
                else:
                    os.environ[USB_LIBRARY_VARIABLE] = saved


# How long a cancelled operation may take to end before the package gives up.
CANCEL_GRACE_SECONDS = 30.0
# How often the message thread and the waits look up from their queues.
POLL_SECONDS = 0.1
_POLL_MS = 100


@dataclass
class Result:
    """One measurement.  X, Y, Z are float32 arrays of shape (rows, columns),
    copies of the body's result set that stay valid after the next
    measurement and after close.  Points too dark or saturated carry the
    library's markers in X, Y and Z; `dark` and `saturated` show them,
    `mask` is either, and x, y are NaN there."""
    X: np.ndarray
    Y: np.ndarray
    Z: np.ndarray
    x: np.ndarray
    y: np.ndarray
    dark: np.ndarray
    saturated: np.ndarray
    mask: np.ndarray
    settings: Settings


def _chromaticity(X, Y, Z, mask):
    total = X.astype(np.float64) + Y + Z
    good = ~mask & (total > 0)
    x = np.full(X.shape, np.nan, dtype=np.float32)
    y = np.full(X.shape, np.nan, dtype=np.float32)
    x[good] = (X[good] / total[good]).astype(np.float32)
    y[good] = (Y[good] / total[good]).astype(np.float32)
    return x, y


class _MessageThread:
    """A pull-mode message window read on a thread of its own: the library
    never calls into Python.  Messages go to a queue the waits read."""

    def __init__(self, lib):
        self._lib = lib
        self.messages = queue.Queue()
        self._ready = threading.Event()
        self._stop = threading.Event()
        self.hwnd = 0
        self._thread = threading.Thread(target=self._run, name="vxbody-messages", daemon=True)
        self._thread.start()
        self._ready.wait()
        if self.hwnd == 0:
            raise MemoryError("the library could not make a message window")

    def _run(self):
        self.hwnd = self._lib.VXCreateMessageWindow(None, None)
        self._ready.set()
        if self.hwnd == 0:
            return
        msg = L.HostMessage()
        # Coming back for the next message releases a sender of the last one.
        while not self._stop.is_set():
            got = self._lib.VXGetMessage(self.hwnd, ctypes.byref(msg), _POLL_MS)
            if got < 0:
                break
            if got == 1 and msg.message == MESSAGE_ID:
                self.messages.put((msg.wParam, msg.lParam))

    def close(self):
        self._stop.set()
        if self.hwnd:
            self._lib.VXDestroyMessageWindow(self.hwnd)
        self._thread.join()


def _release(lib, handle, messages):
    """Destroys the body (its threads end first), then the window."""
    if handle.value:
        lib.VXDestroyBody(handle.value)
        handle.value = 0
    messages.close()


class Instrument:
    """One body of the library.  Use it as a context manager, or call close();
    garbage collection closes it too.  Not meant for calls from several
    threads at once, except cancel(), which any thread may call."""

    def __init__(self, kind, serial=None, calibration_root=None, table_folder=None,
                 usb_library=None, connect=True):
        """A body of kind (KIND_DEMO or KIND_DEVICE), connected to serial (None:
        the first listed) with calibration_root unless connect is False.
        table_folder and usb_library, when given, are what the body reads its
        text tables and loads its USB interface library from."""
        self._lib = L.library()
        self._handle = ctypes.c_uint32(0)
        self._messages = _MessageThread(self._lib)
        self._finalizer = weakref.finalize(self, _release, self._lib, self._handle, self._messages)
        try:
            self.connect_status = 0
            with _creation_environment(table_folder, usb_library):
                status = self._lib.VXCreateBody(kind, ctypes.byref(self._handle))
                if status != 0:
                    raise error_for(status, "the instrument body could not be made")
                record = self._record()
                record.hwndParent = self._messages.hwnd
                record.messageId = MESSAGE_ID
                check(self._lib.VXH_setBodySettingMessageInfo(self._handle.value, record))
                if connect:
                    self._connect(serial, calibration_root)
            self.settings = self.read_settings()
            self.settings.calc_rect = None
        except BaseException:
            self.close()
            raise

    # ---- life ----
    def close(self):
        """Stops what runs and destroys the body; closing twice does nothing."""
        self._finalizer()

    @property
    def closed(self):
        return not self._finalizer.alive

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _h(self):
        if self.closed:
            raise ValueError("the instrument is closed")
        return self._handle.value

    def _connect(self, serial, calibration_root):
        if serial is None:
            found = self.instruments()
            if not found:
                raise InstrumentError(-90000, "no instrument is listed")
            serial = found[0]
        if isinstance(serial, bool) or not isinstance(serial, int) or not 0 < serial < 2**31:
            raise ValueError("serial must be a positive 32-bit integer, not %r" % (serial,))
        # The body takes the folder as a prefix of its file names; an empty
        # one is the process's working folder.
        folder = "" if calibration_root is None else str(calibration_root).rstrip("/") + "/"
        status = self._lib.VXH_setConnectBody(self._h(), serial, os.fsencode(folder))
        if status not in CONNECTED_WITH_WARNING and status != 0:
            detail = self.last_error_text()
            raise error_for(status, "connecting to %d" % serial
                            + (" (%s)" % detail if detail else ""))
        self.connect_status = status

    def last_error_text(self):
        """The body's words on its last failure (which file, which folder), or ''."""
        room = 1024
        while True:
            text = ctypes.create_string_buffer(room)
            length = self._lib.VXH_getLastErrorText(self._h(), text, room)
            if length < 0:
                return ""
            if length < room:
                return text.value.decode("utf-8", "replace")
            room = length + 1

    # ---- what the body knows ----
    def instruments(self):
        """The serial numbers the body lists."""
        entries = (ctypes.c_int64 * LIST_ENTRIES)()
        check(self._lib.VXH_getConnectedList(self._h(), entries))
        return [int(e) for e in entries if e > 0]

    def string_list(self, name):
        """One of the body's choice lists ('exposure steps', 'averaging',
        'resolutions', 'lens types', 'lens positions') as strings."""
        kind = STRING_LISTS[name]
        h = self._h()
        count = self._lib.VXH_getStringListCount(h, kind)
        if count < 0:
            raise error_for(count, name)
        texts = []
        for i in range(count):
            t = self._lib.VXH_getStringList(h, kind, i)
            texts.append(t.decode("latin-1") if t is not None else "")
        return texts

    def choices(self):
        return {name: self.string_list(name) for name in STRING_LISTS}

    def library_version(self):
        text = ctypes.create_string_buffer(1100)
        check(self._lib.VXH_getDLLVersion(self._h(), text, 0))
        return text.value.decode("latin-1")

    def _record(self):
        record = L.SettingRecord()
        check(self._lib.VXH_getBodySetting(self._h(), ctypes.byref(record)))
        return record

    def read_settings(self):
        """The body's settings now (after a measurement: the step it used)."""
        return Settings.from_record(self._record())

    def apply_settings(self, settings=None):
        """Validates settings (ValueError, before any call) and gives them to the body."""
        settings = self.settings if settings is None else settings
        settings.validate(self.choices())
        record = settings.to_record(self._record())
        record.hwndParent = self._messages.hwnd
        record.messageId = MESSAGE_ID
        check(self._lib.VXH_setBodySetting(self._h(), record), "settings")

    # ---- operations ----
    def cancel(self):
        """Cancels the running operation; safe from any thread or a signal handler."""
        if not self.closed:
            self._lib.VXH_setUserCancel(self._handle.value)

    def _drain(self):
        while True:
            try:
                self._messages.messages.get_nowait()
            except queue.Empty:
                return

    def _wait(self, finals, timeout, progress, on_message=None):
        """Waits for one of the final codes; (code, lParam).  A time-out or
        KeyboardInterrupt cancels the operation and waits for its end."""
        deadline = None if timeout is None else time.monotonic() + timeout
        cancelled_by = None
        grace_end = None
        final = None
        while final is None:
            try:
                try:
                    code, value = self._messages.messages.get(timeout=POLL_SECONDS)
                except queue.Empty:
                    now = time.monotonic()
                    if cancelled_by is None and deadline is not None and now > deadline:
                        self.cancel()
                        cancelled_by = TimeoutError("no result within %s s: cancelled" % timeout)
                        grace_end = now + CANCEL_GRACE_SECONDS
                    if grace_end is not None and now > grace_end:
                        raise cancelled_by
                    continue
                if code in finals:
                    final = (code, value)
                if on_message is not None:
                    on_message(code, value)
                if progress is not None:
                    progress(code, value)
            except KeyboardInterrupt as interrupt:
                # Cancel, then wait for the operation's end before giving up.
                if cancelled_by is not None or final is not None:
                    raise
                self.cancel()
                cancelled_by = interrupt
                grace_end = time.monotonic() + CANCEL_GRACE_SECONDS
        if cancelled_by is not None:
            raise cancelled_by
        return final

    def measure(self, timeout=None, progress=None, settings=None):
        """Measures with settings (default: self.settings) and returns a Result.
        progress(code, value) is called on the calling thread for every
        message of the body.  VXBodyError subclasses for statuses,
        TimeoutError after timeout seconds (the measurement is cancelled)."""
        self.apply_settings(settings)
        self._drain()
        check(self._lib.VXH_doMeasure(self._h()), "measure")
        code, value = self._wait((MEASURE_DONE, MEASURE_ERROR, MEASURE_CANCELLED), timeout, progress)
        if code == MEASURE_CANCELLED:
            raise CancelledError(CANCELLED, "measure")
        if code == MEASURE_ERROR:
            raise error_for(value, "measure")
        return self._result()

    def _result(self):
        address = self._lib.VXH_getXYZData(self._h())
        if not address:
            raise VXBodyError(-10100, "result")
        columns, rows = (ctypes.c_int32 * 2).from_address(address)
        if not (0 < columns and 0 < rows and columns * rows <= L.MES_POINTS):
            raise VXBodyError(-85000, "the result set has size %d x %d" % (columns, rows))
        n = columns * rows

        def plane(index):
            start = address + L.RESULT_X_OFFSET + index * L.RESULT_PLANE_BYTES
            values = np.ctypeslib.as_array((ctypes.c_float * n).from_address(start))
            return values.reshape(rows, columns).copy()

        X, Y, Z = plane(0), plane(1), plane(2)
        dark = (X == UNDER_LEVEL_MARK) & (Y == UNDER_LEVEL_MARK) & (Z == UNDER_LEVEL_MARK)
        saturated = (X == OVER_LEVEL_MARK) & (Y == OVER_LEVEL_MARK) & (Z == OVER_LEVEL_MARK)
        mask = dark | saturated
        x, y = _chromaticity(X, Y, Z, mask)
        return Result(X=X, Y=Y, Z=Z, x=x, y=y, dark=dark, saturated=saturated, mask=mask,
                      settings=self.read_settings())

    def finder(self, frames, callback=None, mode=0, timeout=None):
        """Yields frames finder images (int16 numpy copies, 490 x 490), then
        ends the finder.  callback(index, frame) is called for each too."""
        if frames <= 0:
            raise ValueError("frames must be positive, not %r" % (frames,))
        self.apply_settings()
        self._drain()
        check(self._lib.VXH_doFinder(self._h(), mode), "finder")
        size = 490
        try:
            for index in range(frames):
                code, value = self._wait((FINDER_FRAME, FINDER_END, FINDER_ERROR), timeout, None)
                if code == FINDER_ERROR:
                    raise error_for(value if value < 0 else -81000, "finder")
                if code == FINDER_END:
                    return
                address = self._lib.VXH_getFinderDataPointer(self._h(), 1)
                frame = np.ctypeslib.as_array(
                    (ctypes.c_int16 * (size * size)).from_address(address)).reshape(size, size).copy()
                if callback is not None:
                    callback(index, frame)
                yield frame
        finally:
            if not self.closed:
                self._lib.VXH_endVXThread(self._handle.value)

    def zero_calibration(self, limit1, limit2, mode=0, timeout=None, progress=None):
        """Runs the zero calibration (shutter closed); raises on failure."""
        for name, value in (("limit1", limit1), ("limit2", limit2)):
            if isinstance(value, bool) or not isinstance(value, int) or value < 0:
                raise ValueError("%s must be a non-negative integer, not %r" % (name, value))
        self._drain()
        check(self._lib.VXH_doZeroCalibrationMeasure(self._h(), mode, limit1, limit2),
              "zero calibration")
        code, value = self._wait((ZERO_DONE, ZERO_FAILED), timeout, progress)
        if code == ZERO_FAILED:
            raise error_for(value if value < 0 else CANCELLED, "zero calibration")


def open_demo():
    """The demo instrument, with the demo calibration kit of the user's cache
    (written once by the kit writer when missing), as 'vxbody measure --demo'."""
    lib = L.library()
    calibration_root, table_folder = ensure_demo_kit(lib.vx_path)
    return Instrument(KIND_DEMO, None, calibration_root, table_folder)


def simulated_library():
    """The simulated instrument library: $VX48USBIO_LIBRARY, or the one built
    beside libvxbody.so (the same folder, its bin/, or ../bin)."""
    configured = os.environ.get(USB_LIBRARY_VARIABLE)
    if configured:
        candidates = [pathlib.Path(configured)]
    else:
        here = pathlib.Path(L.library().vx_path).resolve().parent
        candidates = [here / SIMULATED_LIBRARY, here / "bin" / SIMULATED_LIBRARY,
                      here.parent / "bin" / SIMULATED_LIBRARY]
    for candidate in candidates:
        if candidate.is_file():
            return candidate.resolve()
    raise OSError("the simulated instrument library is not there (looked at: %s); build it or "
                  "set %s" % (", ".join(str(c) for c in candidates), USB_LIBRARY_VARIABLE))


def open_simulated(serial=None, calibration_root=None, table_folder=None):
    """The device body on the simulated instrument library, connected to
    serial (None: the first it lists; VX_SIM_INSTRUMENTS gives the serials),
    calibrated by the demo kit unless calibration_root is given.  Other
    instruments of the process keep their own USB library."""
    lib = L.library()
    usb_library = simulated_library()
    if calibration_root is None:
        calibration_root, kit_tables = ensure_demo_kit(lib.vx_path)
        table_folder = kit_tables if table_folder is None else table_folder
    return Instrument(KIND_DEVICE, serial, calibration_root, table_folder,
                      usb_library=usb_library)


def open_device(serial, calibration_root=None, table_folder=None):
    """A real instrument through the USB interface library (libvx48usbio.so
    on the loader's path, or $VX48USBIO_LIBRARY).  calibration_root holds
    one folder per serial number; None is the working folder."""
    if serial is None:
        raise ValueError("open_device needs the instrument's serial number "
                         "(see list_instruments())")
    return Instrument(KIND_DEVICE, serial, calibration_root, table_folder)


def list_instruments(simulated=False):
    """Serial numbers of the instruments the USB interface library sees (the
    simulated one's when simulated is true)."""
    usb_library = simulated_library() if simulated else None
    with Instrument(KIND_DEVICE, usb_library=usb_library, connect=False) as device:
        return device.instruments()
