"""The measurement settings as a dataclass with readable names."""

import dataclasses
import math
from typing import Optional, Tuple

# Edge of the result grid of each resolution: "490 * 490", "980 * 980", "196 * 196".
RESULT_GRID_EDGE = (490, 980, 196)
SYNC_FREQUENCY_RANGE = (2.0, 20000.0)
FILTERS = ("Y", "X", "Z")


@dataclasses.dataclass
class Settings:
    """What a measurement uses.  The fields marked 'output' are the body's
    answer (the step auto exposure chose, the connected serial number) and
    are not sent back.  calc_rect None measures the whole grid of the
    resolution; a rectangle is (left, top, right, bottom) in grid points."""

    exposure_index: int = 10
    auto_exposure: bool = True
    apply_exposure: bool = True
    averaging_index: int = 0
    resolution: int = 0
    calc_rect: Optional[Tuple[int, int, int, int]] = None
    calc_mode: int = 0
    level_limit: float = 0.0
    lens_type: int = 0
    lens_position: int = 0
    sync_mode: bool = False
    sync_frequency: float = 60.0
    y_only: bool = False
    filter_index: int = 0
    user_calibration: bool = False
    area: Tuple[int, int, int, int] = (0, 979, 0, 979)  # start x, end x, start y, end y
    # output
    serial_no: int = 0
    exposure_count: int = 0
    shutter_speed: int = 0
    nd_filter: int = 0
    gain: int = 0

    def result_rect(self):
        """The calculation rectangle the body gets: calc_rect or the whole grid."""
        if self.calc_rect is not None:
            return tuple(self.calc_rect)
        last = RESULT_GRID_EDGE[self.resolution] - 1
        return (0, 0, last, last)

    def validate(self, choices=None):
        """ValueError naming the first unusable field.  choices, when given,
        maps 'exposure steps', 'averaging', 'lens types' and 'lens
        positions' to the instrument's lists."""
        def integer(name):
            value = getattr(self, name)
            if isinstance(value, bool) or not isinstance(value, int):
                raise ValueError("%s must be an integer, not %r" % (name, value))
            if not -2**31 <= value < 2**31:
                raise ValueError("%s %d does not fit 32 bits" % (name, value))
            return value

        def within(name, count, what):
            value = integer(name)
            if not 0 <= value < count:
                raise ValueError("%s %d is outside the %d %s (0 to %d)"
                                 % (name, value, count, what, count - 1))

        for name in ("auto_exposure", "apply_exposure", "sync_mode", "y_only", "user_calibration"):
            if not isinstance(getattr(self, name), (bool, int)):
                raise ValueError("%s must be True or False" % name)
        for name in ("exposure_index", "averaging_index", "calc_mode", "lens_type", "lens_position"):
            integer(name)
        within("resolution", len(RESULT_GRID_EDGE), "resolutions")
        within("filter_index", len(FILTERS), "filters (Y, X, Z)")
        if choices:
            for name, kind in (("exposure_index", "exposure steps"), ("averaging_index", "averaging"),
                               ("lens_type", "lens types")):
                if choices.get(kind):
                    within(name, len(choices[kind]), kind)
        for name in ("sync_frequency", "level_limit"):
            value = getattr(self, name)
            if not isinstance(value, (int, float)) or isinstance(value, bool) or not math.isfinite(value):
                raise ValueError("%s must be a finite number, not %r" % (name, value))
        if self.level_limit < 0:
            raise ValueError("level_limit %r is negative" % self.level_limit)
        if self.sync_mode and not SYNC_FREQUENCY_RANGE[0] <= self.sync_frequency <= SYNC_FREQUENCY_RANGE[1]:
            raise ValueError("sync_frequency %r Hz is outside %.1f to %.1f Hz"
                             % ((self.sync_frequency,) + SYNC_FREQUENCY_RANGE))
        if self.calc_rect is not None:
            rect = tuple(self.calc_rect)
            if len(rect) != 4 or any(isinstance(v, bool) or not isinstance(v, int) for v in rect):
                raise ValueError("calc_rect must be four integers (left, top, right, bottom), not %r"
                                 % (self.calc_rect,))
            edge = RESULT_GRID_EDGE[self.resolution]
            if any(not 0 <= v < edge for v in rect):
                raise ValueError("calc_rect %r leaves the %d x %d grid of resolution %d"
                                 % (rect, edge, edge, self.resolution))
        area = tuple(self.area)
        if len(area) != 4 or any(isinstance(v, bool) or not isinstance(v, int) for v in area):
            raise ValueError("area must be four integers (start x, end x, start y, end y)")

    def to_record(self, record):
        """Writes the settings into a settings record (message fields untouched)."""
        r = record
        r.applyExposure = int(bool(self.apply_exposure))
        r.syncMode = int(bool(self.sync_mode))
        r.autoExposure = int(bool(self.auto_exposure))
        r.exposureIndex = self.exposure_index
        r.averagingIndex = self.averaging_index
        r.resolutionIndex = self.resolution
        r.yOnlyMode = int(bool(self.y_only))
        r.syncFrequency = float(self.sync_frequency)
        r.lensType = self.lens_type
        r.lensPosition = self.lens_position
        r.areaStartX, r.areaEndX, r.areaStartY, r.areaEndY = self.area
        (r.calcRect.left, r.calcRect.top, r.calcRect.right, r.calcRect.bottom) = self.result_rect()
        r.calcMode = self.calc_mode
        r.userCalibration = int(bool(self.user_calibration))
        r.levelLimit = float(self.level_limit)
        r.filterIndex = self.filter_index
        return r

    @classmethod
    def from_record(cls, r):
        rect = (r.calcRect.left, r.calcRect.top, r.calcRect.right, r.calcRect.bottom)
        return cls(
            exposure_index=r.exposureIndex, auto_exposure=bool(r.autoExposure),
            apply_exposure=bool(r.applyExposure), averaging_index=r.averagingIndex,
            resolution=r.resolutionIndex, calc_rect=rect, calc_mode=r.calcMode,
            level_limit=r.levelLimit, lens_type=r.lensType, lens_position=r.lensPosition,
            sync_mode=bool(r.syncMode), sync_frequency=r.syncFrequency, y_only=bool(r.yOnlyMode),
            filter_index=r.filterIndex, user_calibration=bool(r.userCalibration),
            area=(r.areaStartX, r.areaEndX, r.areaStartY, r.areaEndY), serial_no=r.serialNo,
            exposure_count=r.exposureCount, shutter_speed=r.shutterSpeed, nd_filter=r.ndFilter,
            gain=r.gain)
