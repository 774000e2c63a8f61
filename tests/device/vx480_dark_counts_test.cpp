// The dark counts of the device body on the simulated instrument: one dark
// finder frame per exposure step, as the instrument's model says they
// look, the wheel recovery, and a failure part-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "body/body_messages.h"
#include "body/table_store.h"
#include "device/device_fixture.h"
#include "instrument_model.h"

namespace vx::test {
namespace {

using Lines = std::vector<std::string>;

struct Step {
    int32_t shutter, gain;
};

// Twelve steps without ND filter: four shutter times at each gain.
std::vector<Step> twelveSteps() {
    std::vector<Step> steps;
    for (const int32_t gain : {0, 1, 2})
        for (const int32_t shutter : {1000, 62500, 250000, 1000000})
            steps.push_back({shutter, gain});
    return steps;
}

std::string exposureTableText(const std::vector<Step>& steps) {
    std::string text;
    for (const Step& s : steps) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "step %d us gain %d,%d,1.0,%d,_LG%d,%d,1.0,%d,_LG%d,0,_ND0,_ND100\n",
                      s.shutter, s.gain, s.shutter, s.gain, s.gain, s.shutter, s.gain, s.gain);
        text += line;
    }
    return text;
}

std::string command(const char* format, int32_t v) {
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

class DarkCounts : public DeviceBody {
protected:
    void prepare(const simusb::Settings& sim) {
        start(sim);
        ASSERT_EQ(body->tableStore->readExposureText(exposureTableText(steps)), 1);
        connect();
        record = quickSettings();
        // The body's window for the messages; no dark frames yet.
        ASSERT_EQ(body->setBodySetting(record), 0);
        record.shutterSpeed = 4321;
        record.ndFilter = 3;
        record.gain = 1;
        log.clear();
    }
    void expectRecordAsGiven() {
        EXPECT_EQ(record.shutterSpeed, 4321);
        EXPECT_EQ(record.ndFilter, 3);
        EXPECT_EQ(record.gain, 1);
    }
    std::vector<int32_t> parametersOf(int32_t code) {
        std::vector<int32_t> out;
        for (const auto& m : log.messages())
            if (m.wParam == code) out.push_back(m.lParam);
        return out;
    }

    std::vector<Step> steps = twelveSteps();
    VXBodySettingStruct record{};
};

TEST_F(DarkCounts, OneFrameForEachStepAsTheModelHasIt) {
    for (const float temperature : {305.0f, 345.0f}) {
        SCOPED_TRACE(temperature);
        simusb::Settings sim = quietSettings();
        sim.temperature = temperature;
        prepare(sim);
        mark();
        ASSERT_TRUE(body->InitalizeDarkCount(record));
        expectRecordAsGiven();
        const Lines sent = transcript();

        EXPECT_EQ(parametersOf(BM_DARK_BEGIN), (std::vector<int32_t>{0}));
        EXPECT_EQ(parametersOf(BM_DARK_STEP),
                  (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
        EXPECT_EQ(parametersOf(BM_DARK_DONE), (std::vector<int32_t>{12}));
        ASSERT_EQ(body->darkFrames.size(), 12u);

        // Each step is sent with its Y values, then taken on the dark
        // position; the remembered values go back and the wheel ends on Y.
        std::vector<std::string> shutters;
        for (const std::string& l : sent)
            if (l.rfind("SSS", 0) == 0) shutters.push_back(l);
        ASSERT_EQ(shutters.size(), 13u);
        for (std::size_t i = 0; i < steps.size(); ++i)
            EXPECT_EQ(shutters[i], command("SSS,%07d", steps[i].shutter));
        EXPECT_EQ(shutters.back(), command("SSS,%07d", 4321));
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "FST,0,4"), 12);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "MVF"), 12);
        EXPECT_EQ(sent.back(), "FST,0,0");

        // The frames are the simulated sensor's dark counts at each step's
        // shutter time, gain and the sensor's temperature, 2 x 2 pixels a
        // value.
        sim::ModelParameters p;
        p.seed = sim::kDefaultKitSeed;
        const sim::InstrumentModel model(p);
        for (std::size_t i = 0; i < steps.size(); i += kSanitizedStride) {
            const int16_t* frame = body->darkFrames[i].get();
            int mismatches = 0;
            for (int32_t r = 0; r < 500; r += 7)
                for (int32_t c = 0; c < 500; c += 3) {
                    int32_t sum = 0;
                    for (int32_t dr = 0; dr < 2; ++dr)
                        for (int32_t dc = 0; dc < 2; ++dc)
                            sum += model.darkCounts(2 * r + dr, 2 * c + dc, steps[i].shutter,
                                                    steps[i].gain, temperature);
                    if (frame[r * 500 + c] != sum / 4) ++mismatches;
                }
            EXPECT_EQ(mismatches, 0) << "step " << i;
        }
    }
    // A longer shutter time, a higher gain and a warmer sensor read more
    // dark signal (the frames of the last run, at 345).
    auto mean = [this](std::size_t i) {
        const int16_t* f = body->darkFrames[i].get();
        double sum = 0;
        for (int32_t k = 0; k < VX_DARK_FRAME_VALUES; ++k) sum += f[k];
        return sum / VX_DARK_FRAME_VALUES;
    };
    EXPECT_LT(mean(0), mean(3));
    EXPECT_LT(mean(3), mean(7));
    EXPECT_LT(mean(7), mean(11));
}

TEST_F(DarkCounts, TheDarkPositionIsRecoveredOnce) {
    prepare(quietSettings());
    // The second wheel move of the first step is the move to the dark
    // position (the first one sets the ND wheel).
    faults("FST:fail@2");
    mark();
    ASSERT_TRUE(body->InitalizeDarkCount(record));
    EXPECT_EQ(body->darkFrames.size(), 12u);
    const Lines sent = transcript();
    const auto failed = std::find(sent.begin(), sent.end(), "FST,0,4");
    ASSERT_NE(failed, sent.end());
    EXPECT_EQ(std::vector<std::string>(failed, failed + 4),
              (Lines{"FST,0,4", "FIN,0", "FIN,1", "FST,0,4"}));
}

TEST_F(DarkCounts, AFailurePartWayKeepsTheFramesTakenAndTheRecord) {
    struct Case {
        const char* faults;
        std::size_t frames;
    };
    const Case cases[] = {
        {"MVF:fail@5", 4},
        {"GetMesDataShort:fail@3", 2},
        {"GMS:status=6@8", 7},
        {"FST:fail@2;FST:fail@3", 0},  // the dark position twice out of reach
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        prepare(quietSettings());
        faults(c.faults);
        EXPECT_FALSE(body->InitalizeDarkCount(record));
        expectRecordAsGiven();
        EXPECT_EQ(body->darkFrames.size(), c.frames);
        EXPECT_EQ(parametersOf(BM_DARK_STEP).size(), c.frames);
        EXPECT_TRUE(parametersOf(BM_DARK_DONE).empty());
    }
}

TEST_F(DarkCounts, NotConnectedTakesNothing) {
    start(quietSettings());
    record = quickSettings();
    record.shutterSpeed = 4321;
    record.ndFilter = 3;
    record.gain = 1;
    EXPECT_FALSE(body->InitalizeDarkCount(record));
    expectRecordAsGiven();
    EXPECT_TRUE(body->darkFrames.empty());
}

}  // namespace
}  // namespace vx::test
