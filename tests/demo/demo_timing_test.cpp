// The demo's time scale from its environment variable.
#include "body/demo_timing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/notify.h"

namespace {

TEST(DemoTimeScale, OnlyAWholeFiniteNumberInRangeIsTaken) {
    struct Case {
        const char* text;
        double scale;     // when taken
        const char* why;  // empty when taken
    };
    const Case cases[] = {
        {"0.01", 0.01, ""},
        {"0", 0.0, ""},
        {"10", 10.0, ""},
        {"1e-3", 0.001, ""},
        {"", 0, "is not a number"},
        {"fast", 0, "is not a number"},
        {"0.5x", 0, "is not a number"},
        {" 0.5", 0, "is not a number"},
        {"0.5 ", 0, "is not a number"},
        {"nan", 0, "is not a finite number"},
        {"inf", 0, "is not a finite number"},
        {"-0.5", 0, "is outside 0 to 10"},
        {"10.5", 0, "is outside 0 to 10"},
        {"1e9", 0, "is outside 0 to 10"},
    };
    for (const Case& c : cases) {
        // Preset to "stale", so a taken value must clear why to empty and a refused value must
        // overwrite it.
        std::string why = "stale";
        // "0" and "10" are taken, so both limits are inclusive. Any leading or trailing character,
        // even a space, makes the text not a number.
        const auto scale = vx::parseDemoTimeScale(c.text, why);
        EXPECT_EQ(why, c.why) << c.text;
        EXPECT_EQ(scale.has_value(), std::string(c.why).empty()) << c.text;
        if (scale) EXPECT_DOUBLE_EQ(*scale, c.scale) << c.text;
    }
}

TEST(DemoTimeScale, ARefusedValueIsToldOnceAndTheDemoKeepsItsSpeed) {
    std::vector<std::string> told;
    vx::setNotifyHandler(
        [](void* context, const char* text) {
            static_cast<std::vector<std::string>*>(context)->push_back(text);
        },
        &told);
    // The variable is saved here and restored below, so later tests see it unchanged.
    const char* previous = std::getenv("VX_DEMO_TIME_SCALE");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("VX_DEMO_TIME_SCALE", "1e9", 1);
    // 1e9 is refused, so the scale falls back to 1 and demoDelay returns its argument unchanged.
    EXPECT_EQ(vx::demoTimeScale(), 1.0);
    EXPECT_EQ(vx::demoDelay(std::chrono::milliseconds(300)), std::chrono::milliseconds(300));
    setenv("VX_DEMO_TIME_SCALE", "0.5", 1);
    EXPECT_EQ(vx::demoTimeScale(), 0.5);
    // The variable is restored and the handler cleared before the ASSERT below, because a failed
    // ASSERT returns from the test and would skip them.
    if (previous != nullptr)
        setenv("VX_DEMO_TIME_SCALE", saved.c_str(), 1);
    else
        unsetenv("VX_DEMO_TIME_SCALE");
    vx::setNotifyHandler(nullptr, nullptr);
    // "0.5" is taken silently, so only the refusal of "1e9" was reported.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(
        told[0],
        "VX_DEMO_TIME_SCALE=\"1e9\" is outside 0 to 10 and is ignored: the demo runs at its normal "
        "speed (scale 1)");
}

}  // namespace
