// The computation gives the very bytes of the reference computation kept in
// the tests, over a table of settings, on a full calibration kit with
// defective pixels and with saturated and dark pixels in the counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "body/table_store.h"
#include "calib/calibration_files.h"
#include "calib/mapped_file.h"
#include "calibration_kit.h"
#include "instrument_model.h"
#include "reference_computation.h"
#include "xyz/xyz_computation.h"
#include "xyz/xyz_internal.h"
#include "xyz/xyz_marks.h"
#include "xyz/xyz_parallel.h"

namespace vx::xyztest {
namespace {

using namespace vx::xyz;

// A calibration kit written once for the whole suite, its calibration
// loaded into a store, and one measurement of the instrument model.
struct Kit {
    Kit() {
        char pattern[] = "/tmp/vxbody_xyz_identity_XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        root = pattern;
        sim::KitOptions options;
        options.calibrationRoot = root.string() + "/";
        const sim::KitReport report = sim::writeCalibrationKit(options);
        if (!report.ok) {
            error = "kit: " + report.error;
            return;
        }
        store.serialNo = options.serial;
        store.calibFolder = options.calibrationRoot;
        store.lensTypeIndex = 0;
        store.lensPositionIndex = 0;
        store.averagingCount = 1;
        for (int32_t i = 0; i < store.getExposureCount(); ++i) {
            if (store.getNDFilter(&i) == 0) {
                store.setExposureIndex(i);
                break;
            }
        }
        if (store.loadTemperatureCoefficients(sim::kReferenceTemperature) != 0 ||
            store.loadLinearityTables() != 0 || store.loadPixelMatrices(0) != 0) {
            error = "kit: calibration did not load";
            return;
        }
        const sim::InstrumentModel model(options.model);
        sim::ExposureSetting exposure;
        exposure.shutterY = store.getShutterY();
        exposure.shutterXZ = store.getShutterXZ();
        model.measure(sim::uniformScene({40.0, 42.0, 45.0}), exposure,
                      std::span<int32_t>(counts.get(), counts.size()));
        // A saturated block in the X plane, a saturated pixel in each plane,
        // and a dark block (signal at its dark level) in every plane.
        auto plane = [this](int32_t p) {
            return counts.get() + static_cast<std::size_t>(p) * kPlaneValues;
        };
        for (int32_t r = 300; r < 340; ++r) {
            for (int32_t c = 400; c < 440; ++c) {
                const std::size_t i = static_cast<std::size_t>(r) * kSensorSize + c;
                plane(kPlaneX)[i] = kFullScaleCount;
            }
        }
        for (int32_t p : {kPlaneY, kPlaneX, kPlaneZ})
            plane(p)[static_cast<std::size_t>(700) * kSensorSize + 123] = kFullScaleCount;
        for (int32_t r = 600; r < 650; ++r) {
            for (int32_t c = 100; c < 170; ++c) {
                const std::size_t i = static_cast<std::size_t>(r) * kSensorSize + c;
                plane(kPlaneY)[i] = plane(kPlaneDarkY)[i];
                plane(kPlaneX)[i] = plane(kPlaneDarkXZ)[i];
                plane(kPlaneZ)[i] = plane(kPlaneDarkXZ)[i] - 3;
            }
        }
        // Zero-calibration defect maps with a few marked grid points, one of
        // them in a block of marked points.
        for (int32_t c = 0; c < kChannels; ++c) {
            uint8_t* map = mismatch.get() + static_cast<std::size_t>(c) * kGridPoints;
            map[static_cast<std::size_t>(100 + c) * kGridSize + 200] = 1;
            map[static_cast<std::size_t>(979) * kGridSize + 979 - c] = 1;
            for (int32_t r = 500; r < 506; ++r) {
                for (int32_t k = 500; k < 506; ++k)
                    map[static_cast<std::size_t>(r) * kGridSize + k] = 1;
            }
        }
        ok = true;
    }
    ~Kit() {
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path root;
    bool ok = false;
    std::string error;
    CTableStore store;
    ZeroedBuffer<int32_t> counts{kPlaneCount * kPlaneValues};
    ZeroedBuffer<uint8_t> mismatch{kChannels * kGridPoints};
};

struct Case {
    const char* name;
    int32_t resolution;
    int32_t calcMode;
    int32_t yOnly;
    int32_t filter;
    int32_t userCalibration;
    bool mismatchMaps;
    VXRect rect;  // a right or bottom of -1: the whole result image
    float levelLimit;
    int32_t threads;
    int32_t averaging = 1;
};

constexpr VXRect kWhole{0, 0, -1, -1};

class ReferenceIdentity : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kit_ = new Kit; }
    static void TearDownTestSuite() {
        delete kit_;
        kit_ = nullptr;
    }
    static Kit* kit_;
};
Kit* ReferenceIdentity::kit_ = nullptr;

constexpr float kUserMatrix[3][3] = {
    {1.02f, -0.03f, 0.01f}, {0.02f, 0.97f, 0.015f}, {-0.01f, 0.04f, 1.05f}};
constexpr int32_t kResultEdge[] = {490, 980, 196};

// Computes one case with the reference and with the library and compares
// the bytes of every result value (and the count of points that are not
// finite numbers with the result).
void checkCase(Kit& k, const Case& tc, std::string_view base, bool expectMarks = true,
               int32_t* nonFiniteOut = nullptr) {
    auto ref = std::make_unique<xyzref::Workspace>();
    ZeroedBuffer<int32_t> refCounts{k.counts.size()};
    ZeroedBuffer<int32_t> counts{k.counts.size()};
    ZeroedBuffer<sMesDataSet> refBuffer{1};
    ZeroedBuffer<sMesDataSet> buffer{1};
    sMesDataSet* refData = refBuffer.get();
    sMesDataSet* data = buffer.get();
    const uint8_t* maps[kChannels];
    for (int32_t c = 0; c < kChannels; ++c)
        maps[c] = k.mismatch.get() + static_cast<std::size_t>(c) * kGridPoints;

    SCOPED_TRACE(testing::Message() << tc.name << ": resolution " << tc.resolution << ", calcMode "
                                    << tc.calcMode << ", y-only " << tc.yOnly << " filter "
                                    << tc.filter << ", threads " << tc.threads);
    Settings s;
    s.levelLimit = tc.levelLimit;
    s.calcMode = tc.calcMode;
    const int32_t last = kResultEdge[tc.resolution] - 1;
    s.calcRect = tc.rect;
    if (s.calcRect.right < 0) s.calcRect.right = last;
    if (s.calcRect.bottom < 0) s.calcRect.bottom = last;
    s.userCalibration = tc.userCalibration;
    s.yOnlyMode = tc.yOnly;
    s.filterIndex = tc.filter;
    const Inputs in{k.store,       base,        tc.averaging,
                    tc.resolution, kUserMatrix, tc.mismatchMaps ? maps : nullptr};

    std::copy(k.counts.get(), k.counts.get() + k.counts.size(), refCounts.get());
    std::copy(k.counts.get(), k.counts.get() + k.counts.size(), counts.get());
    if (tc.yOnly != 0) {
        copyMeasuredFilter(refCounts.get(), tc.filter);
        copyMeasuredFilter(counts.get(), tc.filter);
    }
    std::memset(static_cast<void*>(refData), 0, sizeof(sMesDataSet));
    // Different garbage in the result set must not show.
    std::memset(static_cast<void*>(data), 0x5a, sizeof(sMesDataSet));

    const int32_t refStatus = xyzref::computeXYZ(in, *ref, refCounts.get(), refData, s);
    setComputationThreads(tc.threads);
    const uint64_t sweepsBefore = k.store.bandSweeps;
    int32_t nonFinite = -1;
    const int32_t status = computeXYZ(in, k.store, counts.get(), data, s, &nonFinite);
    setComputationThreads(2);
    // Every case with a rectangle inside the grid takes the band sweep.
    EXPECT_EQ(k.store.bandSweeps - sweepsBefore, status == VX_ERR_CALC_RECT ? 0u : 1u);

    ASSERT_EQ(status, refStatus);
    EXPECT_EQ(nonFinite, countNonFinitePoints(*data));
    if (nonFiniteOut != nullptr) *nonFiniteOut = nonFinite;
    ASSERT_EQ(data->sizeX, refData->sizeX);
    ASSERT_EQ(data->sizeY, refData->sizeY);
    const std::size_t n = static_cast<std::size_t>(refData->sizeX) * refData->sizeY;
    if (expectMarks && tc.averaging == 1 && tc.rect.right < 0) {
        // The whole image holds saturated and dark points (counts of one
        // exposure).
        ASSERT_EQ(refData->sizeX, kResultEdge[tc.resolution]);
        ASSERT_NE(std::find(refData->X, refData->X + n, OVER_LEVEL_MARK), refData->X + n);
        ASSERT_NE(std::find(refData->Y, refData->Y + n, UNDER_LEVEL_MARK), refData->Y + n);
    }
    for (int32_t c = 0; c < kChannels; ++c) {
        const float* want = channelImage(refData, c);
        const float* got = channelImage(data, c);
        const auto diff = std::mismatch(want, want + n, got, [](float a, float b) {
            return std::memcmp(&a, &b, sizeof(float)) == 0;
        });
        ASSERT_TRUE(diff.first == want + n)
            << "channel " << c << " differs first at value " << (diff.first - want) << ": "
            << *diff.first << " instead of " << *diff.second;
    }
}

TEST_F(ReferenceIdentity, EverySettingGivesTheReferenceBytes) {
    ASSERT_TRUE(kit_->ok) << kit_->error;
    Kit& k = *kit_;
    calib::PathBuffer base;
    ASSERT_TRUE(k.store.currentLensFileBase(base));
    {
        // The kit has defective pixels, so the repair runs.
        CMappedFile file;
        const std::span<const int32_t> defects = calib::mapDefectMap(file, base.view());
        ASSERT_FALSE(defects.empty());
        ASSERT_GT(std::count_if(defects.begin(), defects.end(), [](int32_t d) { return d != 0; }),
                  0);
    }

    std::vector<Case> cases;
    for (int32_t res : {0, 1, 2}) {
        for (int32_t mode : {0, 1, 2}) {
            cases.push_back({"all filters", res, mode, 0, 0, 1, false, kWhole, 1.0f, 2});
        }
        for (int32_t filter : {0, 1, 2}) {
            cases.push_back({"y-only", res, 1, 1, filter, 1, false, kWhole, 1.0f, 2});
        }
        cases.push_back({"one thread", res, 2, 0, 0, 1, false, kWhole, 1.0f, 1});
        cases.push_back({"no user matrix", res, 1, 0, 0, 0, false, kWhole, 1.0f, 2});
        cases.push_back({"zero-calibration maps", res, 1, 0, 0, 1, true, kWhole, 1.0f, 2});
    }
    cases.push_back({"rectangle", 1, 1, 0, 0, 1, false, {37, 101, 512, 660}, 1.0f, 2});
    cases.push_back({"rectangle binned", 2, 2, 0, 0, 1, true, {3, 10, 150, 77}, 1.0f, 2});
    cases.push_back({"rectangle outside", 0, 1, 0, 0, 1, false, {0, 0, 490, 10}, 1.0f, 2});
    cases.push_back({"high level limit", 1, 1, 0, 0, 1, false, kWhole, 40.0f, 2});
    // The counts taken as sums of three exposures: a division on the way.
    cases.push_back({"three exposures", 1, 2, 0, 0, 1, false, kWhole, 1.0f, 2, 3});

    for (const Case& tc : cases) {
        checkCase(k, tc, base.view());
        if (HasFatalFailure()) return;
    }
}

// An exposure step behind an ND filter: the ND shift moves every channel's
// sampling, Y's made from the shift band by band in the sweep.
TEST_F(ReferenceIdentity, AnNdStepGivesTheReferenceBytes) {
    ASSERT_TRUE(kit_->ok) << kit_->error;
    Kit& k = *kit_;
    const int32_t open = k.store.exposureIndex;
    int32_t nd = -1;
    for (int32_t i = 0; i < k.store.getExposureCount() && nd < 0; ++i) {
        if (k.store.getNDFilter(&i) != 0) nd = i;
    }
    ASSERT_GE(nd, 0) << "the kit has no ND step";
    auto load = [&k] {
        return k.store.loadTemperatureCoefficients(sim::kReferenceTemperature) == 0 &&
               k.store.loadLinearityTables() == 0 && k.store.loadPixelMatrices(0) == 0;
    };
    k.store.setExposureIndex(nd);
    ASSERT_TRUE(load()) << "ND step " << nd;
    EXPECT_TRUE(k.store.ndShifted);
    EXPECT_FALSE(k.store.ySamplingMapsCurrent());
    calib::PathBuffer base;
    ASSERT_TRUE(k.store.currentLensFileBase(base));
    const Case cases[] = {
        {"ND step", 1, 2, 0, 0, 1, true, kWhole, 1.0f, 2},
        {"ND step, binned", 0, 1, 0, 0, 1, false, kWhole, 1.0f, 1},
    };
    for (const Case& tc : cases) {
        checkCase(k, tc, base.view(), false);
        if (HasFatalFailure()) break;
    }
    k.store.setExposureIndex(open);
    EXPECT_TRUE(load());
}

// Sampling maps far from the grid: rows read backwards, grid rows that read
// both ends of the sensor, and coordinates outside it or not numbers.  The
// band sweep then reads sensor rows out of order and windows as tall as the
// image, and must still give the reference bytes.
TEST_F(ReferenceIdentity, ScrambledSamplingMapsGiveTheReferenceBytes) {
    ASSERT_TRUE(kit_->ok) << kit_->error;
    Kit& k = *kit_;
    calib::PathBuffer base;
    ASSERT_TRUE(k.store.currentLensFileBase(base));
    std::vector<float> saved(k.store.samplingMaps.get(),
                             k.store.samplingMaps.get() + k.store.samplingMaps.size());
    // A damaged matrix element: its point is not a number in X.
    float& element = k.store.matrixElements[static_cast<std::size_t>(123) * kGridSize + 456];
    const float savedElement = element;
    element = std::numeric_limits<float>::quiet_NaN();
    for (int32_t g = 0; g < kGridSize; ++g) {
        for (int32_t j = 0; j < kGridSize; ++j) {
            const std::size_t u = static_cast<std::size_t>(g) * kGridSize + j;
            float* rowX = k.store.samplingMaps.get() + kGridPoints;
            float* rowY = k.store.samplingMaps.get() + 3 * kGridPoints;
            float* colZ = k.store.samplingMaps.get() + 4 * kGridPoints;
            float* rowZ = k.store.samplingMaps.get() + 5 * kGridPoints;
            rowX[u] = (j % 2 == 0) ? static_cast<float>(g) + 0.25f : 999.5f - static_cast<float>(g);
            rowY[u] = 990.0f - static_cast<float>(g) + 0.5f;
            rowZ[u] = (g % 97 == 0) ? 5000.0f : (j == 7 ? -3.0f : rowZ[u]);
            if (g == 500 && j == 500) rowZ[u] = std::numeric_limits<float>::quiet_NaN();
            if (g == 501) colZ[u] = std::numeric_limits<float>::infinity();
            // Coordinates with fractions so small that the four weights do
            // not add up to exactly 1.
            if (g == 3) colZ[u] = 1e-20f * static_cast<float>(j + 1);
            if (g == 4) rowZ[u] = 3e-25f * static_cast<float>(j + 1);
        }
    }
    const Case cases[] = {
        {"scrambled maps", 1, 2, 0, 0, 1, true, kWhole, 1.0f, 2},
        {"scrambled maps, one thread", 2, 1, 0, 0, 0, false, kWhole, 1.0f, 1},
        {"scrambled maps, rectangle", 0, 1, 0, 0, 1, false, {40, 200, 300, 260}, 1.0f, 2},
    };
    for (const Case& tc : cases) {
        int32_t nonFinite = 0;
        checkCase(k, tc, base.view(), false, &nonFinite);
        if (HasFatalFailure()) break;
        // The damaged point is inside the result of the first case.
        if (&tc == &cases[0]) {
            EXPECT_GE(nonFinite, 1);
        }
    }
    std::copy(saved.begin(), saved.end(), k.store.samplingMaps.get());
    element = savedElement;
}

}  // namespace
}  // namespace vx::xyztest

namespace vx::xyztest {
namespace {

// The defect list of the calibration load stands only while its defect map
// is the file it was built from: a map replaced after the load is the one
// the computation repairs with.
TEST_F(ReferenceIdentity, AReplacedDefectMapIsTheOneUsed) {
    ASSERT_TRUE(kit_->ok) << kit_->error;
    Kit& k = *kit_;
    calib::PathBuffer base;
    ASSERT_TRUE(k.store.currentLensFileBase(base));
    calib::PathBuffer path;
    calib::defectMapFileName(path, base.view());
    const std::string mapPath = path.str();
    const std::string saved = mapPath + ".saved";
    ASSERT_EQ(k.store.loadDefectList(k.store), 0);
    bool found = false;
    ASSERT_FALSE(k.store.defectList.entriesFor(base.view(), found).empty());
    ASSERT_TRUE(found);

    std::filesystem::copy_file(mapPath, saved);
    {
        std::vector<int32_t> map(kSensorPixels, 0);
        for (int32_t r = 200; r < 260; r += 3)
            map[static_cast<std::size_t>(r) * kSensorSize + 2 * r] = 1;
        const std::string next = mapPath + ".next";
        std::ofstream out(next, std::ios::binary);
        out.write(reinterpret_cast<const char*>(map.data()),
                  static_cast<std::streamsize>(map.size() * 4));
        out.close();
        std::filesystem::rename(next, mapPath);
    }
    (void)k.store.defectList.entriesFor(base.view(), found);
    EXPECT_FALSE(found);

    Settings s;
    s.levelLimit = 1.0f;
    s.calcMode = 1;
    s.calcRect = {0, 0, 979, 979};
    const Inputs in{k.store, base.view(), 1, 1, nullptr, nullptr};
    auto ref = std::make_unique<xyzref::Workspace>();
    ZeroedBuffer<sMesDataSet> want{1};
    ZeroedBuffer<sMesDataSet> got{1};
    ZeroedBuffer<int32_t> counts{k.counts.size()};
    std::copy(k.counts.get(), k.counts.get() + k.counts.size(), counts.get());
    ASSERT_EQ(xyzref::computeXYZ(in, *ref, counts.get(), want.get(), s), 0);
    std::copy(k.counts.get(), k.counts.get() + k.counts.size(), counts.get());
    ASSERT_EQ(computeXYZ(in, k.store, counts.get(), got.get(), s), 0);
    std::filesystem::rename(saved, mapPath);
    EXPECT_EQ(std::memcmp(want.get(), got.get(), sizeof(sMesDataSet)), 0);
}

}  // namespace
}  // namespace vx::xyztest
