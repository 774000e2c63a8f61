// The load before a measurement is skipped while nothing it reads changes,
// and done again when anything does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "body/table_store.h"
#include "calib/calibration_files.h"
#include "support/calib_fixture.h"

namespace {

using vx::CTableStore;
using vx::calib::PathBuffer;

// A store connected to serial 5 with a full calibration folder for its
// current step and one step with an ND filter, loaded once.
class Reload : public ::testing::Test {
public:
    // Gives the store serial 5, the temp folder as its calibration folder and coefficients of 1.
    // It then picks the first exposure step that has a nonzero ND filter and is not the current
    // step. Calibration is written for both steps and loaded once, so each test starts with one
    // counted load and a baseline for later loads to compare against.
    void SetUp() override {
        store.serialNo = 5;
        store.calibFolder = dir.root();
        store.tempCoefficients[0] = store.tempCoefficients[1] = store.tempCoefficients[2] = 1.0f;
        for (int32_t i = 0; i < store.getExposureCount(); ++i) {
            // A step with its own ND filter is needed so the "exposure step changed" case moves to
            // calibration that exists on disk; the search passes its index by pointer.
            if (store.getNDFilter(&i) != 0 && i != store.exposureIndex) {
                ndStep = i;
                break;
            }
        }
        // Fails the fixture when the exposure table offers no such step, since the cases below
        // depend on it.
        ASSERT_GE(ndStep, 0);
        vxtest::writeMeasurementCalibration(store, store.exposureIndex);
        vxtest::writeMeasurementCalibration(store, ndStep);
        ASSERT_EQ(store.loadMeasurementCalibration(0), 0);
        ASSERT_EQ(store.calibrationLoads, 1u);
    }
    // Builds a path from the current lens file base with the naming function passed in, such as
    // the one for the defect map.
    std::string file(void (*name)(PathBuffer&, std::string_view)) const {
        PathBuffer base, path;
        store.currentLensFileBase(base);
        name(path, base.view());
        return path.str();
    }
    std::string matrixFile(int element) const {
        PathBuffer base, path;
        store.currentLensFileBase(base);
        // The matrix file name depends on the ND position key of the current step as well as the
        // element index.
        vx::calib::matrixFileName(path, base.view(), store.stepAt().ndPositionKey, element);
        return path.str();
    }
    std::string luminanceFile() const {
        PathBuffer base, path;
        store.currentLensFileBase(base);
        // The luminance name includes the lens position index, so changing that index makes the
        // load read a different file.
        vx::calib::luminanceFileName(path, base.view(), store.lensPositionIndex,
                                     store.stepAt().ndPositionKey);
        return path.str();
    }

    vxtest::TempDir dir;
    CTableStore store;
    int32_t ndStep = -1;
};

// Moves the modification time of a file by one second.
void moveModificationTime(const std::string& path) {
    // Reading the times first keeps the access time as it was and leaves the nanoseconds of the
    // modification time untouched.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 1;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The cases run in order on one store, and each change stays in place for the cases after it.
// Every call must count as exactly one load or one skip.
TEST_F(Reload, SkippedWhileNothingChangesAndDoneAgainForEachChange) {
    struct Case {
        const char* what;
        std::function<void(Reload&)> change;
        bool reloads;
    };
    const Case cases[] = {
        {"nothing changed", [](Reload&) {}, false},
        {"matrix element file touched", [](Reload& t) { moveModificationTime(t.matrixFile(4)); },
         true},
        {"luminance map grown",
         [](Reload& t) {
             // Appending four zero bytes changes the file's size without touching the bytes
             // already there.
             std::ofstream(t.luminanceFile(), std::ios::binary | std::ios::app)
                 .write("\0\0\0\0", 4);
         },
         true},
        {"defect map replaced by a copy",
         [](Reload& t) {
             // The contents stay the same; only the file behind the name is new.
             const std::string map = t.file(vx::calib::defectMapFileName);
             std::filesystem::copy_file(map, map + ".new");
             std::filesystem::rename(map + ".new", map);
         },
         true},
        {"temperature coefficient changed", [](Reload& t) { t.store.tempCoefficients[1] = 2.0f; },
         true},
        {"lens position changed",
         [](Reload& t) {
             t.store.lensPositionIndex = 1;
             // The new lens position reads other file names, so calibration is written for it
             // first or the load would fail.
             vxtest::writeMeasurementCalibration(t.store, t.store.exposureIndex);
         },
         true},
        {"exposure step changed", [](Reload& t) { t.store.setExposureIndex(t.ndStep); }, true},
        {"a loader called on its own", [](Reload& t) { t.store.loadPixelMatrices(0); }, true},
        {"nothing changed since", [](Reload&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change(*this);
        // Counters are read after the change so only the load below is measured.
        const uint64_t loads = store.calibrationLoads;
        const uint64_t skipped = store.calibrationLoadsSkipped;
        const float kept = store.matrixElements[0];
        // The sentinel survives a skipped load and is overwritten by a reload.
        store.matrixElements[0] = -9.0f;  // a reload writes the matrices again
        ASSERT_EQ(store.loadMeasurementCalibration(0), 0);
        EXPECT_EQ(store.calibrationLoads - loads, c.reloads ? 1u : 0u);
        EXPECT_EQ(store.calibrationLoadsSkipped - skipped, c.reloads ? 0u : 1u);
        if (c.reloads)
            EXPECT_NE(store.matrixElements[0], -9.0f);
        else
            EXPECT_EQ(store.matrixElements[0], -9.0f);
        // After a skip, the real value is put back so later cases compare against loaded data and
        // not the sentinel.
        store.matrixElements[0] = c.reloads ? store.matrixElements[0] : kept;
    }
}

// A load that failed is never taken as done: each attempt reads again and
// fails again until the file is back.
TEST_F(Reload, AFailedLoadIsTriedAgain) {
    // Element 8 is hidden so the matrix part of the load fails with a file error.
    const std::string m33 = matrixFile(8);
    std::filesystem::rename(m33, m33 + ".away");
    EXPECT_EQ(store.loadMeasurementCalibration(0), VX_ERR_CALIB_FILE);
    EXPECT_EQ(store.loadMeasurementCalibration(0), VX_ERR_CALIB_FILE);
    std::filesystem::rename(m33 + ".away", m33);
    EXPECT_EQ(store.loadMeasurementCalibration(0), 0);
    // One load in SetUp, two failed and one successful attempt make 4: failed attempts count as
    // loads and are never remembered as done.
    EXPECT_EQ(store.calibrationLoads, 4u);
    EXPECT_EQ(store.loadMeasurementCalibration(0), 0);
    // Only the call after the first successful load is skipped.
    EXPECT_EQ(store.calibrationLoadsSkipped, 1u);
}

}  // namespace
