// Small calibration folders for tests: temporary folders and writers of the
// headerless float32 / int32 arrays the calibration files hold.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vx {
class CTableStore;
}

namespace vxtest {

// A fresh folder under the system temporary folder, removed with its content.
// path() ends without '/', root() with it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string root() const { return path_ + "/"; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

// True when path lies inside a TempDir that exists now.
bool insideTempDir(const std::string& path);
// The writers throw std::runtime_error for a path outside every TempDir.
void writeBytes(const std::string& path, std::string_view bytes);
void writeFloats(const std::string& path, const std::vector<float>& values);
void writeInts(const std::string& path, const std::vector<int32_t>& values);
// count copies of value.
void writeFloatFill(const std::string& path, std::size_t count, float value);
void writeIntFill(const std::string& path, std::size_t count, int32_t value);
void makeFolder(const std::string& path);

// The calibration files that loading before a measurement reads for the
// store's current serial number, root, lens type and lens position and the
// given exposure step: both linearity tables, the X and Z sampling maps, the
// ND shift maps when the step has an ND filter, the luminance map, the
// nine matrix maps and the lens's defect and flat maps.  Values are plain
// (linearity 1, sampling maps on the identity grid, luminance 1, identity
// matrix, no defects, flat map 1).  The instrument folder is created; files
// already there are kept.
void writeMeasurementCalibration(const vx::CTableStore& store, int32_t exposureIndex);

// One such folder per test process, written on first use for the store's
// serial number, lens and lens position and the exposure steps given, and
// removed at exit.  Returns its root (ending with '/'); later calls return
// the same root without writing.
std::string sharedMeasurementCalibration(const vx::CTableStore& store,
                                         std::initializer_list<int32_t> exposureIndices);

}  // namespace vxtest
