// A body whose instrument operations follow a script: statuses, waits and a
// record of the calls, for driving the worker threads in tests.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "body/table_store.h"
#include "support/calib_fixture.h"
#include "vxbody/vxbody.hpp"

namespace vxtest {

class ScriptedBody : public CVXBody {
public:
    ScriptedBody() {
        // Pretend an instrument is connected, with a small calibration folder
        // for the default settings, so that the calibration load succeeds.
        tableStore->serialNo = 1;
        // The calibration data is built for both the store's exposure index and the settings'
        // exposure index, so the default calibration load finds its files.
        tableStore->calibFolder = vxtest::sharedMeasurementCalibration(
            *tableStore, {tableStore->exposureIndex, settings.exposureIndex});
    }
    // Derived members such as the script atomics are destroyed before CVXBody's destructor runs,
    // so the threads that call these overrides must be stopped here first.
    ~ScriptedBody() override { stopAllThreads(); }

    // ---- the script (set before the operation starts) ----
    std::atomic<int32_t> temperatureStatus{0};
    std::atomic<int32_t> autoExposureStatus{0};
    // This field is plain rather than atomic because it must be set before the operation starts.
    // Filters index it directly, so a filter number must stay below VX_FILTER_POSITIONS.
    int32_t filterStatus[VX_FILTER_POSITIONS] = {0, 0, 0, 0, 0};
    std::atomic<int32_t> filterTimeMs{0};
    std::atomic<int32_t> cancelDuringFilter{-1};
    std::atomic<int32_t> filterMoveStatus{0};
    std::atomic<int32_t> filterInitStatus{0};
    std::atomic<int32_t> finderFrameMs{2};
    std::atomic<int32_t> zeroCalStepMs{5};
    void failCalibrationLoad() { tableStore->calibFolder = "/nonexistent-vxbody-calibration/"; }

    // ---- what happened ----
    std::vector<std::string> calls() const {
        // The threads record calls while a test reads them, so the list is copied out under the
        // same mutex that record takes.
        std::lock_guard<std::mutex> lock(callsMutex);
        return calls_;
    }
    std::atomic<int32_t> filterMoves{0};
    std::atomic<int32_t> finderFrames{0};
    std::atomic<int32_t> zeroCalRuns{0};
    std::atomic<int32_t> zeroCalActive{0};
    std::atomic<int32_t> zeroCalOverlap{0};

    // ---- scripted slots ----
    int32_t VXGetVXTemp() override { return temperatureStatus.load(); }
    int32_t chkAutoExposure(int32_t, int32_t) override {
        record("chkAutoExposure");
        return autoExposureStatus.load();
    }
    int32_t doOneFilterMeasure(int32_t filter, int32_t) override {
        record("filter" + std::to_string(filter));
        // The cancel is set before the wait, so the wait ends early and the filter returns its
        // scripted status anyway.
        if (cancelDuringFilter.load() == filter) setUserCancel();
        waitUnlessCancelled(std::chrono::milliseconds(filterTimeMs.load()));
        return filterStatus[filter];
    }
    int32_t setXYZFilter(int32_t) override {
        filterMoves.fetch_add(1);
        return filterMoveStatus.load();
    }
    int32_t doFilterInitialize() override { return filterInitStatus.load(); }
    int32_t getFinderData() override {
        finderFrames.fetch_add(1);
        waitUnlessCancelled(std::chrono::milliseconds(finderFrameMs.load()));
        return 0;
    }
    int32_t doZeroCalibrationMeasureFunction() override {
        zeroCalRuns.fetch_add(1);
        // fetch_add returns the previous count, so any value other than zero means another run was
        // still inside this function.
        if (zeroCalActive.fetch_add(1) != 0) zeroCalOverlap.store(1);
        int32_t k = 0;
        // The loop posts progress 1, 2, 3 and so on until waitUnlessCancelled returns true, and
        // then always ends with 26 carrying VX_ERR_CANCELLED, even for a run that was cancelled
        // normally.
        while (!waitUnlessCancelled(std::chrono::milliseconds(zeroCalStepMs.load())))
            postMessageThreadToParent(VX_BM_ZERO_PROGRESS, ++k);
        postMessageThreadToParent(VX_BM_ZERO_FAILED, VX_ERR_CANCELLED);
        zeroCalActive.fetch_sub(1);
        return 0;
    }

private:
    void record(std::string call) {
        std::lock_guard<std::mutex> lock(callsMutex);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex callsMutex;
    std::vector<std::string> calls_;
};

}  // namespace vxtest
