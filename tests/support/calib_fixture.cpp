/*
 * Creates temporary folders for tests and writes binary calibration files into them. TempDir makes
 * a unique folder with mkdtemp and records it in a mutex-guarded set; its destructor removes the
 * folder from the set and then deletes it. Every writer goes through writeBytes, which refuses any
 * path that is not strictly inside a recorded folder. writeMeasurementCalibration builds a lens
 * file stem from a CTableStore and writes neutral tables for one exposure step, skipping files
 * that already exist, and sharedMeasurementCalibration does this once per process into one static
 * folder.
 */
#include "support/calib_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>

#include "body/table_store.h"
#include "calib/calibration_files.h"

namespace vxtest {

namespace {

// The folders of the TempDirs that exist now: the only places the writers
// below write to.
std::mutex& tempDirsMutex() {
    // Function-local statics are built on first use, so a TempDir created during static
    // initialisation in another file still finds them.
    static std::mutex m;
    return m;
}
std::set<std::string>& tempDirs() {
    static std::set<std::string> dirs;
    return dirs;
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vxcalib.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temp folder");
    path_ = pattern;
    // The lock makes registration safe when TempDirs are created from several threads.
    std::lock_guard<std::mutex> lock(tempDirsMutex());
    tempDirs().insert(path_);
}

TempDir::~TempDir() {
    {
        // The folder is unregistered before it is deleted, so insideTempDir stops accepting paths
        // under it before its files go.
        std::lock_guard<std::mutex> lock(tempDirsMutex());
        tempDirs().erase(path_);
    }
    // Errors are ignored because a destructor must not throw.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool insideTempDir(const std::string& path) {
    // lexically_normal resolves "." and ".." in the text, so a path under the folder that climbs
    // out of it with ".." is not accepted. The path must be longer than the folder and have '/'
    // right after it: for folder /t/a, /t/a/f passes, but /t/ab/f and /t/a itself do not.
    const std::string normal = std::filesystem::path(path).lexically_normal().string();
    std::lock_guard<std::mutex> lock(tempDirsMutex());
    for (const std::string& dir : tempDirs()) {
        if (normal.size() > dir.size() + 1 && normal.compare(0, dir.size(), dir) == 0 &&
            normal[dir.size()] == '/')
            return true;
    }
    return false;
}

void writeBytes(const std::string& path, std::string_view bytes) {
    // A file name built from an empty lens file base would land in the
    // working folder: fixtures write only into their own temporary folders.
    if (!insideTempDir(path))
        throw std::runtime_error("refusing to write outside a test folder: " + path);
    // trunc replaces an existing file, and a failed open or write leaves the stream bad, which
    // throws below.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Writes the vector's in-memory bytes in native byte order, with no header.
void writeFloats(const std::string& path, const std::vector<float>& values) {
    writeBytes(path, std::string_view(reinterpret_cast<const char*>(values.data()),
                                      values.size() * sizeof(float)));
}

void writeInts(const std::string& path, const std::vector<int32_t>& values) {
    writeBytes(path, std::string_view(reinterpret_cast<const char*>(values.data()),
                                      values.size() * sizeof(int32_t)));
}

void writeFloatFill(const std::string& path, std::size_t count, float value) {
    writeFloats(path, std::vector<float>(count, value));
}

void writeIntFill(const std::string& path, std::size_t count, int32_t value) {
    writeInts(path, std::vector<int32_t>(count, value));
}

void makeFolder(const std::string& path) { std::filesystem::create_directories(path); }

void writeMeasurementCalibration(const vx::CTableStore& store, int32_t exposureIndex) {
    using namespace vx::calib;
    PathBuffer base;
    // Throws when the store cannot produce a lens file base.
    if (!store.currentLensFileBase(base)) throw std::runtime_error("no lens file base");
    const std::string stem = base.str();
    // create_directories also succeeds when the folder already exists.
    makeFolder(std::filesystem::path(stem).parent_path().string());
    const vx::ExposureStep& step = store.stepAt(&exposureIndex);
    constexpr std::size_t kGrid = vx::CTableStore::kGridPoints;
    // Grid point u lies at column u % 980 and row u / 980.
    constexpr std::size_t kSide = 980;

    auto name = [&](auto&& build) {
        PathBuffer p;
        build(p);
        return p.str();
    };
    // These lambdas shadow the namespace writers so that a file is written only if missing; when
    // several exposure steps share a file, the first one written is kept.
    auto writeFloatFill = [](const std::string& path, std::size_t count, float value) {
        if (!std::filesystem::exists(path)) vxtest::writeFloatFill(path, count, value);
    };
    auto writeFloats = [](const std::string& path, const std::vector<float>& values) {
        if (!std::filesystem::exists(path)) vxtest::writeFloats(path, values);
    };
    writeFloatFill(name([&](PathBuffer& p) { linearityFileName(p, stem, step.linearityKeyY); }),
                   vx::CTableStore::kLinearityEntries, 1.0f);
    writeFloatFill(name([&](PathBuffer& p) { linearityFileName(p, stem, step.linearityKeyXZ); }),
                   vx::CTableStore::kLinearityEntries, 1.0f);
    std::vector<float> columns(kGrid), rows(kGrid);
    for (std::size_t u = 0; u < kGrid; ++u) {
        // The sampling maps send grid point (column, row) to sensor (column + 24, row + 12) for
        // both X and Z.
        columns[u] = static_cast<float>(u % kSide + 24);  // sensor-frame column
        rows[u] = static_cast<float>(u / kSide + 12);     // sensor-frame row
    }
    for (char channel : {'X', 'Z'}) {
        writeFloats(name([&](PathBuffer& p) { samplingMapFileName(p, stem, channel, 'H'); }),
                    columns);
        writeFloats(name([&](PathBuffer& p) { samplingMapFileName(p, stem, channel, 'V'); }), rows);
    }
    // ND shift maps are written only for steps that use an ND filter, and all are zero.
    if (step.ndFilter != 0) {
        for (char axis : {'H', 'V'})
            writeFloatFill(
                name([&](PathBuffer& p) { ndShiftFileName(p, stem, step.ndPercentKey, axis); }),
                kGrid, 0.0f);
    }
    writeFloatFill(name([&](PathBuffer& p) {
                       luminanceFileName(p, stem, store.lensPositionIndex, step.ndPositionKey);
                   }),
                   kGrid, 1.0f);
    // k % 4 == 0 selects k = 0, 4 and 8, the diagonal of a row-major 3 x 3, so each grid point
    // gets the identity matrix.
    for (int k = 0; k < 9; ++k)
        writeFloatFill(name([&](PathBuffer& p) { matrixFileName(p, stem, step.ndPositionKey, k); }),
                       kGrid, k % 4 == 0 ? 1.0f : 0.0f);
    // The lens's defect map (no defects) and flat map (1 everywhere), which
    // the computation needs.
    if (!std::filesystem::exists(name([&](PathBuffer& p) { defectMapFileName(p, stem); })))
        vxtest::writeIntFill(name([&](PathBuffer& p) { defectMapFileName(p, stem); }),
                             vx::CTableStore::kSensorPixels, 0);
    writeFloatFill(name([&](PathBuffer& p) { flatMapFileName(p, stem); }),
                   vx::CTableStore::kSensorPixels, 1.0f);
}

std::string sharedMeasurementCalibration(const vx::CTableStore& store,
                                         std::initializer_list<int32_t> exposureIndices) {
    // Both statics live until program exit, and the lambda runs only once, thread-safely, so only
    // the first call's store and exposure indices are written; later calls get the same root
    // whatever they pass.
    static TempDir folder;
    static const bool written = [&] {
        // The probe copies the store's lens types, serial number and lens indices but points
        // calibFolder at the temp folder, so every derived file name lands inside it and passes
        // writeBytes.
        vx::CTableStore probe;
        *probe.lensTypes = *store.lensTypes;
        probe.serialNo = store.serialNo;
        probe.calibFolder = folder.root();
        probe.lensTypeIndex = store.lensTypeIndex;
        probe.lensPositionIndex = store.lensPositionIndex;
        for (int32_t i : exposureIndices) writeMeasurementCalibration(probe, i);
        return true;
    }();
    (void)written;
    return folder.root();
}

}  // namespace vxtest
