"""The numpy analysis against the reference values the tool tests use too."""

import json
import math
import os
import pathlib

import numpy as np
import pytest

from vxbody import analysis as a

REFERENCE = json.loads(
    (pathlib.Path(os.environ.get("VX_TEST_DATA", pathlib.Path(__file__).parent.parent / "data"))
     / "colour_reference.json").read_text())


def uv60(T):
    x, y = a.planckian_xy(T)
    u, v = a.uv_prime_from_xy(x, y)
    return float(u), float(v) * 2.0 / 3.0


def off_locus(T, duv):
    """u', v' of the point duv from the Planckian point of T along the normal."""
    u, v = uv60(T)
    h = T * 1e-6
    u1, v1 = uv60(T + h)
    u0, v0 = uv60(T - h)
    tu, tv = u1 - u0, v1 - v0
    n = math.hypot(tu, tv)
    nu, nv = -tv / n, tu / n
    if nv < 0:
        nu, nv = -nu, -nv
    return u + duv * nu, (v + duv * nv) * 1.5


@pytest.mark.parametrize("case", REFERENCE["uvPrime"], ids=lambda c: c["name"])
def test_uv_prime_of_published_chromaticities(case):
    u, v = a.uv_prime_from_xy(case["x"], case["y"])
    assert float(u) == pytest.approx(case["u"], abs=case["tolerance"])
    assert float(v) == pytest.approx(case["v"], abs=case["tolerance"])


@pytest.mark.parametrize("case", REFERENCE["cctOfIlluminants"], ids=lambda c: c["name"])
def test_cct_of_cie_illuminants(case):
    cct, duv = a.cct_duv(*a.uv_prime_from_xy(case["x"], case["y"]))
    assert cct == pytest.approx(case["cct"], abs=case["cctTolerance"])
    if "duv" in case:
        assert duv == pytest.approx(case["duv"], abs=case["duvTolerance"])


def test_planckian_chromaticities_and_their_cct():
    tol = REFERENCE["planckian"]["xyTolerance"]
    for p in REFERENCE["planckian"]["points"]:
        x, y = a.planckian_xy(float(p["cct"]))
        assert (x, y) == pytest.approx((p["x"], p["y"]), abs=tol), p["cct"]
        cct, duv = a.cct_duv(*a.uv_prime_from_xy(x, y))
        assert cct == pytest.approx(p["cct"], rel=REFERENCE["offLocus"]["cctRelativeTolerance"]), p["cct"]
        assert duv == pytest.approx(0.0, abs=REFERENCE["offLocus"]["duvTolerance"])


def test_points_off_the_locus_give_their_temperature_and_duv():
    ref = REFERENCE["offLocus"]
    for T in ref["temperatures"]:
        for duv in ref["duvs"]:
            cct, got = a.cct_duv(*off_locus(float(T), duv))
            assert cct == pytest.approx(T, rel=ref["cctRelativeTolerance"]), (T, duv)
            assert got == pytest.approx(duv, abs=ref["duvTolerance"]), (T, duv)


def test_arrays_give_the_same_as_single_points():
    us, vs = zip(*(off_locus(T, 0.01) for T in (1500.0, 3000.0, 8000.0)))
    cct, duv = a.cct_duv(np.array(us), np.array(vs))
    for i, (u, v) in enumerate(zip(us, vs)):
        assert (cct[i], duv[i]) == pytest.approx(a.cct_duv(u, v))


@pytest.mark.parametrize("case", REFERENCE["outOfRange"], ids=lambda c: c["name"])
def test_cct_outside_the_range_is_nan(case):
    if "planckianCct" in case:
        u, v = off_locus(float(case["planckianCct"]), case.get("duv", 0.0))
    else:
        u, v = a.uv_prime_from_xy(case["x"], case["y"])
    cct, duv = a.cct_duv(u, v)
    assert math.isnan(cct) and math.isnan(duv)


def test_patterns_are_the_documented_positions():
    for name, positions in REFERENCE["patterns"].items():
        assert a.PATTERNS[int(name)] == pytest.approx([tuple(p) for p in positions])
        assert a.PATTERNS[int(name)][a.centre_index(int(name))] == (0.5, 0.5)


def xyz_of(Y, x, y):
    return x / y * Y, Y, (1.0 - x - y) / y * Y


def build_image(scene):
    """The three float32 planes that a reference image describes."""
    h, w = scene["height"], scene["width"]
    b = scene["background"]
    Y = np.full((h, w), b["Y"], dtype=np.float64)
    Y += scene.get("rampYPerColumn", 0.0) * np.arange(w)[None, :]
    x = np.full((h, w), b["x"])
    y = np.full((h, w), b["y"])
    for p in scene.get("patches", []):
        sl = np.s_[p["top"]:p["top"] + p["height"], p["left"]:p["left"] + p["width"]]
        Y[sl], x[sl], y[sl] = p["Y"], p["x"], p["y"]
    X, Y, Z = (np.asarray(c, dtype=np.float32) for c in xyz_of(Y, x, y))
    marks = {"tooDark": a.UNDER_LEVEL_MARK, "saturated": a.OVER_LEVEL_MARK}
    for m in scene.get("markers", []):
        for plane in (X, Y, Z):
            plane[m["row"], m["column"]] = np.float32(marks[m["kind"]])
    return X, Y, Z


def lookup(result, path):
    node = result
    for key in path.split("."):
        if isinstance(node, list) and not key.isdigit():
            return [item[key] for item in node]
        node = node[int(key)] if isinstance(node, list) else node[key]
    return node


def image_cases():
    for scene in REFERENCE["images"]:
        for i, analysis in enumerate(scene["analyses"]):
            yield pytest.param(scene, analysis, id="%s-%d" % (scene["name"], i))


@pytest.mark.parametrize("scene,case", list(image_cases()))
def test_synthetic_images(scene, case):
    X, Y, Z = build_image(scene)
    result = a.analyse(X, Y, Z, pattern=case["pattern"], spot=case["spot"],
                       rois=[tuple(r) for r in case.get("rois", [])])
    for path, expected in case["expect"].items():
        tol = case.get("tolerance", {}).get(path, REFERENCE["tolerance"])
        assert lookup(result, path) == pytest.approx(expected, abs=tol), path


def test_maps_leave_out_marker_points():
    scene = next(s for s in REFERENCE["images"] if s.get("markers"))
    X, Y, Z = build_image(scene)
    result = a.analyse(X, Y, Z)
    for m in scene["markers"]:
        assert math.isnan(result["deltaUvMap"][m["row"], m["column"]])
        assert math.isnan(result["cctMap"][m["row"], m["column"]])
    assert np.isfinite(result["deltaUvMap"]).sum() == result["image"]["validPoints"]


def test_a_dark_image_has_no_figures_but_no_failure():
    X = np.full((20, 20), a.UNDER_LEVEL_MARK, dtype=np.float32)
    result = a.analyse(X, X, X)
    assert result["image"]["validPoints"] == 0
    assert result["uniformity"]["minOverMax"] is None
    assert all(p["Y"] is None and p["cct"] is None for p in result["points"])


@pytest.mark.parametrize("kwargs,message", [
    ({"pattern": 7}, "9, 13 or 25"),
    ({"spot": 0.0}, "spot"),
    ({"rois": [(15, 0, 10, 10)]}, "region 1"),
    ({"area": (0, 0, 30, 10)}, "area"),
])
def test_unusable_requests_are_refused(kwargs, message):
    X = np.ones((20, 20), dtype=np.float32)
    with pytest.raises(ValueError, match=message):
        a.analyse(X, X, X, **kwargs)


@pytest.mark.parametrize("text", ["1,2,3", "a,b,c,d", "1,2,0,4", "-1,0,2,2"])
def test_malformed_regions_are_refused(text):
    with pytest.raises(ValueError):
        a.parse_roi(text)
