"""Display measurement analysis of X, Y, Z images, in numpy.

The same figures as the host tool's analysis (vxbody measure / analyse):
chromaticity x, y and CIE 1976 u', v' per point; correlated colour
temperature (CCT) and Duv by Ohno's combined method; sampled uniformity on
9, 13 or 25 point patterns; the whole-image figures and regions of interest.

Points that are too dark or saturated (the result markers), or not finite,
are left out of every figure.

CCT and Duv: Ohno's combined method (triangular solution near the Planckian
locus, parabolic solution for |Duv| >= 0.002) on a table of the Planckian
locus in 0.1 % steps, computed from Planck's law (c2 = 1.4388e-2 m K) and the
CIE 1931 2 degree colour-matching functions at 5 nm, searched coarse to fine
(every tenth entry, then the entries around the nearest).  Over 1000-25000 K
and |Duv| <= 0.05 it agrees with the exact Planckian geometry within
1.5e-5 of the temperature (0.4 K at 25000 K) and 1e-6 in Duv.  Outside
1000-25000 K, or farther than 0.05 from the locus, both are NaN.
"""

import math

import numpy as np

from .cie1931_2deg import COLOUR_MATCHING

UNDER_LEVEL_MARK = -2.402823e38  # too dark; at or below it a point is a marker
OVER_LEVEL_MARK = -3.302823e38  # saturated

CCT_MIN = 1000.0
CCT_MAX = 25000.0
DUV_LIMIT = 0.05
PLANCK_C2 = 1.4388e-2  # second radiation constant, m K
TABLE_STEP = 1.001  # ratio of neighbouring table temperatures
COARSE_STRIDE = 10  # the nearest entry is sought among every tenth entry first
FINE_WINDOW = 2 * COARSE_STRIDE  # then among this many entries on each side
PARABOLIC_FROM_DUV = 0.002
RANGE_SLACK = 2e-5  # the range ends hold within the method's accuracy

DEFAULT_PATTERN = 9
DEFAULT_SPOT = 0.03  # side of the square spot as a fraction of the area's width

CCT_METHOD = "Ohno combined (triangular/parabolic), 0.1 % Planckian table, CIE 1931 2 deg"


def _grid(fractions):
    return [(fx, fy) for fy in fractions for fx in fractions]


def _thirteen():
    outer = _grid((0.1, 0.5, 0.9))
    inner = _grid((0.25, 0.75))
    return sorted(outer + inner, key=lambda p: (p[1], p[0]))


# Sampling positions as fractions of the measured area (x to the right, y
# down), numbered from 1 in this order; each pattern has the centre.
PATTERNS = {
    9: _grid((1 / 6, 1 / 2, 5 / 6)),
    13: _thirteen(),
    25: _grid((0.1, 0.3, 0.5, 0.7, 0.9)),
}


def centre_index(pattern):
    """Index (from 0) of the point at the centre of a pattern."""
    return PATTERNS[pattern].index((0.5, 0.5))


# ---- Colour of one point -------------------------------------------------


def xy_from_XYZ(X, Y, Z):
    """Chromaticity x, y; NaN where X + Y + Z is not positive."""
    X, Y, Z = (np.asarray(a, dtype=np.float64) for a in (X, Y, Z))
    s = X + Y + Z
    ok = s > 0
    safe = np.where(ok, s, 1.0)
    return np.where(ok, X / safe, np.nan), np.where(ok, Y / safe, np.nan)


def uv_prime_from_xy(x, y):
    """CIE 1976 u', v' of chromaticity x, y; NaN where undefined."""
    x, y = np.asarray(x, dtype=np.float64), np.asarray(y, dtype=np.float64)
    d = -2.0 * x + 12.0 * y + 3.0
    ok = d > 0
    safe = np.where(ok, d, 1.0)
    return np.where(ok, 4.0 * x / safe, np.nan), np.where(ok, 9.0 * y / safe, np.nan)


def uv_prime_from_XYZ(X, Y, Z):
    """CIE 1976 u', v' of X, Y, Z; NaN where X + 15 Y + 3 Z is not positive."""
    X, Y, Z = (np.asarray(a, dtype=np.float64) for a in (X, Y, Z))
    d = X + 15.0 * Y + 3.0 * Z
    ok = (d > 0) & (X + Y + Z > 0)
    safe = np.where(ok, d, 1.0)
    return np.where(ok, 4.0 * X / safe, np.nan), np.where(ok, 9.0 * Y / safe, np.nan)


def _cmf():
    table = np.array(COLOUR_MATCHING, dtype=np.float64)
    return table[:, 0] * 1e-9, table[:, 1:]


def planckian_xy(T):
    """Chromaticity x, y of a Planckian radiator at T kelvin."""
    wl, cmf = _cmf()
    T = np.atleast_1d(np.asarray(T, dtype=np.float64))
    # Relative spectral radiance; the constant c1 cancels out.
    m = wl[None, :] ** -5 / np.expm1(PLANCK_C2 / (wl[None, :] * T[:, None]))
    XYZ = m @ cmf
    s = XYZ.sum(axis=1)
    x, y = XYZ[:, 0] / s, XYZ[:, 1] / s
    return (x, y) if x.size > 1 else (float(x[0]), float(y[0]))


def _planck_table():
    # One step beyond each end, so that every temperature of the range has
    # a neighbour on both sides.
    lo, hi = CCT_MIN / TABLE_STEP, CCT_MAX * TABLE_STEP
    n = int(math.ceil(math.log(hi / lo) / math.log(TABLE_STEP))) + 1
    T = lo * TABLE_STEP ** np.arange(n)
    x, y = planckian_xy(T)
    u, v = uv_prime_from_xy(x, y)
    return T, u, v * 2.0 / 3.0  # CIE 1960 u, v


_TABLE = None


def _table():
    global _TABLE
    if _TABLE is None:
        _TABLE = _planck_table()
    return _TABLE


def cct_duv(u_prime, v_prime, chunk=8192):
    """CCT (K) and Duv of CIE 1976 u', v' (arrays or numbers)."""
    up = np.asarray(u_prime, dtype=np.float64)
    vp = np.asarray(v_prime, dtype=np.float64)
    shape = np.broadcast(up, vp).shape
    u = np.broadcast_to(up, shape).ravel()
    v = np.broadcast_to(vp, shape).ravel() * 2.0 / 3.0
    cct = np.full(u.size, np.nan)
    duv = np.full(u.size, np.nan)
    Ti, ui, vi = _table()
    n = Ti.size
    for start in range(0, u.size, chunk):
        uu, vv = u[start:start + chunk], v[start:start + chunk]
        fin = np.isfinite(uu) & np.isfinite(vv)
        uu = np.where(fin, uu, 0.0)
        vv = np.where(fin, vv, 0.0)
        coarse = np.arange(0, n, COARSE_STRIDE)
        dc = np.hypot(uu[:, None] - ui[None, coarse], vv[:, None] - vi[None, coarse])
        mc0 = coarse[np.argmin(dc, axis=1)]
        window = np.clip(mc0[:, None] + np.arange(-FINE_WINDOW, FINE_WINDOW + 1)[None, :], 0, n - 1)
        dw = np.hypot(uu[:, None] - ui[window], vv[:, None] - vi[window])
        rows = np.arange(uu.size)
        m = window[rows, np.argmin(dw, axis=1)]
        inside = fin & (m > 0) & (m < n - 1)
        mc = np.clip(m, 1, n - 2)

        def dist(k):
            return np.hypot(uu - ui[k], vv - vi[k])

        dp, d0, dn = dist(mc - 1), dist(mc), dist(mc + 1)
        Tp, T0, Tn = Ti[mc - 1], Ti[mc], Ti[mc + 1]
        # Triangular solution between the neighbours of the nearest entry.
        l = np.hypot(ui[mc + 1] - ui[mc - 1], vi[mc + 1] - vi[mc - 1])
        xl = (dp * dp - dn * dn + l * l) / (2.0 * l)
        T = Tp + (Tn - Tp) * xl / l
        vtx = vi[mc - 1] + (vi[mc + 1] - vi[mc - 1]) * xl / l
        sign = np.where(vv - vtx >= 0.0, 1.0, -1.0)
        D = np.sqrt(np.maximum(dp * dp - xl * xl, 0.0)) * sign
        # Parabolic solution: the vertex of the parabola through the three
        # distances.
        f01 = (d0 - dp) / (T0 - Tp)
        f12 = (dn - d0) / (Tn - T0)
        a = (f12 - f01) / (Tn - Tp)
        b = f01 - a * (Tp + T0)
        c = dp - Tp * (f01 - a * T0)
        safe_a = np.where(a > 0, a, 1.0)
        Tpar = -b / (2.0 * safe_a)
        Dpar = sign * (c - b * b / (4.0 * safe_a))
        use_par = (np.abs(D) >= PARABOLIC_FROM_DUV) & (a > 0)
        T = np.where(use_par, Tpar, T)
        D = np.where(use_par, Dpar, D)
        ok = (inside & (T >= CCT_MIN * (1.0 - RANGE_SLACK)) & (T <= CCT_MAX * (1.0 + RANGE_SLACK))
              & (np.abs(D) <= DUV_LIMIT))
        cct[start:start + chunk] = np.where(ok, T, np.nan)
        duv[start:start + chunk] = np.where(ok, D, np.nan)
    cct, duv = cct.reshape(shape), duv.reshape(shape)
    if shape == ():
        return float(cct), float(duv)
    return cct, duv


def delta_uv(u1, v1, u2, v2):
    """Colour difference delta u'v' (Euclidean distance in u', v')."""
    return np.hypot(np.asarray(u1) - u2, np.asarray(v1) - v2)


# ---- Images ----------------------------------------------------------------


def valid_mask(X, Y, Z):
    """Points that count: no marker (too dark, saturated) and finite."""
    X, Y, Z = (np.asarray(a, dtype=np.float32) for a in (X, Y, Z))
    lowest = np.minimum(np.minimum(X, Y), Z)
    return (lowest > np.float32(UNDER_LEVEL_MARK)) & np.isfinite(X) & np.isfinite(Y) & np.isfinite(Z)


def _round(v):
    return int(math.floor(v + 0.5))


def spot_bounds(area, fx, fy, spot, size_x, size_y):
    """(left, top, right, bottom), right and bottom exclusive, of the square
    spot at fractions fx, fy of area (left, top, width, height)."""
    left, top, width, height = area
    side = max(1, _round(spot * width))
    cx = left + fx * width
    cy = top + fy * height
    l = _round(cx - side / 2.0)
    t = _round(cy - side / 2.0)
    return max(l, 0), max(t, 0), min(l + side, size_x), min(t + side, size_y)


def _opt(v):
    v = float(v)
    return v if math.isfinite(v) else None


def _colour_of_means(X, Y, Z):
    """x, y, u', v', CCT and Duv of the mean X, Y, Z of valid points."""
    x, y = xy_from_XYZ(X.mean(), Y.mean(), Z.mean())
    u, v = uv_prime_from_xy(x, y)
    cct, duv = cct_duv(u, v)
    return {"x": _opt(x), "y": _opt(y), "u": _opt(u), "v": _opt(v), "cct": _opt(cct), "duv": _opt(duv)}


def _luminance(Yv):
    if Yv.size == 0:
        return {"minY": None, "maxY": None, "minOverMax": None, "nonUniformity": None}
    lo, hi = float(Yv.min()), float(Yv.max())
    return {
        "minY": lo,
        "maxY": hi,
        "minOverMax": lo / hi if hi > 0 else None,
        "nonUniformity": (hi - lo) / hi if hi > 0 else None,
    }


def parse_roi(text):
    """'x,y,w,h' in result points: left, top, width, height."""
    parts = text.split(",")
    if len(parts) != 4:
        raise ValueError("a region is LEFT,TOP,WIDTH,HEIGHT, got '%s'" % text)
    left, top, w, h = (int(p) for p in parts)
    if left < 0 or top < 0 or w <= 0 or h <= 0:
        raise ValueError("a region needs LEFT, TOP >= 0 and WIDTH, HEIGHT > 0, got '%s'" % text)
    return left, top, w, h


def analyse(X, Y, Z, pattern=DEFAULT_PATTERN, spot=DEFAULT_SPOT, rois=(), area=None):
    """Every figure of the analysis of three planes of equal shape (rows, columns).

    area: (left, top, width, height) of the measured area in points; the
    whole image when None.  rois: regions (left, top, width, height).
    Returns a dict with the keys of the tool's summary: 'points',
    'uniformity', 'image' and 'rois', plus the maps 'deltaUvMap' and
    'cctMap' (NaN where a point is left out)."""
    X, Y, Z = (np.asarray(a, dtype=np.float32) for a in (X, Y, Z))
    if X.shape != Y.shape or X.shape != Z.shape or X.ndim != 2 or X.size == 0:
        raise ValueError("three planes of the same two-dimensional shape are needed")
    if pattern not in PATTERNS:
        raise ValueError("the pattern has 9, 13 or 25 points")
    if not (0.0 < spot <= 1.0):
        raise ValueError("the spot is a fraction of the width above 0 and at most 1")
    size_y, size_x = X.shape
    if area is None:
        area = (0, 0, size_x, size_y)
    al, at, aw, ah = area
    if al < 0 or at < 0 or aw <= 0 or ah <= 0 or al + aw > size_x or at + ah > size_y:
        raise ValueError("the measured area lies outside the image")
    valid = valid_mask(X, Y, Z)
    Xd, Yd, Zd = (a.astype(np.float64) for a in (X, Y, Z))

    points = []
    for number, (fx, fy) in enumerate(PATTERNS[pattern], start=1):
        l, t, r, b = spot_bounds(area, fx, fy, spot, size_x, size_y)
        m = valid[t:b, l:r]
        n = int(m.sum())
        p = {"number": number, "fx": fx, "fy": fy, "left": l, "top": t, "right": r, "bottom": b,
             "validPoints": n, "Y": None}
        if n:
            p["Y"] = float(Yd[t:b, l:r][m].mean())
            p.update(_colour_of_means(Xd[t:b, l:r][m], Yd[t:b, l:r][m], Zd[t:b, l:r][m]))
        else:
            p.update({k: None for k in ("x", "y", "u", "v", "cct", "duv")})
        points.append(p)

    centre = points[centre_index(pattern)]
    with_uv = [p for p in points if p["u"] is not None]
    mean_u = float(np.mean([p["u"] for p in with_uv])) if with_uv else None
    mean_v = float(np.mean([p["v"] for p in with_uv])) if with_uv else None
    for p in points:
        has = p["u"] is not None
        p["deltaUvCentre"] = (float(delta_uv(p["u"], p["v"], centre["u"], centre["v"]))
                              if has and centre["u"] is not None else None)
        p["deltaUvMean"] = float(delta_uv(p["u"], p["v"], mean_u, mean_v)) if has else None

    def max_of(key, items):
        vals = [q[key] for q in items if q[key] is not None]
        return max(vals) if vals else None

    lum = np.array([p["Y"] for p in points if p["Y"] is not None])
    uniformity = {"centre": centre["number"], "meanU": mean_u, "meanV": mean_v,
                  "maxDeltaUvCentre": max_of("deltaUvCentre", points),
                  "maxDeltaUvMean": max_of("deltaUvMean", points)}
    uniformity.update(_luminance(lum))

    # The whole image, point by point.
    u_img, v_img = uv_prime_from_XYZ(Xd, Yd, Zd)
    chroma = valid & np.isfinite(u_img)
    image = {"validPoints": int(valid.sum()), "excludedPoints": int(valid.size - valid.sum())}
    image.update(_luminance(Yd[valid]))
    delta_map = np.full(X.shape, np.nan)
    if chroma.any():
        mu, mv = float(u_img[chroma].mean()), float(v_img[chroma].mean())
        image["meanU"], image["meanV"] = mu, mv
        image["maxDeltaUvMean"] = float(delta_uv(u_img[chroma], v_img[chroma], mu, mv).max())
        if centre["u"] is not None:
            delta_map[chroma] = delta_uv(u_img[chroma], v_img[chroma], centre["u"], centre["v"])
            image["maxDeltaUvCentre"] = float(delta_map[chroma].max())
        else:
            image["maxDeltaUvCentre"] = None
    else:
        image.update({"meanU": None, "meanV": None, "maxDeltaUvMean": None, "maxDeltaUvCentre": None})
    cct_map = np.full(X.shape, np.nan)
    if chroma.any():
        cct_map[chroma] = cct_duv(u_img[chroma], v_img[chroma])[0]
    finite_cct = cct_map[np.isfinite(cct_map)]
    image["cctMin"] = float(finite_cct.min()) if finite_cct.size else None
    image["cctMax"] = float(finite_cct.max()) if finite_cct.size else None

    roi_results = []
    for number, (l, t, w, h) in enumerate(rois, start=1):
        if l < 0 or t < 0 or w <= 0 or h <= 0 or l + w > size_x or t + h > size_y:
            raise ValueError("region %d (%d,%d,%d,%d) lies outside the %d x %d image"
                             % (number, l, t, w, h, size_x, size_y))
        m = valid[t:t + h, l:l + w]
        rr = {"number": number, "left": l, "top": t, "width": w, "height": h,
              "validPoints": int(m.sum())}
        Ys = Yd[t:t + h, l:l + w][m]
        rr["meanY"] = float(Ys.mean()) if Ys.size else None
        rr.update(_luminance(Ys))
        if Ys.size:
            rr.update(_colour_of_means(Xd[t:t + h, l:l + w][m], Ys, Zd[t:t + h, l:l + w][m]))
        else:
            rr.update({k: None for k in ("x", "y", "u", "v", "cct", "duv")})
        cm = chroma[t:t + h, l:l + w]
        uu, vv = u_img[t:t + h, l:l + w][cm], v_img[t:t + h, l:l + w][cm]
        rr["maxDeltaUvMean"] = (float(delta_uv(uu, vv, uu.mean(), vv.mean()).max()) if uu.size else None)
        roi_results.append(rr)

    return {
        "pattern": pattern,
        "spot": spot,
        "area": [al, at, aw, ah],
        "cctMethod": CCT_METHOD,
        "points": points,
        "uniformity": uniformity,
        "image": image,
        "rois": roi_results,
        "deltaUvMap": delta_map,
        "cctMap": cct_map,
    }
