// The calibration set of the connected instrument: its serial number and
// calibration folder, the lens types it has calibration for, and the arrays
// loaded from its calibration files for the current exposure step and lens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "calib/calibration_files.h"
#include "vxbody/geometry.hpp"
#include "vxbody/vxbody.h"
#include "vxbody/zeroed_buffer.hpp"

namespace vx {

class CMappedFile;
class CTableSet;

namespace calib {

// What tells one state of a file from another without reading it: device,
// inode, size and modification time.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of the file at path; false when it cannot be read.
bool identifyFile(const char* path, FileIdentity& out);

// The defective pixels of a defect map, each with the neighbours that may
// stand in for it: one entry per defective pixel, in map order, holding the
// pixel index (kDefectIndexBits) and above it one bit per neighbour (up,
// down, left, right, up-left, up-right, down-left, down-right) that lies
// inside the image and is not defective itself.
inline constexpr uint32_t kDefectIndexBits = 20;
inline constexpr uint32_t kDefectIndexMask = (1u << kDefectIndexBits) - 1;
inline constexpr int32_t kDefectNeighbourCount = 8;
inline constexpr int32_t kDefectNeighbourRows[kDefectNeighbourCount] = {-1, 1, 0, 0, -1, -1, 1, 1};
inline constexpr int32_t kDefectNeighbourColumns[kDefectNeighbourCount] = {0,  0, -1, 1,
                                                                           -1, 1, -1, 1};

// The list entry of the defective pixel (row, column) of a full defect map.
uint32_t defectEntry(std::span<const int32_t> map, int32_t row, int32_t column);

class DefectList {
public:
    // Builds the list from a defect map of VX_SENSOR_PIXELS values.
    void build(std::span<const int32_t> map, std::string_view lensFileBase,
               const FileIdentity& identity);
    void clear();
    // The entries, when the list was built from the defect map under
    // lensFileBase and that file is still the one it was built from; else
    // empty with found false.
    std::span<const uint32_t> entriesFor(std::string_view lensFileBase, bool& found) const;

private:
    // Room for every pixel; only the pages the entries reach cost memory.
    ZeroedBuffer<uint32_t> entries_{VX_SENSOR_PIXELS};
    std::size_t count_ = 0;
    bool built_ = false;
    std::string lensFileBase_;
    FileIdentity identity_;
};

// What a load of the measurement calibration read: the lens file base, the
// exposure step and its values, the lens position, the temperature
// coefficients and the identity of every file.  Equal stamps mean that a
// new load would give the very same arrays.
struct LoadStamp {
    static constexpr std::size_t kMaxFiles = 19;
    int32_t exposureIndex = -1;
    int32_t lensPosition = -1;
    int32_t shutterY = 0;
    int32_t shutterXZ = 0;
    int32_t ndFilter = 0;
    uint32_t gainFactorY = 0;  // the bits of the float
    uint32_t gainFactorXZ = 0;
    uint32_t tempCoefficients[3] = {0, 0, 0};
    std::size_t fileCount = 0;
    FileIdentity files[kMaxFiles];
    bool operator==(const LoadStamp&) const = default;
};

}  // namespace calib

// Loaders return 0 or a negative status unless noted.  The tables are an
// explicit input: they say which step, lens and position to load for.
class CCalibrationSet {
public:
    // ---- the connected instrument and its lens types ----
    // Selects lens type i of the tables and loads its lens positions and gain
    // factors; 1, or 0 for an index outside the lens list.
    int32_t selectLensType(CTableSet& tables, int32_t i);
    // 1 when the gain file of the lens was read, else 0.
    int32_t loadGainFactors(CTableSet& tables, int32_t serial, const std::string& folder,
                            int32_t lensIndex);
    // Result: 0, -71000, -72000, -73000 or -74000.
    int32_t loadLensTypes(CTableSet& tables, int32_t serial, const std::string& folder,
                          const _CalibInfo& info, int32_t mode);
    // 1 or 0.
    int32_t loadLensTypesFromLns(CTableSet& tables, int32_t serial, const std::string& folder);
    // Lens file base of a lens of the tables' list (empty for an invalid
    // lens index).
    static std::string makeLensFileBase(const CTableSet& tables, int32_t serial,
                                        const std::string& folder, int32_t lensIndex);
    // 0 valid, 1 out of date, 2 cannot be opened, 3 unusable date.
    static int32_t checkCalibrationFileDate(const std::string& path, int32_t year, int32_t month,
                                            int32_t day, int32_t mode);
    // The lens file base of this instrument and the tables' lens type; false
    // (out empty) for a lens index outside the lens list.
    bool lensFileBase(const CTableSet& tables, calib::PathBuffer& out) const;
    // The defect map of the current lens (one int32 per sensor pixel,
    // non-zero for a defective pixel); empty when it cannot be read.
    std::span<const int32_t> mapDefectMap(const CTableSet& tables, CMappedFile& file) const;

    // ---- calibration data ----
    int32_t loadTemperatureCoefficients(const CTableSet& tables, float temperature);
    int32_t loadLinearityTables(const CTableSet& tables);
    int32_t loadSamplingMaps(const CTableSet& tables);
    int32_t loadPixelMatrices(const CTableSet& tables, int32_t userCalibration);
    // What a measurement needs: the linearity tables with the sampling maps,
    // then the pixel matrices with the defect list.  Skipped, reading no
    // file, when the exposure step, lens, lens position, temperature
    // coefficients and every file (device, inode, size, modification time)
    // are those of the last load that succeeded; any other loader call
    // forgets that load.  0 or a negative status.
    int32_t loadMeasurementCalibration(const CTableSet& tables, int32_t userCalibration);
    // The next loadMeasurementCalibration reads the files again.
    void forgetLoad() { loaded_ = false; }
    // Loads of loadMeasurementCalibration that read the files, and those
    // skipped.
    uint64_t calibrationLoads = 0;
    uint64_t calibrationLoadsSkipped = 0;
    // The defect list of the current lens (also part of loadPixelMatrices);
    // 0, or VX_ERR_CALIB_FILE with the list emptied when the defect map is
    // missing or short.
    int32_t loadDefectList(const CTableSet& tables);
    // Recorded count planes "Y.HSG" ... "DXZ.HSG" from the current folder
    // into the five planes of rawCounts, taking over the step, averaging,
    // lens and position they were recorded with; 0, or -1 when a file is
    // missing.
    int32_t loadTestFrames(CTableSet& tables, int32_t* rawCounts);

    int32_t serialNo = 0;
    std::string calibFolder;

    // The arrays are made once with the set, so loading and computing never
    // allocate.
    static constexpr std::size_t kTempBlock = 1024;
    static constexpr std::size_t kLinearityEntries = 16384;
    static constexpr std::size_t kGridPoints = VX_GRID_POINTS;
    static constexpr std::size_t kSensorPixels = VX_SENSOR_PIXELS;
    float currentTemperature = 0.0f;
    float tempCoefficients[3] = {0.0f, 0.0f, 0.0f};              // X, Y, Z input channel
    ZeroedBuffer<float> linearityTables{2 * kLinearityEntries};  // Y, then X and Z
    // Channel X, Y, Z: a column map, then a row map, 980 x 980 each.  The Y
    // image is sampled on the grid itself, moved by the ND shift: a load
    // keeps the shift and leaves Y's maps to be made when something reads
    // them whole (makeYSamplingMaps); the computation's sweep makes Y's
    // coordinates as it goes (ySamplingCoordinates).
    ZeroedBuffer<float> samplingMaps{6 * kGridPoints};
    // The ND shift of the loaded step, H then V (used when ndShifted).
    ZeroedBuffer<float> ndShiftMaps{2 * kGridPoints};
    bool ndShifted = false;
    // Y's sampling coordinates of grid points u0 ... u0 + n - 1.
    void ySamplingCoordinates(std::size_t u0, std::size_t n, float* columns, float* rows) const;
    // True when Y's maps in samplingMaps are those of the last load (or no
    // load has been made and they hold what was put there).
    bool ySamplingMapsCurrent() const { return yMapsCurrent_; }
    // Makes Y's maps in samplingMaps unless they are current.
    void makeYSamplingMaps() const;
    // The colour matrix of grid point u is luminance x element x the
    // temperature coefficient of the element's input channel, computed as
    // it is used: the luminance map, the nine element maps M11 ... M33
    // (row-major, one plane of kGridPoints after the other) as read from
    // their files, and the coefficients of the load.
    ZeroedBuffer<float> luminanceMap{kGridPoints};
    ZeroedBuffer<float> matrixElements{9 * kGridPoints};
    float matrixScale[9] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    // Element k (0 to 8) of the colour matrix of grid point u.
    float matrixElement(std::size_t u, std::size_t k) const {
        return luminanceMap[u] * matrixElements[k * kGridPoints + u] * matrixScale[k];
    }
    // The defective pixels of the current lens's defect map.
    calib::DefectList defectList;
    // 1 while the planes of a measurement come from recorded frames.
    uint8_t testFramesLoaded = 0;
    // Count planes the last loadTestFrames replaced (0 to 5).
    int32_t testFramesReplaced = 0;

private:
    // The stamp of what the set holds now, or false when a file of it
    // cannot be examined.
    bool stampNow(const CTableSet& tables, const calib::PathBuffer& base,
                  calib::LoadStamp& out) const;

    // Where the loaders read the large files, a chunk of each at a time.
    static constexpr std::size_t kLoadChunk = 8192;
    ZeroedBuffer<float> loadStaging_{2 * kLoadChunk};
    mutable bool yMapsCurrent_ = true;
    // The last load that succeeded, while loaded_.
    bool loaded_ = false;
    std::string loadedBase_;
    calib::LoadStamp loadedStamp_;
};

namespace calib {
// The defect map under a lens file base (one int32 per sensor pixel,
// non-zero for a defective pixel); empty when it is missing or short.
std::span<const int32_t> mapDefectMap(CMappedFile& file, std::string_view lensFileBase);
}  // namespace calib

}  // namespace vx
