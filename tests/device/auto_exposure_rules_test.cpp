// The rules of the auto exposure against a scripted source of peaks: which
// step comes next, when the search ends, and what it tells the host and
// the instrument on the way.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <vector>

#include "device/auto_exposure_search.h"

namespace vx::autoexposure {
namespace {

// A table of 20 steps, indices 0 to 19.
constexpr int32_t kSteps = 20;

TEST(AutoExposureRules, NextStepFromThePeaks) {
    struct Case {
        Peaks peaks;
        int32_t index;
        Verdict verdict;
        int32_t next;
    };
    // These cases show how the next step is chosen from the largest of the three peaks. A peak
    // below 219 jumps five steps. A peak of 219 or more steps up by the number of doublings needed
    // to pass 3500. Above 10000 the index is halved. Above 7800 it steps down one. Every move is
    // capped at the last step, and a move below step 0 gives TooBright.
    const Case cases[] = {
        {{3000, 500, 100}, 5, Verdict::Done, 5},
        {{100, 100, 100}, 5, Verdict::Continue, 10},        // coarse step
        {{100, 100, 100}, 17, Verdict::Continue, 19},       // capped at the last step
        {{100, 100, 100}, 19, Verdict::Done, 19},           // the table ends
        {{300, 0, 0}, 5, Verdict::Continue, 9},             // 300 x 16 = 4800 > 3500
        {{0, 0, 219}, 5, Verdict::Continue, 9},             // 219 x 16 = 3504
        {{0, 218, 0}, 5, Verdict::Continue, 10},            // below the low limit
        {{1000, 1751, 900}, 5, Verdict::Continue, 6},       // the largest: 1751 x 2 = 3502
        {{1750, 1000, 900}, 5, Verdict::Continue, 7},       // 1750 x 2 = 3500 is not above
        {{300, 0, 0}, 17, Verdict::Continue, 19},           // doublings capped at the last step
        {{11000, 0, 0}, 7, Verdict::Continue, 3},           // halved
        {{0, 11000, 0}, 1, Verdict::Continue, 0},           // halved, not below 0
        {{0, 0, 11000}, 0, Verdict::TooBright, 0},          // too bright at the first step
        {{8000, 0, 0}, 1, Verdict::Continue, 0},            // one down
        {{8000, 0, 0}, 0, Verdict::TooBright, 0},           // one down from 0 is too bright
        {{10000, 0, 0}, 4, Verdict::Continue, 3},           // 10000 is not above the hard limit
        {{7800, 0, 0}, 3, Verdict::Done, 3},                // 7800 is not above the soft limit
        {{2400, 0, 0}, 19, Verdict::Done, 19},              // the band before the table end
        {{16383, 16383, 16383}, 10, Verdict::Continue, 5},  // saturated
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.peaks.y << "/" << c.peaks.x << "/" << c.peaks.z << " at " << c.index);
        const Decision d = decide(c.peaks, c.index, kSteps);
        EXPECT_EQ(d.verdict, c.verdict);
        EXPECT_EQ(d.index, c.next);
    }
}

TEST(AutoExposureRules, DoublingsAreCounted) {
    // 300 doubles to 600, 1200, 2400 and then 4800, the first value above 3500: four doublings. 1
    // needs 2^12 = 4096: twelve.
    EXPECT_EQ(doublingsAboveTarget(300), 4);
    EXPECT_EQ(doublingsAboveTarget(1751), 1);
    EXPECT_EQ(doublingsAboveTarget(1750), 2);
    EXPECT_EQ(doublingsAboveTarget(1), 12);
    // Zero and negative peaks never pass 3500, so they get kDoublingCap instead of looping.
    EXPECT_EQ(doublingsAboveTarget(0), kDoublingCap);
    EXPECT_EQ(doublingsAboveTarget(-5), kDoublingCap);
}

TEST(AutoExposureRules, CopiedPeaksAreLoweredByOne) {
    const Peaks measured{5000, 5000, 5000};
    // With the second argument 0 the peaks are returned unchanged. With 1, the two values not
    // belonging to the filter index are each lowered by one.
    EXPECT_EQ(lowerCopiedPeaks(measured, 0, 1), measured);
    EXPECT_EQ(lowerCopiedPeaks(measured, 1, 1), (Peaks{4999, 5000, 4999}));
    EXPECT_EQ(lowerCopiedPeaks(measured, 1, 2), (Peaks{4999, 4999, 5000}));
    EXPECT_EQ(lowerCopiedPeaks(measured, 1, 0), (Peaks{5000, 4999, 4999}));
    // An index outside 1 and 2 behaves like 0: the first value is kept.
    EXPECT_EQ(lowerCopiedPeaks(measured, 1, 7), (Peaks{5000, 4999, 4999}));
}

// A probe whose peaks depend on the step applied last, and that records
// what the search asked of it.
class ScriptedProbe : public ExposureProbe {
public:
    // peaksAt_ maps the step applied last to the peaks its measurement returns.
    explicit ScriptedProbe(std::function<Peaks(int32_t)> peaksAt) : peaksAt_(std::move(peaksAt)) {}

    void announce(int32_t index) override { announced.push_back(index); }
    // Becomes true once the number of announcements reaches cancelAtAnnounce. The default 0 never
    // cancels.
    bool cancelled() override {
        return cancelAtAnnounce > 0 && static_cast<int32_t>(announced.size()) >= cancelAtAnnounce;
    }
    // Records the step and forces averaging to 1. The failApplyAt-th call, counted from 1, returns
    // applyFailure; 0 never fails.
    int32_t apply(int32_t index) override {
        applied.push_back(index);
        current = index;
        averaging = 1;
        return static_cast<int32_t>(applied.size()) == failApplyAt ? applyFailure : 0;
    }
    // The failMeasureAt-th call returns measureFailure without writing peaks.
    int32_t measure(Peaks& peaks) override {
        ++measured;
        if (measured == failMeasureAt) return measureFailure;
        peaks = peaksAt_(current);
        return 0;
    }
    // Puts averaging back to the real count, so the tests can check that every search ends with it
    // restored.
    int32_t finish() override {
        ++finishes;
        averaging = kRealAveraging;
        return finishResult;
    }

    static constexpr int32_t kRealAveraging = 4;
    std::vector<int32_t> announced, applied;
    // current stays -1 until the first apply.
    int32_t current = -1, measured = 0, finishes = 0, averaging = kRealAveraging;
    int32_t cancelAtAnnounce = 0, failApplyAt = 0, applyFailure = 0;
    int32_t failMeasureAt = 0, measureFailure = 0, finishResult = 0;

private:
    std::function<Peaks(int32_t)> peaksAt_;
};

// Bound with a placeholder, it gives one fixed scene whatever the step.
Peaks constant(Peaks p, int32_t) { return p; }

TEST(AutoExposureRules, SearchesOverScriptedScenes) {
    using Source = std::function<Peaks(int32_t)>;
    struct Case {
        const char* name;
        Source source;
        // yOnly and filterIndex are passed to search as its last two arguments; the single-filter
        // case sets both to 1.
        int32_t start, yOnly, filterIndex;
        int32_t status, index, passes;
        std::vector<int32_t> announced;
    };
    using std::placeholders::_1;
    const Case cases[] = {
        {"in the band at once",
         std::bind(constant, Peaks{3000, 500, 100}, _1),
         5,
         0,
         0,
         0,
         5,
         1,
         {5}},
        {"dark: coarse steps to the table end",
         std::bind(constant, Peaks{100, 100, 100}, _1),
         5,
         0,
         0,
         0,
         19,
         4,
         {5, 10, 15, 19}},
        {"300 goes up by 4",
         [](int32_t i) {
             // 300 needs four doublings, so step 5 moves to 9, where 4800 ends the search.
             return i == 9 ? Peaks{4800, 0, 0} : Peaks{300, 0, 0};
         },
         5,
         0,
         0,
         0,
         9,
         2,
         {5, 9}},
        {"11000 at 7 halves to 3",
         [](int32_t i) {
             // 11000 halves step 7 to 3, where 3000 ends the search.
             return i == 3 ? Peaks{0, 3000, 0} : Peaks{11000, 0, 0};
         },
         7,
         0,
         0,
         0,
         3,
         2,
         {7, 3}},
        {"11000 at 0 is too bright",
         std::bind(constant, Peaks{11000, 0, 0}, _1),
         0,
         0,
         0,
         kAeTooBright,
         0,
         1,
         {0}},
        {"8000 at 1 goes to 0",
         [](int32_t i) {
             // 8000 moves step 1 down one to 0, where 4000 ends the search.
             return i == 0 ? Peaks{4000, 0, 0} : Peaks{8000, 0, 0};
         },
         1,
         0,
         0,
         0,
         0,
         2,
         {1, 0}},
        {"the last step is not a start",
         std::bind(constant, Peaks{0, 0, 3000}, _1),
         19,
         0,
         0,
         0,
         18,
         1,
         {18}},
        {"single filter X: the copies count one less",
         std::bind(constant, Peaks{5000, 5000, 5000}, _1),
         6,
         1,
         1,
         0,
         6,
         1,
         {6}},
        // Too bright above 9, too dark below: the index swings for ever.
        {"oscillating",
         [](int32_t i) {
             // 50 needs seven doublings (50 x 128 = 6400), so step 5 moves to 12. 9000 then steps
             // down one at a time to 9, where 50 sends it back up to 16, and so on until the pass
             // limit.
             return i >= 10 ? Peaks{9000, 0, 0} : Peaks{50, 0, 0};
         },
         5,
         0,
         0,
         kAeNoSuitableStep,
         9,
         kSteps,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedProbe probe(c.source);
        const Outcome o = search(probe, c.start, kSteps, c.yOnly, c.filterIndex);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.index, c.index);
        EXPECT_EQ(o.passes, c.passes);
        // The oscillating case leaves announced empty, so its announcements are not compared.
        if (!c.announced.empty()) {
            EXPECT_EQ(probe.announced, c.announced);
        }
        // Every step announced is applied, and the search ends with the
        // real averaging count sent once, whatever its result.
        EXPECT_EQ(probe.applied, probe.announced);
        EXPECT_EQ(probe.finishes, 1);
        EXPECT_EQ(probe.averaging, ScriptedProbe::kRealAveraging);
    }
}

TEST(AutoExposureRules, SingleFilterPeaksAsCounted) {
    ScriptedProbe probe(std::bind(constant, Peaks{5000, 5000, 5000}, std::placeholders::_1));
    // One probe serves all three searches. counted reports the lowered copies, matching the cases
    // of lowerCopiedPeaks.
    EXPECT_EQ(search(probe, 3, kSteps, 1, 1).counted, (Peaks{4999, 5000, 4999}));
    EXPECT_EQ(search(probe, 3, kSteps, 1, 2).counted, (Peaks{4999, 4999, 5000}));
    EXPECT_EQ(search(probe, 3, kSteps, 1, 0).counted, (Peaks{5000, 4999, 4999}));
}

TEST(AutoExposureRules, OscillationEndsAfterAsManyPassesAsSteps) {
    for (const int32_t steps : {1, 2, 7, 20, 40}) {
        SCOPED_TRACE(steps);
        int32_t measured = 0;
        ScriptedProbe probe([&measured](int32_t) {
            // The peaks alternate 100 and 9000 by measurement count, whatever the step, so the
            // search cannot settle.
            return ++measured % 2 == 0 ? Peaks{9000, 0, 0} : Peaks{100, 0, 0};
        });
        const Outcome o = search(probe, 1, steps, 0, 0);
        // Whatever the table size, the search makes at most one pass per step, and giving up takes
        // exactly that many passes.
        EXPECT_LE(o.passes, steps);
        if (o.status == kAeNoSuitableStep) {
            EXPECT_EQ(o.passes, steps);
        }
        EXPECT_GE(o.index, 0);
        EXPECT_LT(o.index, steps);
    }
}

TEST(AutoExposureRules, CancelAndFailuresStopTheSearch) {
    struct Case {
        const char* name;
        int32_t cancelAt, failApplyAt, failMeasureAt;
        int32_t status, passes, finishes;
    };
    const Case cases[] = {
        // Cancelled before the first step is set: nothing to put back.
        {"cancel before the first step", 1, 0, 0, VX_ERR_CANCELLED, 0, 0},
        {"cancel after the second pass", 3, 0, 0, VX_ERR_CANCELLED, 2, 1},
        {"the first step refused", 0, 1, 0, -7, 0, 1},
        {"a later step refused", 0, 3, 0, -7, 2, 1},
        {"a measurement fails", 0, 0, 2, -9, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Peaks of 10 stay far too dark, so the search keeps stepping and reaches the cancel or
        // failure.
        ScriptedProbe probe(std::bind(constant, Peaks{10, 10, 10}, std::placeholders::_1));
        probe.cancelAtAnnounce = c.cancelAt;
        probe.failApplyAt = c.failApplyAt;
        probe.applyFailure = -7;
        probe.failMeasureAt = c.failMeasureAt;
        probe.measureFailure = -9;
        probe.finishResult = -123;  // the status that ended the search is kept
        const Outcome o = search(probe, 0, kSteps, 0, 0);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.passes, c.passes);
        EXPECT_EQ(probe.finishes, c.finishes);
        // Averaging is back to 4 even when no step was applied, since apply is the only thing that
        // lowers it.
        EXPECT_EQ(probe.averaging, ScriptedProbe::kRealAveraging);
    }
}

TEST(AutoExposureRules, TheResultOfTheFinalTransferIsTheResult) {
    ScriptedProbe probe(std::bind(constant, Peaks{3000, 0, 0}, std::placeholders::_1));
    // 3000 ends the search at step 4 with no error, so the final transfer's result becomes the
    // status.
    probe.finishResult = -35001;
    EXPECT_EQ(search(probe, 4, kSteps, 0, 0).status, -35001);
}

TEST(AutoExposureRules, AnalysisAreaInSensorPixels) {
    struct Case {
        int32_t resolution, startX, endX, startY, endY;
        VXRect want;  // left, top, right, bottom
    };
    // The X fields map to rows (top and bottom), the Y fields to columns. At resolution 1
    // coordinates are taken as they are. At resolution 0 a start is doubled and an end becomes 2e
    // + 1, e.g. 20 gives 41. At resolution 2 a start is multiplied by five and an end becomes 5e +
    // 4, e.g. 40 gives 204.
    const Case cases[] = {
        {1, 10, 20, 30, 40, {30, 10, 40, 20}},  // first coordinate: rows
        {0, 10, 20, 30, 40, {60, 20, 81, 41}},
        {2, 10, 20, 30, 40, {150, 50, 204, 104}},
        {1, 0, 979, 0, 979, {0, 0, 979, 979}},
        {0, 0, 979, 0, 979, {0, 0, 999, 999}},  // kept within the sensor
        {2, 0, 195, 0, 195, {0, 0, 979, 979}},
        {2, 0, 999, 0, 999, {0, 0, 999, 999}},
        {0, INT_MIN, INT_MAX, INT_MIN, INT_MAX, {0, 0, 999, 999}},
        {2, INT_MAX, INT_MIN, INT_MAX, INT_MIN, {999, 999, 0, 0}},
    };
    for (const Case& c : cases) {
        VXBodySettingStruct s{};
        s.resolutionIndex = c.resolution;
        s.areaStartX = c.startX;
        s.areaEndX = c.endX;
        s.areaStartY = c.startY;
        s.areaEndY = c.endY;
        const VXRect r = analysisArea(s);
        EXPECT_EQ(r.left, c.want.left);
        EXPECT_EQ(r.top, c.want.top);
        EXPECT_EQ(r.right, c.want.right);
        EXPECT_EQ(r.bottom, c.want.bottom);
    }
}

}  // namespace
}  // namespace vx::autoexposure
