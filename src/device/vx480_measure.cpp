// CVX480: one filter plane, the finder frame, the dark frames, and the mean
// count of a plane.
#include <chrono>
#include <cstring>

#include "body/body_messages.h"
#include "body/table_store.h"
#include "device/command_protocol.h"
#include "device/usb_lib.h"
#include "vxbody/vxbody.hpp"

namespace code = vx::protocol::code;

namespace {

// Subtracted from a negative result to tell the failing step apart: starting the measurement,
// reading the plane, starting the finder capture.
constexpr int32_t kStartOffset = 40000;
constexpr int32_t kReadOffset = 41000;
constexpr int32_t kFinderStartOffset = 43000;
constexpr int32_t kStartMeasurement = 0;
constexpr int32_t kStopMeasurement = 1;
// The status query answers 1 while the instrument is still exposing; any other answer ends a poll
// loop.
constexpr int32_t kBusy = 1;
// Per averaged frame: calcCountAverage multiplies it by the averaging count to get the highest
// count still taken into a mean.
constexpr float kCountLimitPerFrame = 8000.0f;
// The list whose entry count is the number of exposure steps that each get a dark frame.
constexpr int32_t kExposureStepList = 8;

// The Y plane and its dark plane take the Y shutter time and gain; every other filter takes the
// X/Z values.
bool usesYColumns(int32_t filter) { return filter == vx::FILTER_Y || filter == vx::FILTER_DARK_Y; }

}  // namespace

// The last moment a poll may still see busy: shutter time times averaging count, plus the margin.
// For example 20000 µs with 4 frames and a 500 ms margin gives now + 80 ms + 500 ms. A negative
// shutter counts as 0, a missing or zero count as 1.
std::chrono::steady_clock::time_point CVX480::busyDeadline(int32_t shutterUs) const {
    const int64_t averaging =
        tableStore && tableStore->averagingCount > 0 ? tableStore->averagingCount : 1;
    const int64_t exposureUs = static_cast<int64_t>(shutterUs > 0 ? shutterUs : 0) * averaging;
    return std::chrono::steady_clock::now() + std::chrono::microseconds(exposureUs) +
           std::chrono::milliseconds(busyMarginMs.load());
}

// Returns 0, the instrument's own positive status, or a negative error; only with readData nonzero
// and status 0 is the plane read into rawPlane(filter).
int32_t CVX480::doOneFilterMeasure(int32_t filter, int32_t readData) {
    if (usbHandle.load() == 0) return VX_ERR_NOT_CONNECTED;
    // There is no plane for another filter to be read into.
    if (filter < 0 || filter >= VX_FILTER_POSITIONS) return VX_ERR_NULL_ARGUMENT;
    // A finder deadline left from an earlier capture would make getVXStatus, if queried during
    // this measurement, report it as stayed busy.
    finderDeadlineTicks.store(0);
    int32_t r = setXYZFilter(filter);
    // Only a negative move stops here; a positive result goes on.
    if (r < 0) return r;

    // Without a table store both are sent as 0.
    int32_t shutter = 0, gain = 0;
    if (tableStore) {
        shutter = usesYColumns(filter) ? tableStore->getShutterY() : tableStore->getShutterXZ();
        gain = usesYColumns(filter) ? tableStore->getGainY() : tableStore->getGainXZ();
    }
    // A refused shutter time or gain does not stop the measurement.
    command(code::SSS, &shutter);
    command(code::SAG, &gain);

    int32_t start = kStartMeasurement;
    r = command(code::MES, &start);
    if (r < 0) {
        measureProgress.store(0);
        return r - kStartOffset;
    }
    // Two progress steps per filter: 2f+2 while exposing, 2f+3 while reading, so filter 1 shows 4
    // and then 5.
    measureProgress.store(2 * filter + 2);

    // Each poll is one exchange of its own, so a host query may run between
    // two polls.
    const auto deadline = busyDeadline(shutter);
    for (;;) {
        r = command(code::GMS);
        if (userCancel.load() != 0) {
            int32_t stop = kStopMeasurement;
            // The cancel is checked after each poll, and the stop command's result is returned, so
            // a cancelled measurement may return 0 with no plane read.
            return command(code::MES, &stop);
        }
        if (r != kBusy) break;
        if (std::chrono::steady_clock::now() > deadline) {
            int32_t stop = kStopMeasurement;
            command(code::MES, &stop);
            return VX_ERR_STAYED_BUSY;
        }
    }
    // A status other than busy and 0, or 0 with no read asked for, is returned as it stands.
    if (r != 0 || readData == 0) return r;

    measureProgress.fetch_add(1);
    r = command(code::ReadLong0, rawPlane(filter));
    return r < 0 ? r - kReadOffset : r;
}

// Starts the capture and returns at once; completion is left to the status polls, which compare
// against the deadline stored here.
int32_t CVX480::mesFinder() {
    if (usbHandle.load() == 0) return VX_ERR_NOT_CONNECTED;
    const int32_t shutter = settings.shutterSpeed;
    const int32_t r = command(code::MVF);
    if (r < 0) return r - kFinderStartOffset;
    // The status polls that follow give up on the capture at this time.  A
    // finder frame is one exposure, not averaged.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::microseconds(shutter > 0 ? shutter : 0) +
                          std::chrono::milliseconds(busyMarginMs.load());
    finderDeadlineTicks.store(deadline.time_since_epoch().count());
    return 0;
}

// Any non-negative read result counts as success and returns 0.
int32_t CVX480::getFinderData() {
    const int64_t handle = usbHandle.load();
    if (handle == 0) return VX_ERR_NOT_CONNECTED;
    if (!usbLib) return VX_ERR_USB_LIBRARY;
    const int32_t r = usbLib->command(handle, code::ReadShort2, rawFinderFrame.get());
    return r < 0 ? r - kReadOffset : 0;
}

// After a negative move the wheels are initialised once and the move tried once more.
int32_t CVX480::moveFilterRecovering(int32_t filter) {
    int32_t r = setXYZFilter(filter);
    if (r < 0 && doFilterInitialize() == 0) r = setXYZFilter(filter);
    return r;
}

// Takes one Y-dark finder frame per exposure step with that step's Y shutter, ND filter and Y
// gain, keeping copies in darkFrames in step order; a failed step returns false and keeps only the
// frames taken before it.
bool CVX480::InitalizeDarkCount(VXBodySettingStruct& s) {
    const int32_t shutter = s.shutterSpeed, nd = s.ndFilter, gain = s.gain;
    // The record leaves with the values it came with, also when a step
    // fails: the caller keeps it as its settings.
    auto restore = [&] {
        s.shutterSpeed = shutter;
        s.ndFilter = nd;
        s.gain = gain;
    };
    darkFrames.clear();
    if (!tableStore || usbHandle.load() == 0) return false;
    const int32_t n = getStringListCount(kExposureStepList);
    sendMessageThreadToParent(vx::BM_DARK_BEGIN, 0);
    for (int32_t i = 0; i < n; ++i) {
        s.shutterSpeed = tableStore->getShutterY(&i);
        s.ndFilter = tableStore->getNDFilter(&i);
        s.gain = tableStore->getGainY(&i);
        // Its result is not checked; a failing capture step below ends the loop instead.
        sendVXAllSetting(&s);
        const bool taken = moveFilterRecovering(vx::FILTER_DARK_Y) == 0 && mesFinder() == 0 &&
                           // The shared wait: a cancel or an instrument that stays
                           // busy ends it.
                           waitWhileInstrumentBusy() == 0 && getFinderData() == 0;
        if (!taken) {
            restore();
            return false;
        }
        auto frame = vx::makeZeroedArray<int16_t>(VX_DARK_FRAME_VALUES);
        std::memcpy(frame.get(), rawFinderFrame.get(), VX_DARK_FRAME_VALUES * sizeof(int16_t));
        darkFrames.push_back(std::move(frame));
        sendMessageThreadToParent(vx::BM_DARK_STEP, i);
    }
    sendMessageThreadToParent(vx::BM_DARK_DONE, n);
    restore();
    sendVXAllSetting(&s);
    // Only a negative move result counts as failure.
    return moveFilterRecovering(vx::FILTER_Y) >= 0;
}

// Mean of the plane's counts inside the settings' area clipped to the sensor, skipping negative
// values and values above the threshold; with no averaging count the threshold is 0 and only zeros
// count. Integer division truncates: 10 over 3 pixels gives 3. Out-of-range filters and areas with
// nothing counted give 0.
int32_t CVX480::calcCountAverage(int32_t filter) {
    if (filter < 0 || filter >= VX_FILTER_POSITIONS) return 0;
    const float threshold =
        static_cast<float>(tableStore ? tableStore->averagingCount : 0) * kCountLimitPerFrame;
    // The area's X bounds select rows and its Y bounds select columns.
    const int32_t firstRow = std::max(settings.areaStartX, 0);
    const int32_t lastRow = std::min(settings.areaEndX, VX_SENSOR_ROWS - 1);
    const int32_t firstColumn = std::max(settings.areaStartY, 0);
    const int32_t lastColumn = std::min(settings.areaEndY, VX_SENSOR_COLUMNS - 1);
    const int32_t* plane = rawPlane(filter);
    int64_t sum = 0;
    int64_t counted = 0;
    for (int32_t row = firstRow; row <= lastRow; ++row) {
        const int32_t* line = plane + static_cast<std::size_t>(row) * VX_SENSOR_COLUMNS;
        for (int32_t column = firstColumn; column <= lastColumn; ++column) {
            const int32_t v = line[column];
            if (v < 0 || static_cast<float>(v) > threshold) continue;
            sum += v;
            ++counted;
        }
    }
    return counted == 0 ? 0 : static_cast<int32_t>(sum / counted);
}
