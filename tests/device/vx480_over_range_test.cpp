// The over-range check of the device body on the simulated instrument:
// the maps of a scene with one over-range patch, the dark frame each step
// subtracts and how far it is from the X and Z exposure's own, and the
// instrument left on the Y filter with the Y exposure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "body/table_store.h"
#include "device/device_fixture.h"

namespace vx::test {
namespace {

using Lines = std::vector<std::string>;
constexpr int32_t kSide = VX_FINDER_IMAGE_SIZE;
// Counts above dark of one exposure that the computation takes as
// saturated.
constexpr int32_t kOverRange = 8000;
// A hot pixel's extra signal, a quarter of it in a finder value, is far
// above any dark signal.
constexpr int32_t kHotPixelLevel = 300;

std::string command(const char* format, int32_t v) {
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

class OverRange : public DeviceBody {
protected:
    // Connected at step index, with the dark frames of every step taken.
    void prepare(simusb::Settings sim, int32_t index) {
        sim.timeScale = 0.0;
        start(sim);
        connect();
        VXBodySettingStruct s = quickSettings();
        s.applyExposure = 1;
        s.exposureIndex = index;
        ASSERT_EQ(body->setBodySetting(s), 0);
        ASSERT_EQ(body->darkFrames.size(), 20u);
    }
    void selectStep(int32_t index) {
        VXBodySettingStruct s = body->getBodySetting();
        s.exposureIndex = index;
        ASSERT_EQ(body->setBodySetting(s), 0);
    }
    const int16_t* image(int32_t kind) { return body->getFinderDataPointer(kind); }
};

simusb::Settings blackScene() {
    simusb::Settings s = quietSettings();
    s.sceneX = s.sceneY = s.sceneZ = 0.0;
    return s;
}

TEST_F(OverRange, OnlyTheBrightPatchIsOverRange) {
    simusb::Settings sim = quietSettings();
    sim.scene = simusb::SceneKind::Patch;
    sim.patchSurround = 40.0;  // about 3,000 counts of X and Z at 1/32 s
    sim.patchLuminance = 400.0;
    prepare(sim, 11);
    ASSERT_TRUE(body->checkOverPixel(1, 1));
    // Image point (i, j) shows grid rows 2i, 2i + 1 and columns 2j, 2j + 1.
    const int32_t first = simusb::kPatchFirst / 2, last = simusb::kPatchLast / 2;
    for (const int32_t kind : {0, 2}) {
        SCOPED_TRACE(kind);
        const int16_t* map = image(kind);
        ASSERT_NE(map, nullptr);
        int outside = 0, missed = 0, flagged = 0;
        for (int32_t i = 0; i < kSide; ++i)
            for (int32_t j = 0; j < kSide; ++j) {
                const bool over = map[i * kSide + j] > kOverRange;
                flagged += over;
                // One point of give at the patch's edges.
                const bool inside =
                    i >= first - 1 && i <= last + 1 && j >= first - 1 && j <= last + 1;
                const bool core = i > first && i < last && j > first && j < last;
                if (over && !inside) ++outside;
                if (!over && core) ++missed;
            }
        EXPECT_EQ(outside, 0);
        EXPECT_EQ(missed, 0);
        EXPECT_GE(flagged, (last - first - 1) * (last - first - 1));
    }
}

// X and Z frames taken with the X/Z exposure lose the dark frame taken with
// the Y exposure of a step.  On a black scene the over-range image is that
// difference itself: the error of every step, which this prints.
TEST_F(OverRange, DarkFrameErrorOfEachStep) {
    prepare(blackScene(), 0);
    const int32_t steps = body->getBodySetting().exposureCount;
    for (int32_t index = 0; index < steps; index += kSanitizedStride) {
        SCOPED_TRACE(index);
        selectStep(index);
        ASSERT_TRUE(body->checkOverPixel(1, 1));
        for (const int32_t kind : {0, 2}) {
            // Hot pixels light up in every lit frame: they are no dark
            // signal and left out.
            const int16_t* map = image(kind);
            double sum = 0;
            int32_t largest = 0, counted = 0, hot = 0;
            for (int32_t k = 0; k < kSide * kSide; ++k) {
                if (map[k] > kHotPixelLevel) {
                    ++hot;
                    continue;
                }
                sum += map[k];
                ++counted;
                largest = std::max<int32_t>(largest, map[k]);
            }
            const double mean = sum / counted;
            std::printf("step %2d %c: dark-frame error mean %.2f, largest %d counts\n", index,
                        kind == 0 ? 'X' : 'Z', mean, largest);
            EXPECT_LE(hot, 16);
            // The two steps below the last take the next step's dark frame,
            // whose Y gain is their X/Z gain; the last step's settings are
            // the same for Y and X/Z.
            if (index >= steps - 3) {
                EXPECT_EQ(largest, 0);
            } else {
                EXPECT_LE(largest, 20);
            }
        }
    }
}

TEST_F(OverRange, DarkFrameOfEachStep) {
    prepare(blackScene(), 0);
    const int32_t steps = body->getBodySetting().exposureCount;
    const struct {
        int32_t index, dark;
    } cases[] = {{5, 5},
                 {steps - 4, steps - 4},
                 {steps - 3, steps - 2},
                 {steps - 2, steps - 1},
                 {steps - 1, steps - 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        selectStep(c.index);
        // Only the frame the step should use is bright enough to leave
        // nothing of a black frame.
        for (std::size_t k = 0; k < body->darkFrames.size(); ++k)
            std::fill_n(body->darkFrames[k].get(), VX_DARK_FRAME_VALUES,
                        static_cast<int16_t>(static_cast<int32_t>(k) == c.dark ? 32767 : 0));
        ASSERT_TRUE(body->checkOverPixel(1, 0));
        const int16_t* map = image(0);
        EXPECT_EQ(*std::max_element(map, map + kSide * kSide), 0);
    }
}

TEST_F(OverRange, WithoutADarkFrameNothingIsRead) {
    start(quietSettings());
    connect();
    VXBodySettingStruct s = quickSettings();  // takes no dark frames
    s.exposureIndex = 12;
    ASSERT_EQ(body->setBodySetting(s), 0);
    ASSERT_TRUE(body->darkFrames.empty());
    mark();
    EXPECT_FALSE(body->checkOverPixel(1, 0));
    EXPECT_FALSE(body->checkOverPixel(0, 1));
    EXPECT_TRUE(transcript().empty());
    EXPECT_EQ(image(0), nullptr);
    EXPECT_EQ(image(2), nullptr);
    // Nothing asked for needs no dark frame: back to Y only.
    EXPECT_TRUE(body->checkOverPixel(0, 0));

    // Fewer frames than the step's index.
    prepare(quietSettings(), 12);
    body->darkFrames.resize(12);
    EXPECT_FALSE(body->checkOverPixel(1, 1));
    body->darkFrames.resize(13);
    EXPECT_TRUE(body->checkOverPixel(1, 1));
}

TEST_F(OverRange, EndsOnTheYFilterWithTheYExposure) {
    prepare(quietSettings(), 11);
    const CTableStore& store = *body->tableStore;
    const Lines back{"FST,0,0", command("SSS,%07d", store.getShutterY()),
                     command("SAG,%01d", store.getGainY())};
    mark();
    ASSERT_TRUE(body->checkOverPixel(1, 1));
    Lines sent = transcript();
    sent.erase(std::unique(sent.begin(), sent.end()), sent.end());  // one status poll
    const Lines xz{command("SSS,%07d", store.getShutterXZ()),
                   command("SAG,%01d", store.getGainXZ()), "MVF", "GMS"};
    Lines want{"FST,0,1"};
    want.insert(want.end(), xz.begin(), xz.end());
    want.push_back("FST,0,2");
    want.insert(want.end(), xz.begin(), xz.end());
    want.insert(want.end(), back.begin(), back.end());
    EXPECT_EQ(sent, want);

    // The images are made once and refilled.
    const int16_t* x = image(0);
    const int16_t* z = image(2);
    ASSERT_TRUE(body->checkOverPixel(1, 1));
    EXPECT_EQ(image(0), x);
    EXPECT_EQ(image(2), z);

    // A failure part-way still leaves the instrument on Y.
    for (const char* f : {"MVF:fail@2", "GetMesDataShort:fail@1", "SAG:status=3@1"}) {
        SCOPED_TRACE(f);
        faults(f);
        mark();
        EXPECT_FALSE(body->checkOverPixel(1, 1));
        sent = transcript();
        ASSERT_GE(sent.size(), 3u);
        EXPECT_EQ(Lines(sent.end() - 3, sent.end()), back);
    }
}

}  // namespace
}  // namespace vx::test
