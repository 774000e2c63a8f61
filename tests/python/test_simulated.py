"""The package on the device body with the simulated instrument library:
listing, opening by serial number, measuring, and two instruments of
different serial numbers measuring at the same time."""

import os
import pathlib
import subprocess
import threading

import numpy as np
import pytest

import vxbody
from vxbody import demo_kit
from vxbody.instrument import MEASURE_DONE

# The simulated library reads these when it is first called in the process.
SERIALS = (1001006, 4712)
os.environ.setdefault("VX_SIM_INSTRUMENTS", ",".join(str(s) for s in SERIALS))
os.environ.setdefault("VX_SIM_TIME_SCALE", "0.01")
os.environ.setdefault("VX_SIM_NOISE", "0")

SMALL = (10, 20, 109, 99)

pytestmark = pytest.mark.skipif(
    os.environ.get("VXBODY_SKIP_LIBRARY") == "1",
    reason="sanitizer build: its library cannot be loaded into the interpreter")


@pytest.fixture(scope="module")
def simulated_library():
    try:
        return vxbody.instrument.simulated_library()
    except OSError as e:
        pytest.skip(str(e))


@pytest.fixture(scope="module")
def second_kit(simulated_library, tmp_path_factory):
    """The calibration of the second serial number, written by the kit writer."""
    program = demo_kit.find_kit_program(vxbody._library.library().vx_path)
    if program is None:
        pytest.skip("the kit writer is not built")
    root = tmp_path_factory.mktemp("kit") / "calibration"
    subprocess.run([str(program), "--root", str(root), "--serial", str(SERIALS[1]), "--quiet"],
                   check=True, stdout=subprocess.DEVNULL, timeout=300)
    return root


def small(instrument):
    s = instrument.read_settings()
    s.calc_rect = SMALL
    s.auto_exposure = False
    return s


def test_list_instruments_names_the_simulated_serials(simulated_library):
    assert vxbody.list_instruments(simulated=True) == list(SERIALS)


def test_open_simulated_connects_the_first_listed_and_measures(simulated_library):
    with vxbody.open_simulated() as instrument:
        assert instrument.read_settings().serial_no == SERIALS[0]
        assert "simulated" in instrument.library_version()
        r = instrument.measure(settings=small(instrument), timeout=300)
    assert r.Y.shape == (SMALL[3] - SMALL[1] + 1, SMALL[2] - SMALL[0] + 1)
    assert r.Y.dtype == np.float32
    assert not r.mask.all() and float(r.Y[~r.mask].mean()) > 0


def test_open_simulated_leaves_the_usb_library_of_the_environment_alone(simulated_library,
                                                                        monkeypatch):
    monkeypatch.delenv("VX48USBIO_LIBRARY", raising=False)
    with vxbody.open_simulated(SERIALS[0]):
        pass
    assert "VX48USBIO_LIBRARY" not in os.environ


@pytest.mark.parametrize("serial,error,status", [
    (4999, vxbody.InstrumentError, -21000),  # not listed by the library
    (4712, vxbody.CalibrationError, -71000),  # listed, but the demo kit lacks its calibration
    (0, ValueError, None),
    (-5, ValueError, None),
    ("4711", ValueError, None),
])
def test_open_simulated_refuses_a_serial_it_cannot_open(simulated_library, serial, error, status):
    with pytest.raises(error) as info:
        vxbody.open_simulated(serial)
    if status is not None:
        assert info.value.status == status and str(status) in str(info.value)


def test_open_device_takes_the_usb_library_of_the_environment(simulated_library, monkeypatch):
    kit_root, tables = demo_kit.ensure_demo_kit(vxbody._library.library().vx_path)
    monkeypatch.setenv("VX48USBIO_LIBRARY", str(simulated_library))
    with vxbody.open_device(SERIALS[0], kit_root, tables) as instrument:
        assert instrument.read_settings().serial_no == SERIALS[0]
        assert instrument.measure(settings=small(instrument), timeout=300).Y.size > 0


def test_open_device_without_a_usb_library_says_so(monkeypatch, tmp_path):
    monkeypatch.setenv("VX48USBIO_LIBRARY", str(tmp_path / "missing.so"))
    with pytest.raises(vxbody.InstrumentError) as info:
        vxbody.open_device(SERIALS[0])
    assert info.value.status == -61000
    assert "USB interface library" in str(info.value)
    with pytest.raises(vxbody.InstrumentError):
        vxbody.list_instruments()


def test_open_device_needs_a_serial():
    with pytest.raises(ValueError, match="serial"):
        vxbody.open_device(None)


def test_a_missing_calibration_names_the_folder(simulated_library, tmp_path):
    with pytest.raises(vxbody.CalibrationError) as info:
        vxbody.open_simulated(SERIALS[0], calibration_root=tmp_path / "empty")
    assert info.value.status == -71000
    assert str(tmp_path / "empty") in str(info.value)


def test_two_simulated_instruments_of_different_serials_in_two_threads(second_kit):
    kit_root, tables = demo_kit.ensure_demo_kit(vxbody._library.library().vx_path)
    roots = {SERIALS[0]: kit_root, SERIALS[1]: second_kit}

    def open_one(serial):
        return vxbody.open_simulated(serial, calibration_root=roots[serial], table_folder=tables)

    alone = {}
    for serial in SERIALS:
        with open_one(serial) as instrument:
            alone[serial] = instrument.measure(settings=small(instrument), timeout=300)
    results, failures = {}, []
    start = threading.Barrier(len(SERIALS), timeout=300)

    def run(serial):
        try:
            with open_one(serial) as instrument:
                codes = []
                settings = small(instrument)
                instrument.apply_settings(settings)  # the dark frames, before the start
                start.wait()
                r = instrument.measure(settings=settings, timeout=300,
                                       progress=lambda c, v: codes.append(c))
                results[serial] = (r, codes, instrument.read_settings().serial_no)
        except Exception as e:  # reported below
            failures.append(e)
            start.abort()

    threads = [threading.Thread(target=run, args=(s,)) for s in SERIALS]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=300)
    assert not any(t.is_alive() for t in threads)
    assert not failures
    for serial in SERIALS:
        r, codes, connected = results[serial]
        assert connected == serial
        assert codes.count(MEASURE_DONE) == 1 and codes[-1] == MEASURE_DONE
        for name in ("X", "Y", "Z"):
            np.testing.assert_array_equal(getattr(r, name), getattr(alone[serial], name),
                                          err_msg="%d %s" % (serial, name))
