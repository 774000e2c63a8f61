// The worker threads of a body: measurement (setup and filter threads),
// finder and zero calibration, and the operations that start and stop them.
#include <new>
#include <span>
#include <stdexcept>
#include <system_error>

#include "body/body_messages.h"
#include "body/table_store.h"
#include "calib/mapped_file.h"
#include "platform/auto_reset_event.h"
#include "platform/message_window.h"
#include "platform/worker_thread.h"
#include "vxbody/vxbody.hpp"

using vx::WorkerThread;

namespace {

bool isAutoExposureStop(int32_t r) {
    return r == vx::kAeFailed || r == vx::kAeTooBright || r == vx::kAeNoSuitableStep;
}

}  // namespace

// ---- starting and joining -----------------------------------------------

bool CVXBody::launchThread(std::atomic<WorkerThread*>& member, std::shared_ptr<WorkerThread>& owner,
                           void (*proc)(CVXBody*)) {
    std::vector<std::shared_ptr<WorkerThread>> ended;
    {
        std::lock_guard<std::mutex> lock(threadOwnersMutex);
        if (owner) retiredThreads.push_back(std::move(owner));
        // Threads that have ended are joined now; the others wait for
        // stopAllThreads.
        for (auto it = retiredThreads.begin(); it != retiredThreads.end();) {
            if ((*it)->finished()) {
                ended.push_back(std::move(*it));
                it = retiredThreads.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& t : ended) t->join();

    // The thread waits at its gate until its member is set, so that the
    // member it clears at its end is never set again afterwards.
    auto gate = std::make_shared<vx::AutoResetEvent>();
    std::shared_ptr<WorkerThread> thread;
    try {
        thread = WorkerThread::start([this, gate, proc] {
            gate->wait();
            proc(this);
        });
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    member.store(thread.get());
    {
        std::lock_guard<std::mutex> lock(threadOwnersMutex);
        owner = thread;
    }
    gate->set();
    return true;
}

void CVXBody::joinThread(std::shared_ptr<WorkerThread>& owner) {
    std::shared_ptr<WorkerThread> thread;
    {
        std::lock_guard<std::mutex> lock(threadOwnersMutex);
        thread = owner;
    }
    if (thread) thread->join();
}

void CVXBody::stopAllThreads() {
    raiseCancel();
    if (sendGroup) sendGroup->release();
    std::vector<std::shared_ptr<WorkerThread>> all;
    {
        std::lock_guard<std::mutex> lock(threadOwnersMutex);
        for (auto* owner : {&setupOwner, &filterOwner, &finderOwner, &zeroCalOwner})
            if (*owner) all.push_back(*owner);
        for (auto& t : retiredThreads) all.push_back(t);
    }
    for (auto& t : all) t->join();
    std::lock_guard<std::mutex> lock(threadOwnersMutex);
    setupOwner.reset();
    filterOwner.reset();
    finderOwner.reset();
    zeroCalOwner.reset();
    retiredThreads.clear();
    setupThread.store(nullptr);
    filterThread.store(nullptr);
    finderThread.store(nullptr);
    zeroCalThread.store(nullptr);
}

// ---- measurement ----------------------------------------------------------

void CVXBody::postMeasureEnd(int32_t wParam, int32_t lParam) {
    if (wParam == vx::BM_MEASURE_ERROR) {
        // Runs on the thread that failed: a calibration file it refused is
        // still noted there.
        std::string text = "measurement failed with status " + std::to_string(lParam);
        if (lParam == VX_ERR_CALIB_FILE && !vx::lastFileProblem().empty())
            text += ": " + vx::lastFileProblem();
        setLastErrorText(std::move(text));
    }
    measureActive.store(false);
    postMessageThreadToParent(wParam, lParam);
}

int32_t CVXBody::doMeasure() {
    // A measurement whose final message has not been posted still uses the
    // buffers and both events.
    if (measureActive.load()) return VX_ERR_BUSY;
    if (finderThread.load() != nullptr) endVXThread();
    // The previous measurement has posted its final message; its threads
    // send nothing more, so waiting for their end cannot block on the host.
    // A setup thread may still be loading the calibration (after a cancel),
    // so this comes before the temperature read changes what it reads.
    joinThread(setupOwner);
    joinThread(filterOwner);
    userCancel.store(0);
    errorHappen.store(0);
    testFramePlanes.store(0);
    nonFinitePoints.store(0);
    setLastErrorText({});
    const int32_t r = VXGetVXTemp();
    if (r != 0) return r;
    // Each measurement starts with both events clear, so a filter thread
    // never takes a signal given for an earlier measurement.
    filterStartEvent->reset();
    calibReadyEvent->reset();

    measureActive.store(true);
    measureThreadsRunning.fetch_add(1);
    if (!launchThread(setupThread, setupOwner, &CVXBody::measureSetupThreadProc)) {
        measureThreadsRunning.fetch_sub(1);
        measureActive.store(false);
        return VX_ERR_RESOURCES;
    }
    measureThreadsRunning.fetch_add(1);
    if (!launchThread(filterThread, filterOwner, &CVXBody::measureFilterThreadProc)) {
        measureThreadsRunning.fetch_sub(1);
        // The setup thread sees the cancel and ends with message 8.
        raiseCancel();
        return VX_ERR_RESOURCES;
    }
    return 0;
}

CVXBody::MeasureThreadExit::~MeasureThreadExit() {
    {
        std::lock_guard<std::mutex> lock(body.measureEndMutex);
        body.measureThreadsRunning.fetch_sub(1);
    }
    body.measureEndChanged.notify_all();
}

bool CVXBody::waitForMeasurementThreads(std::chrono::milliseconds limit) {
    if (measureActive.load()) return false;
    std::unique_lock<std::mutex> lock(measureEndMutex);
    return measureEndChanged.wait_for(
        lock, limit, [this] { return !measureActive.load() && measureThreadsRunning.load() == 0; });
}

void CVXBody::measureSetupThreadProc(CVXBody* body) {
    CVXBody& b = *body;
    const MeasureThreadExit exit{b};
    vx::clearFileProblem();
    auto abandon = [&b](int32_t wParam, int32_t lParam) {
        b.setupThread.store(nullptr);
        b.postMeasureEnd(wParam, lParam);
        b.filterStartEvent->set();
        b.calibReadyEvent->set();
    };

    if (b.settings.autoExposure != 0) {
        const int32_t r = b.chkAutoExposure(b.settings.yOnlyMode, b.settings.filterIndex);
        if (r != 0 && !isAutoExposureStop(r)) {
            b.errorHappen.store(1);
            if (b.userCancel.load() != 0)
                abandon(vx::BM_MEASURE_CANCELLED, 0);
            else
                abandon(vx::BM_MEASURE_ERROR, r);
            return;
        }
        b.sendMessageThreadToParent(vx::BM_AE_DONE, 0);
        if (isAutoExposureStop(r)) {
            b.errorHappen.store(1);
            abandon(vx::BM_MEASURE_ERROR, r);
            return;
        }
    }
    if (b.userCancel.load() != 0) {
        abandon(vx::BM_MEASURE_CANCELLED, 0);
        return;
    }
    b.sendMessageThreadToParent(vx::BM_MEASURE_BEGIN, 0);
    b.filterStartEvent->set();

    int32_t r = VX_ERR_NO_TABLE_STORE;
    if (b.tableStore) {
        // The step accessors refuse an exposure index outside the table
        // (after the table was reloaded shorter); on this thread that is a
        // failed load, not the end of the process.
        try {
            r = b.tableStore->loadMeasurementCalibration(b.settings.userCalibration);
        } catch (const std::invalid_argument&) {
            r = VX_ERR_EXPOSURE_INDEX;
        }
    }
    if (r < 0) b.errorHappen.store(1);
    b.calibReadyEvent->set();
    b.setupThread.store(nullptr);
    if (r < 0) b.postMeasureEnd(vx::BM_MEASURE_ERROR, r);
}

void CVXBody::measureFilterThreadProc(CVXBody* body) {
    CVXBody& b = *body;
    const MeasureThreadExit exit{b};
    b.filterStartEvent->wait();
    // When the setup thread gave up it has posted the final message first;
    // that holds even if the host cleared the cancel flag since.
    if (!b.measureActive.load()) {
        b.filterThread.store(nullptr);
        return;
    }
    if (b.userCancel.load() != 0 || b.errorHappen.load() != 0) {
        b.filterThread.store(nullptr);
        // The setup thread has reported an error or a cancel it saw itself.
        // A cancel that came after the setup thread's own check is reported
        // here, or the host would never learn that the measurement ended.
        if (b.errorHappen.load() == 0 && b.measureActive.exchange(false))
            b.postMessageThreadToParent(vx::BM_MEASURE_CANCELLED, 0);
        return;
    }

    static constexpr int32_t kAllPositions[] = {vx::FILTER_Y, vx::FILTER_DARK_Y, vx::FILTER_X,
                                                vx::FILTER_Z, vx::FILTER_DARK_XZ};
    static constexpr int32_t kXPair[] = {vx::FILTER_X, vx::FILTER_DARK_XZ};
    static constexpr int32_t kZPair[] = {vx::FILTER_Z, vx::FILTER_DARK_XZ};
    static constexpr int32_t kYPair[] = {vx::FILTER_Y, vx::FILTER_DARK_Y};
    std::span<const int32_t> positions = kAllPositions;
    if (b.settings.yOnlyMode != 0) {
        // Every channel other than X and Z is measured as Y, as the
        // computation treats it.
        switch (b.settings.filterIndex) {
            case 1: positions = kXPair; break;
            case 2: positions = kZPair; break;
            default: positions = kYPair; break;
        }
    }

    for (const int32_t p : positions) {
        b.sendMessageThreadToParent(p, 0);
        const int32_t r = b.doOneFilterMeasure(p, 1);
        // A positive result is the instrument's own error code: the plane
        // was not read.  Only a cancel makes it the answer to the stop.
        if (r < 0 || (r > 0 && b.userCancel.load() == 0)) {
            b.filterThread.store(nullptr);
            b.postMeasureEnd(vx::BM_MEASURE_ERROR, r);
            return;
        }
        if (b.userCancel.load() != 0) {
            b.filterThread.store(nullptr);
            b.postMeasureEnd(vx::BM_MEASURE_CANCELLED, 0);
            return;
        }
    }

    b.calibReadyEvent->wait();
    if (b.userCancel.load() != 0) {
        b.filterThread.store(nullptr);
        b.postMeasureEnd(vx::BM_MEASURE_CANCELLED, 0);
        return;
    }
    if (b.errorHappen.load() != 0) {
        // The setup thread has reported the failed calibration load.
        b.filterThread.store(nullptr);
        return;
    }
    int32_t r = VX_ERR_EXPOSURE_INDEX;
    vx::clearFileProblem();
    try {
        r = b.doCalcXYZ();
    } catch (const std::invalid_argument&) {
        // As above: an exposure index outside the table.
    }
    b.filterThread.store(nullptr);
    // A calibration file the computation needs ends the measurement as a
    // failure: the result would hold uncorrected counts.
    b.postMeasureEnd(r == VX_ERR_CALIB_FILE ? vx::BM_MEASURE_ERROR : vx::BM_MEASURE_DONE, r);
}

// ---- finder ---------------------------------------------------------------

int32_t CVXBody::doFinder(int32_t) {
    userCancel.store(0);
    if (finderThread.load() != nullptr) return 0;
    int32_t r = setXYZFilter(0);
    if (r < 0) {
        if (doFilterInitialize() == 0) r = setXYZFilter(0);
        if (r < 0) return r - 33000;
    }
    doFinderContinue();
    return 0;
}

int32_t CVXBody::doFinderContinue() {
    userCancel.store(0);
    if (settings.hwndParent == 0 || settings.messageId == 0) return 0;
    if (finderThread.load() != nullptr) return 0;
    if (!launchThread(finderThread, finderOwner, &CVXBody::finderThreadProc))
        return VX_ERR_RESOURCES;
    return 0;
}

void CVXBody::finderThreadProc(CVXBody* body) {
    CVXBody& b = *body;
    if (b.userCancel.load() == 0) {
        for (;;) {
            int32_t r = b.mesFinder();
            if (r < 0) {
                b.finderThread.store(nullptr);
                b.postMessageThreadToParent(vx::BM_FINDER_ERROR, 0);
                return;
            }
            r = b.waitWhileInstrumentBusy();
            if (r == VX_ERR_CANCELLED) break;
            if (r != 0) {
                b.postMessageThreadToParent(vx::BM_FINDER_ERROR, r);
                break;
            }
            b.getFinderData();
            r = b.makeFinderData();
            b.postMessageThreadToParent(vx::BM_FINDER_FRAME, r);
            if (b.userCancel.load() != 0) break;
        }
    }
    b.finderThread.store(nullptr);
    b.postMessageThreadToParent(vx::BM_FINDER_END, 0);
}

int32_t CVXBody::makeFinderData() {
    const int32_t index = settings.exposureIndex;
    if (index < 0 || static_cast<std::size_t>(index) >= darkFrames.size() || !darkFrames[index])
        return VX_ERR_NO_DARK_FRAME;
    if (!tableStore) return VX_ERR_NO_TABLE_STORE;
    const VXRect area{settings.areaStartX, settings.areaStartY, settings.areaEndX,
                      settings.areaEndY};
    tableStore->makeFinderDifference(finderImage.get(), rawFinderFrame.get(),
                                     darkFrames[index].get(), area);
    return 0;
}

int32_t CVXBody::endVXThread() {
    // Look before cancelling: a finder that sees the cancel may clear its
    // member at once, and it was running all the same.
    const bool running = finderThread.load() != nullptr;
    raiseCancel();
    if (!running) {
        userCancel.store(0);
        return VX_ERR_NO_FINDER;
    }
    joinThread(finderOwner);
    finderThread.store(nullptr);
    userCancel.store(0);
    return 0;
}

// ---- zero calibration -----------------------------------------------------

int32_t CVXBody::doZeroCalibrationMeasure(int32_t mode, int32_t limit1, int32_t limit2) {
    if (!tableStore) return VX_ERR_NO_TABLE_STORE;
    userCancel.store(0);
    return doZeroCalibrationMeasureSub(mode, limit1, limit2);
}

int32_t CVXBody::doZeroCalibrationMeasureSub(int32_t, int32_t limit1, int32_t limit2) {
    if (settings.hwndParent == 0 || settings.messageId == 0) return -1;
    raiseCancel();
    if (zeroCalThread.load() != nullptr) joinThread(zeroCalOwner);
    userCancel.store(0);
    zeroCalLimit1 = limit1;
    zeroCalLimit2 = limit2;
    if (!launchThread(zeroCalThread, zeroCalOwner, &CVXBody::zeroCalibrationThreadProc))
        return VX_ERR_RESOURCES;
    return 0;
}

void CVXBody::zeroCalibrationThreadProc(CVXBody* body) {
    body->doZeroCalibrationMeasureFunction();
    body->zeroCalThread.store(nullptr);
}
