"""Measure the demo instrument, print mean luminance and uniformity, and save
X, Y, Z with numpy.

    PYTHONPATH=python /usr/bin/python3 examples/measure_demo.py [output folder]
"""

import pathlib
import sys

import numpy as np

import vxbody


def main(out_folder):
    out = pathlib.Path(out_folder)
    out.mkdir(parents=True, exist_ok=True)
    with vxbody.open_demo() as instrument:
        result = instrument.measure(timeout=300)
    Y = result.Y[~result.mask]
    mean = float(Y.mean())
    uniformity = float(Y.min() / Y.max()) if Y.size and Y.max() > 0 else float("nan")
    print("mean luminance: %.3f cd/m2" % mean)
    print("uniformity (min / max): %.4f" % uniformity)
    print("exposure step used: %d" % result.settings.exposure_index)
    np.savez(out / "xyz.npz", X=result.X, Y=result.Y, Z=result.Z, mask=result.mask)
    print("saved %s" % (out / "xyz.npz"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "demo-output-python"))
