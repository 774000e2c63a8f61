"""The package against the library: the demo measured through a handle of its
own, settings, statuses as exceptions, cancel, two instruments at once."""

import _thread
import ctypes
import os
import pathlib
import signal
import struct
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import vxbody
from vxbody import errors
from vxbody.instrument import MEASURE_CANCELLED, MEASURE_DONE, ZERO_DONE

ROOT = pathlib.Path(__file__).resolve().parents[2]

needs_library = pytest.mark.skipif(
    os.environ.get("VXBODY_SKIP_LIBRARY") == "1",
    reason="sanitizer build: its library cannot be loaded into the interpreter")

# A small rectangle keeps the measurements quick.
SMALL = (10, 20, 109, 99)


@pytest.fixture(scope="module")
def demo():
    with vxbody.open_demo() as instrument:
        yield instrument


def small_settings(instrument):
    s = instrument.read_settings()
    s.calc_rect = SMALL
    return s


def read_float_tiff(path):
    """Width, height and values of an uncompressed single-strip-set float32 TIFF."""
    data = pathlib.Path(path).read_bytes()
    order = {b"II": "<", b"MM": ">"}[data[:2]]
    (ifd,) = struct.unpack_from(order + "I", data, 4)
    (count,) = struct.unpack_from(order + "H", data, ifd)
    tags = {}
    sizes = {3: ("H", 2), 4: ("I", 4)}
    for i in range(count):
        tag, kind, n, value = struct.unpack_from(order + "HHI4s", data, ifd + 2 + 12 * i)
        if kind not in sizes:
            continue
        fmt, size = sizes[kind]
        raw = value if n * size <= 4 else data[struct.unpack(order + "I", value)[0]:][:n * size]
        tags[tag] = list(struct.unpack_from(order + fmt * n, raw))
    assert tags[259] == [1] and tags[339] == [3] and tags[258] == [32]
    width, height = tags[256][0], tags[257][0]
    strips = b"".join(data[o:o + c] for o, c in zip(tags[273], tags[279]))
    return np.frombuffer(strips, dtype=order + "f4").reshape(height, width)


@needs_library
@pytest.mark.parametrize("options,changes,shape", [
    pytest.param([], {}, (490, 490), id="defaults"),
    pytest.param(["-e", "12", "-a", "1", "--rect", "10,20,109,99"],
                 dict(exposure_index=12, auto_exposure=False, averaging_index=1, calc_rect=SMALL),
                 (80, 100), id="step-averaging-rect"),
    pytest.param(["-r", "2", "--calc-mode", "1"], dict(resolution=2, calc_mode=1), (196, 196),
                 id="resolution-calc-mode"),
])
def test_demo_measurement_equals_the_host_tool_tiffs(demo, tmp_path, options, changes, shape):
    tool = os.environ.get("VXBODY_TOOL")
    if not tool:
        pytest.skip("VXBODY_TOOL (the host tool) not given")
    settings = vxbody.Settings(**changes)
    r = demo.measure(settings=settings, timeout=300)
    assert r.X.dtype == np.float32 and r.X.shape == shape
    subprocess.run([tool, "measure", "--demo", "--out", str(tmp_path)] + options, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    for name in ("X", "Y", "Z"):
        expected = read_float_tiff(tmp_path / ("%s.tif" % name))
        np.testing.assert_array_equal(getattr(r, name), expected, err_msg=name)


@needs_library
def test_result_arrays_chromaticity_and_mask(demo):
    r = demo.measure(settings=small_settings(demo), timeout=300)
    rows, columns = SMALL[3] - SMALL[1] + 1, SMALL[2] - SMALL[0] + 1
    for plane in (r.X, r.Y, r.Z, r.x, r.y):
        assert plane.shape == (rows, columns) and plane.dtype == np.float32
    assert r.mask.shape == (rows, columns) and r.mask.dtype == bool
    good = ~r.mask
    total = r.X[good].astype(np.float64) + r.Y[good] + r.Z[good]
    np.testing.assert_allclose(r.x[good], r.X[good] / total, rtol=1e-6)
    np.testing.assert_allclose(r.y[good], r.Y[good] / total, rtol=1e-6)
    assert r.settings.calc_rect == SMALL
    # A copy: the next measurement leaves it alone.
    before = r.Y.copy()
    demo.measure(settings=small_settings(demo), timeout=300)
    np.testing.assert_array_equal(r.Y, before)


def test_marker_points_are_masked():
    X = np.array([[1.0, vxbody.instrument.UNDER_LEVEL_MARK, vxbody.instrument.OVER_LEVEL_MARK]],
                 dtype=np.float32)
    mask = np.array([[False, True, True]])
    x, y = vxbody.instrument._chromaticity(X, X, X, mask)
    assert x[0, 0] == pytest.approx(1 / 3) and np.isnan(x[0, 1]) and np.isnan(y[0, 2])


@needs_library
def test_settings_round_trip(demo):
    s = demo.read_settings()
    s.exposure_index, s.auto_exposure, s.averaging_index = 7, False, 1
    s.calc_rect, s.level_limit, s.calc_mode = (1, 2, 30, 40), 12.5, 1
    demo.apply_settings(s)
    back = demo.read_settings()
    for name in ("exposure_index", "auto_exposure", "averaging_index", "calc_rect",
                 "level_limit", "calc_mode", "resolution", "lens_type"):
        assert getattr(back, name) == getattr(s, name), name
    demo.apply_settings(vxbody.Settings())


BAD_SETTINGS = [
    ("exposure_index", 99, "exposure steps"),
    ("exposure_index", 2.5, "integer"),
    ("averaging_index", -1, "averaging"),
    ("resolution", 3, "resolutions"),
    ("calc_rect", (0, 0, 490, 10), "grid"),
    ("calc_rect", (0, 0, 10), "four integers"),
    ("calc_rect", (-1, 0, 10, 10), "grid"),
    ("filter_index", 3, "filters"),
    ("level_limit", float("nan"), "finite"),
    ("level_limit", -1.0, "negative"),
    ("lens_type", 5, "lens types"),
]


@needs_library
@pytest.mark.parametrize("name,value,words", BAD_SETTINGS)
def test_bad_settings_raise_value_error_before_any_call(demo, name, value, words, monkeypatch):
    calls = []
    monkeypatch.setattr(demo._lib, "VXH_setBodySetting", lambda *a: calls.append(a) or 0)
    s = demo.read_settings()
    setattr(s, name, value)
    with pytest.raises(ValueError, match=words):
        demo.measure(settings=s)
    assert calls == []


def test_sync_frequency_is_checked_only_in_sync_mode():
    s = vxbody.Settings(sync_frequency=1.0)
    s.validate()
    s.sync_mode = True
    with pytest.raises(ValueError, match="2.0 to 20000.0 Hz"):
        s.validate()


@needs_library
@pytest.mark.parametrize("status,family", [
    (-22000, vxbody.SettingsError), (-85000, vxbody.SettingsError),
    (-71000, vxbody.CalibrationError), (-33001, vxbody.InstrumentError),
    (-80000, vxbody.CancelledError), (-13000, vxbody.BusyError),
    (-10100, vxbody.UsageError), (-77000, vxbody.ZeroCalibrationError),
    (-12000, vxbody.ResourceError), (-99999, vxbody.VXBodyError),
])
def test_statuses_map_to_their_family(status, family):
    e = errors.error_for(status)
    assert type(e) is family and e.status == status
    assert str(e) == errors.describe_status(status)


@needs_library
@pytest.mark.parametrize("status,text", [
    (0, "status 0: success"),
    (-80000, "status -80000: cancelled by the user"),
    (-33001, "status -33001: the colour filter wheel did not reach its position "
             "(instrument reply -1)"),
    (-123, "status -123: unknown status"),
    (7, "status 7: unexpected positive status"),
])
def test_status_texts_come_from_the_library(status, text):
    """One table, the library's: the host tool prints the same words."""
    assert errors.describe_status(status) == text
    assert not hasattr(errors, "STATUS_TEXTS")


def test_every_family_code_has_a_text_in_the_library():
    if os.environ.get("VXBODY_SKIP_LIBRARY") == "1":
        pytest.skip("sanitizer build")
    for family, codes in errors._FAMILIES.items():
        for code in codes:
            assert errors.status_text(code) != "unknown status", (family.__name__, code)


@needs_library
def test_a_status_raises_the_right_exception(demo, monkeypatch):
    # The body itself refuses: an exposure step the list lacks, past validation.
    s = demo.read_settings()
    s.exposure_index = 99
    monkeypatch.setattr(vxbody.Settings, "validate", lambda self, choices=None: None)
    with pytest.raises(vxbody.SettingsError) as info:
        demo.apply_settings(s)
    assert info.value.status == -22000
    assert "exposure index outside the exposure table" in str(info.value)


@needs_library
def test_a_closed_instrument_refuses_and_closes_once():
    instrument = vxbody.open_demo()
    handle = instrument._handle.value
    instrument.close()
    instrument.close()
    with pytest.raises(ValueError, match="closed"):
        instrument.measure()
    lib = instrument._lib
    assert lib.VXH_doMeasure(handle) == errors.BAD_HANDLE


@needs_library
def test_cancel_from_another_thread(demo):
    seen = []

    def progress(code, value):
        seen.append(code)
        if len(seen) == 1:
            threading.Thread(target=demo.cancel).start()

    with pytest.raises(vxbody.CancelledError) as info:
        demo.measure(settings=small_settings(demo), progress=progress, timeout=300)
    assert info.value.status == -80000
    assert seen[-1] == MEASURE_CANCELLED
    # The instrument measures again afterwards.
    assert demo.measure(settings=small_settings(demo), timeout=300).Y.size > 0


def _interrupt_by_signal():
    os.kill(os.getpid(), signal.SIGINT)


@needs_library
@pytest.mark.parametrize("interrupt", [
    pytest.param("progress", id="raised-in-progress"),
    pytest.param(_thread.interrupt_main, id="interrupt-main"),
    pytest.param(_interrupt_by_signal, id="sigint"),
])
def test_keyboard_interrupt_cancels_the_measurement(demo, interrupt):
    seen = []

    def progress(code, value):
        seen.append(code)
        if len(seen) == 1:
            if interrupt == "progress":
                raise KeyboardInterrupt
            # From another thread, as Ctrl-C arrives while measure() waits;
            # it lands in this wait, on the main thread.
            threading.Thread(target=interrupt).start()
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                time.sleep(0.01)
            raise AssertionError("no KeyboardInterrupt within 30 s")

    with pytest.raises(KeyboardInterrupt):
        demo.measure(settings=small_settings(demo), progress=progress, timeout=300)
    # measure() gave up only after the body ended its measurement: it
    # answered with the cancel, and the next one runs to the end.
    assert seen[-1] == MEASURE_CANCELLED
    assert demo.measure(settings=small_settings(demo), timeout=300).Y.size > 0


@needs_library
def test_two_instruments_in_two_threads():
    alone = {}
    with vxbody.open_demo() as one:
        alone = one.measure(settings=small_settings(one), timeout=300)
    results, failures = {}, []

    def run(name):
        try:
            with vxbody.open_demo() as instrument:
                codes = []
                r = instrument.measure(settings=small_settings(instrument), timeout=300,
                                       progress=lambda c, v: codes.append(c))
                results[name] = (r, codes)
        except Exception as e:  # reported below
            failures.append(e)

    threads = [threading.Thread(target=run, args=(n,)) for n in ("a", "b")]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=300)
    assert not failures
    assert set(results) == {"a", "b"}
    for r, codes in results.values():
        assert codes.count(MEASURE_DONE) == 1 and codes[-1] == MEASURE_DONE
        np.testing.assert_array_equal(r.Y, alone.Y)
        np.testing.assert_array_equal(r.X, alone.X)


@needs_library
def test_the_example_runs(tmp_path):
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    done = subprocess.run([sys.executable, str(ROOT / "examples" / "measure_demo.py"), str(tmp_path)],
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    assert "mean luminance" in done.stdout and "uniformity" in done.stdout
    saved = np.load(tmp_path / "xyz.npz")
    assert saved["Y"].shape == (490, 490)


@needs_library
def test_open_simulated_without_the_library_says_what_is_missing(monkeypatch, tmp_path):
    monkeypatch.setenv("VX48USBIO_LIBRARY", str(tmp_path / "missing.so"))
    with pytest.raises(OSError, match="simulated instrument library"):
        vxbody.open_simulated()


@needs_library
def test_the_readme_one_liner_prints_the_mean_luminance():
    readme = (ROOT / "README.md").read_text()
    (line,) = [l for l in readme.splitlines()
               if l.startswith("PYTHONPATH=python ") and "open_demo().measure().Y.mean()" in l]
    done = subprocess.run(["bash", "-c", line], cwd=ROOT, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert float(done.stdout.strip()) > 0


@needs_library
def test_finder_yields_frames_and_ends(demo):
    seen = []
    frames = list(demo.finder(3, callback=lambda index, frame: seen.append(index), timeout=120))
    assert seen == [0, 1, 2] and len(frames) == 3
    assert all(f.shape == (490, 490) and f.dtype == np.int16 for f in frames)
    # The finder ended: the instrument measures again.
    assert demo.measure(settings=small_settings(demo), timeout=300).Y.size > 0


@needs_library
def test_zero_calibration_runs_and_refuses_bad_limits(demo):
    for limits in ((-1, 10), (10, 2.5), (True, 10)):
        with pytest.raises(ValueError, match="limit"):
            demo.zero_calibration(*limits)
    codes = []
    demo.zero_calibration(100000, 100000, timeout=120, progress=lambda c, v: codes.append(c))
    assert codes[-1] == ZERO_DONE
