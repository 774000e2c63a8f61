// The XYZ computation as one sweep over bands of grid rows.
//
// Each thread takes half of the result rows.  For a band of them it makes
// the sensor rows the band's sampling coordinates read (count, defect repair,
// linearity and flat, into a window of rows), resamples the band's grid rows
// of the three channels, repairs their zero-calibration defects and runs the
// colour matrices, binning and the user matrix straight into the result set.
// No full-frame image is made: the window holds the sensor rows the band
// reads, and two rows beyond them for the defect repair, which reads a
// pixel's eight neighbours; the grid band holds two grid rows on either side
// for the zero-calibration repair, which reads a 5 x 5 window.  Every value
// is computed by the very functions of the staged computation, so the
// results are the same bits.
#include <algorithm>
#include <cstring>
#include <span>

#include "calib/calibration_files.h"
#include "calib/mapped_file.h"
#include "xyz/xyz_computation.h"
#include "xyz/xyz_internal.h"
#include "xyz/xyz_parallel.h"

namespace vx {

using namespace xyz;

namespace {

constexpr int32_t kLastSensorRow = kSensorSize - 1;
// Grid rows a band spans at most (two blocks of the largest binning).
constexpr int32_t kBandGridRows = 2 * kLargestBinFactor;
// Grid rows on either side of a band that the zero-calibration repair reads.
constexpr int32_t kRepairMargin = 2;
static_assert(kBandGridRows + 2 * kRepairMargin <= static_cast<int32_t>(SweepRows::kGridRows));
// Window rows past which the window moves its rows back to the front.
constexpr int32_t kWindowRows = 32;

// The rows of the band sweep are the workspace's; check that they fit.
static_assert(SweepRows::kChannelCount == kChannels);

// What a sensor row is made from.
struct SensorSources {
    const CountSetup* counts;
    std::span<const uint32_t> defects;  // the calibration's list, in pixel order
    const float* flat;
    const float* tables[kChannels];
    double exposures;
};

// The window of sensor rows of one thread.  Rows are made in order: a row is
// counted, then repaired once the row below it is counted (the repair reads
// the counts of both neighbouring rows), then linearised once the row below
// it is repaired (its counts are a neighbour's until then).
class SensorRows {
public:
    SensorRows(const SensorSources& sources, SweepRows& rows) : src_(sources) {
        for (int32_t c = 0; c < kChannels; ++c) {
            image_[c] = rows.sensor.get() + static_cast<std::size_t>(c) * kSensorPixels;
            flags_[c] = rows.sensorFlags.get() + static_cast<std::size_t>(c) * kSensorPixels;
        }
    }

    // Makes sensor rows [first, last] ready.
    void make(int32_t first, int32_t last) {
        if (!started_ || first < firstReady_ || first > ready_) restartAt(first);
        while (ready_ <= last) {
            const int32_t repairTo = std::min(ready_ + 1, kLastSensorRow);
            while (repaired_ <= repairTo) {
                const int32_t countTo = std::min(repaired_ + 1, kLastSensorRow);
                while (counted_ <= countTo) countNext(first);
                repairNext();
            }
            linearizeNext();
        }
    }

    SensorWindow window(int32_t c) const { return {image_[c], flags_[c], base_}; }

private:
    std::size_t offsetOf(int32_t row) const {
        return static_cast<std::size_t>(row - base_) * kSensorSize;
    }

    // The rows before first are not ready; the row before it is counted
    // for the repair of first.
    void restartAt(int32_t first) {
        started_ = true;
        base_ = std::max(first - 1, 0);
        counted_ = base_;
        repaired_ = first;
        ready_ = first;
        firstReady_ = first;
    }

    void countNext(int32_t keepFrom) {
        if (counted_ - base_ >= kWindowRows) moveToFront(std::min(keepFrom, ready_ - 1));
        for (int32_t c = 0; c < kChannels; ++c) {
            const std::size_t at = offsetOf(counted_);
            countRow(*src_.counts, c, counted_, image_[c] + at, flags_[c] + at);
        }
        ++counted_;
    }

    // Drops the rows before keepFrom.
    void moveToFront(int32_t keepFrom) {
        const int32_t newBase = std::max(keepFrom, 0);
        if (newBase <= base_) return;
        const std::size_t from = offsetOf(newBase);
        const auto values = static_cast<std::size_t>(counted_ - newBase) * kSensorSize;
        for (int32_t c = 0; c < kChannels; ++c) {
            std::memmove(image_[c], image_[c] + from, values * sizeof(float));
            std::memmove(flags_[c], flags_[c] + from, values);
        }
        base_ = newBase;
        firstReady_ = std::max(firstReady_, newBase);
    }

    void repairNext() {
        const auto rowStart = static_cast<uint32_t>(repaired_) * kSensorSize;
        const auto rowEnd = rowStart + kSensorSize;
        auto index = [](uint32_t e, uint32_t p) { return (e & calib::kDefectIndexMask) < p; };
        const auto begin =
            std::lower_bound(src_.defects.begin(), src_.defects.end(), rowStart, index);
        const auto end = std::lower_bound(begin, src_.defects.end(), rowEnd, index);
        if (begin != end) {
            repairDefects({begin, end}, image_, flags_,
                          static_cast<std::size_t>(base_) * kSensorSize);
        }
        ++repaired_;
    }

    void linearizeNext() {
        const std::size_t at = offsetOf(ready_);
        const float* flat = src_.flat + static_cast<std::size_t>(ready_) * kSensorSize;
        for (int32_t c = 0; c < kChannels; ++c)
            linearize(src_.tables[c], flat, image_[c] + at, kSensorSize, src_.exposures);
        ++ready_;
    }

    const SensorSources& src_;
    float* image_[kChannels];
    uint8_t* flags_[kChannels];
    bool started_ = false;
    int32_t base_ = 0;        // sensor row at the front of the window
    int32_t counted_ = 0;     // next row to count
    int32_t repaired_ = 0;    // next row to repair
    int32_t ready_ = 0;       // next row to linearise
    int32_t firstReady_ = 0;  // rows [firstReady_, ready_) are ready
};

// What the sweep of one computation reads and writes.
struct Sweep {
    const SensorSources* sensor;
    const CCalibrationSet* calibration;
    const float* samplingMaps;
    bool yMapsCurrent;
    ColourSources matrices;              // at the first grid point
    const uint8_t* const* mismatchMaps;  // null without zero-calibration repair
    GridRect rect;
    const float (*um)[3];
    int32_t yOnly;
    int32_t measured;
    sMesDataSet* data;
};

// Result rows [begin, end) in the rows of one thread; the points of them
// that are not finite numbers.
int32_t sweepResultRows(const Sweep& s, SweepRows& rows, int32_t begin, int32_t end) {
    int32_t nonFinite = 0;
    const int32_t factor = s.rect.factor;
    const int32_t newX = s.rect.width / factor;
    const int32_t band = std::max(kBandGridRows / factor, 1);
    const int32_t margin = s.mismatchMaps != nullptr ? kRepairMargin : 0;
    SensorRows sensor(*s.sensor, rows);
    float* grid[kChannels];
    uint8_t* gridFlags[kChannels];
    for (int32_t c = 0; c < kChannels; ++c) {
        grid[c] = rows.grid.get() + static_cast<std::size_t>(c) * SweepRows::kGridRows * kGridSize;
        gridFlags[c] =
            rows.gridFlags.get() + static_cast<std::size_t>(c) * SweepRows::kGridRows * kGridSize;
    }
    // Y's coordinates of the band's rows, made for each band unless Y's maps
    // are at hand.
    float* const yColumns = rows.ySampling.get();
    float* const yRows = yColumns + SweepRows::kGridRows * kGridSize;
    int32_t yFirstRow = 0;
    auto columnMap = [&](int32_t c, int32_t gridRow) -> const float* {
        if (c == kChannelY && !s.yMapsCurrent)
            return yColumns + static_cast<std::size_t>(gridRow - yFirstRow) * kGridSize;
        return s.samplingMaps + (2 * static_cast<std::size_t>(c)) * kGridPoints +
               static_cast<std::size_t>(gridRow) * kGridSize;
    };
    auto rowMap = [&](int32_t c, int32_t gridRow) -> const float* {
        if (c == kChannelY && !s.yMapsCurrent)
            return yRows + static_cast<std::size_t>(gridRow - yFirstRow) * kGridSize;
        return columnMap(c, gridRow) + kGridPoints;
    };

    for (int32_t first = begin; first < end; first += band) {
        const int32_t last = std::min(first + band, end);
        // Grid rows of the band, and those the resampling makes.
        const int32_t gridFirst = s.rect.firstRow + first * factor;
        const int32_t gridEnd = s.rect.firstRow + last * factor;
        const int32_t madeFirst = std::max(gridFirst - margin, 0);
        const int32_t madeEnd = std::min(gridEnd + margin, kGridSize);
        const auto madePoints = static_cast<std::size_t>(madeEnd - madeFirst) * kGridSize;
        if (!s.yMapsCurrent) {
            yFirstRow = madeFirst;
            s.calibration->ySamplingCoordinates(static_cast<std::size_t>(madeFirst) * kGridSize,
                                                madePoints, yColumns, yRows);
        }

        int32_t low = kLastSensorRow;
        int32_t high = 0;
        for (int32_t c = 0; c < kChannels; ++c) {
            int32_t l = 0;
            int32_t h = 0;
            sensorRowsRead(rowMap(c, madeFirst), madePoints, l, h);
            low = std::min(low, l);
            high = std::max(high, h);
        }
        sensor.make(low, high);
        for (int32_t c = 0; c < kChannels; ++c) {
            resamplePoints(sensor.window(c), columnMap(c, madeFirst), rowMap(c, madeFirst), grid[c],
                           gridFlags[c], madePoints);
            if (s.mismatchMaps != nullptr)
                repairGridRows(s.mismatchMaps[c], grid[c], gridFlags[c], madeFirst, gridFirst,
                               gridEnd);
        }

        for (int32_t row = first; row < last; ++row) {
            const auto out = static_cast<std::size_t>(row) * newX;
            float* const results[kChannels] = {s.data->X + out, s.data->Y + out, s.data->Z + out};
            ColourSources sources[kLargestBinFactor];
            std::fill(sources, sources + factor, s.matrices);
            for (int32_t r = 0; r < factor; ++r) {
                const int32_t gridRow = s.rect.firstRow + row * factor + r;
                const std::size_t inBand =
                    static_cast<std::size_t>(gridRow - madeFirst) * kGridSize + s.rect.firstCol;
                for (int32_t c = 0; c < kChannels; ++c) {
                    // In single-filter mode the measured image stands for all
                    // three.
                    sources[r].image[c] = grid[s.yOnly != 0 ? s.measured : c] + inBand;
                    sources[r].flags[c] = gridFlags[c] + inBand;
                }
                const std::size_t u =
                    static_cast<std::size_t>(gridRow) * kGridSize + s.rect.firstCol;
                sources[r].luminance += u;
                sources[r].elements += u;
            }
            colourResultRow(sources, s.rect.width, factor, s.um, results);
            if (s.yOnly != 0) {
                for (int32_t c = 0; c < kChannels; ++c) {
                    if (c != s.measured)
                        std::memcpy(results[c], results[s.measured], newX * sizeof(float));
                }
            }
            nonFinite += countNonFiniteRow(results[0], results[1], results[2],
                                           static_cast<std::size_t>(newX));
        }
    }
    return nonFinite;
}

}  // namespace

bool xyz::sweepBands(const Inputs& in, Workspace& work, const int32_t* rawCounts, sMesDataSet* data,
                     const Settings& settings, int32_t* nonFinitePoints) {
    if (rawCounts == nullptr || data == nullptr || in.calibration.testFramesLoaded != 0)
        return false;
    GridRect rect{};
    if (!gridRectOf(settings.calcRect, in.resolutionIndex, rect)) return false;
    bool found = false;
    const std::span<const uint32_t> defects =
        in.calibration.defectList.entriesFor(in.lensFileBase, found);
    if (!found) return false;
    calib::PathBuffer path;
    calib::flatMapFileName(path, in.lensFileBase);
    CMappedFile flatFile;
    const std::span<const float> flat = mapArray<float>(flatFile, path.c_str(), kSensorPixels);
    if (flat.empty()) return false;

    CountSetup counts;
    prepareCounts(in, rawCounts, settings.levelLimit, settings.calcMode, counts);
    SensorSources sensor{&counts, defects, flat.data(), {}, 0.0};
    for (int32_t c = 0; c < kChannels; ++c) sensor.tables[c] = linearityTable(in.calibration, c);
    // A count below one exposure is taken as one, as in the count images.
    sensor.exposures = std::max<int32_t>(in.averagingCount, 1);

    const uint8_t* const* mismatch = in.channelMismatchMaps;
    if (mismatch != nullptr) {
        for (int32_t c = 0; c < kChannels; ++c) {
            if (mismatch[c] == nullptr) mismatch = nullptr;
            if (mismatch == nullptr) break;
        }
    }
    const Sweep sweep{&sensor,
                      &in.calibration,
                      in.calibration.samplingMaps.get(),
                      in.calibration.ySamplingMapsCurrent(),
                      matrixSourcesOf(in.calibration),
                      mismatch,
                      rect,
                      settings.userCalibration != 0 ? in.userMatrix : nullptr,
                      settings.yOnlyMode,
                      measuredChannel(settings.filterIndex),
                      data};
    const int32_t newY = rect.height / rect.factor;
    HelperScope helperScope(work.helper);
    int32_t nonFinite[2] = {0, 0};
    splitRange(newY, [&](int64_t begin, int64_t end) {
        // The helper takes the first half, the caller the second.
        const int32_t slot = begin == 0 ? 1 : 0;
        nonFinite[slot] = sweepResultRows(sweep, work.sweep[slot], static_cast<int32_t>(begin),
                                          static_cast<int32_t>(end));
    });
    if (nonFinitePoints != nullptr) *nonFinitePoints = nonFinite[0] + nonFinite[1];
    data->sizeX = rect.width / rect.factor;
    data->sizeY = newY;
    ++work.bandSweeps;
    return true;
}

}  // namespace vx
