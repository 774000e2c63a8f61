// CVXDemo: a simulated instrument.  It lists three instruments, connects
// with its own calibration information, answers every filter with fixed
// count planes, delivers finder frames at the pace of the instrument, takes
// dark frames and simulates a zero calibration.  Everything else is the
// base body's, so the demo drives the real threads, messages, tables and
// calibration data.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "body/body_messages.h"
#include "body/body_texts.h"
#include "body/demo_timing.h"
#include "body/table_store.h"
#include "vxbody/vxbody.hpp"

namespace {

constexpr int64_t kDemoInstruments[] = {1001006, 3640007, 3640006};
constexpr int32_t kConnectedListEntries = 8;
constexpr int64_t kEmptyListEntry = -1;
constexpr int32_t kFinderCounterStep = 500;
constexpr int32_t kZeroCalSteps = 6;
constexpr int32_t kExposureStepList = 8;

// Count planes: a bright block and a dim surround.
constexpr int32_t kBlockFirstRow = 200;
constexpr int32_t kBlockLastRow = 799;
constexpr int32_t kBlockFirstColumn = 100;
constexpr int32_t kBlockLastColumn = 899;
constexpr int32_t kFilterCount = 6000;
constexpr int32_t kDarkYCount = 600;
constexpr int32_t kDarkXZCount = 200;
constexpr double kSurroundFactor = 0.1;
constexpr float kDemoX = 100.0f;
constexpr float kDemoY = 90.0f;
constexpr float kDemoZ = 80.0f;

}  // namespace

CVXDemo::CVXDemo() = default;

CVXDemo::~CVXDemo() {
    if (finderThread.load() != nullptr) {
        raiseCancel();
        endVXThread();
    }
    stopAllThreads();
}

int32_t CVXDemo::GetConnectedList(int64_t* list) {
    if (list == nullptr) return VX_ERR_NULL_ARGUMENT;
    for (int32_t i = 0; i < kConnectedListEntries; ++i)
        list[i] = i < 3 ? kDemoInstruments[i] : kEmptyListEntry;
    return 0;
}

int32_t CVXDemo::setConnectBody(int32_t serialNo, std::string folder) {
    const _CalibInfo info = vx::parseCalibInfo(vx::demoCalibInfoText());
    const int32_t r = CVXBody::setConnectBody(serialNo, std::move(folder), info, 1);
    if (r == 0) return 0;
    settings.serialNo = 0;
    return r;
}

int32_t CVXDemo::doMeasure() {
    demoCounter.fetch_add(1);
    return CVXBody::doMeasure();
}

int32_t CVXDemo::getFinderData() {
    const int32_t c = demoCounter.load();
    int16_t* image = finderImage.get();
    const int32_t values = VX_FINDER_IMAGE_SIZE * VX_FINDER_IMAGE_SIZE;
    for (int32_t i = 0; i < values; ++i)
        image[i] = static_cast<int16_t>(static_cast<uint16_t>(c + 1 + i / VX_FINDER_WIDTH));
    demoCounter.store(c + kFinderCounterStep);
    // The instrument delivers a frame every 300 ms; a cancel cuts the wait short.
    waitUnlessCancelled(vx::demoDelay(vx::kDemoFrameTime));
    return 0;
}

// The demo writes its pattern straight into the finder image: it has no raw
// frame to subtract a dark frame from, and rebuilding the image from one
// would overwrite the pattern with zeros.
int32_t CVXDemo::makeFinderData() { return 0; }

int32_t CVXDemo::doOneFilterMeasure(int32_t filter, int32_t) {
    if (filter < 0 || filter >= VX_FILTER_POSITIONS) return 0;
    sMesDataSet& data = *xyzData.get();
    std::fill_n(data.X, VX_MES_POINTS, kDemoX);
    std::fill_n(data.Y, VX_MES_POINTS, kDemoY);
    std::fill_n(data.Z, VX_MES_POINTS, kDemoZ);

    int32_t count = kFilterCount;
    if (filter == vx::FILTER_DARK_Y) count = kDarkYCount;
    if (filter == vx::FILTER_DARK_XZ) count = kDarkXZCount;
    const auto surround = static_cast<int32_t>(count * kSurroundFactor);
    int32_t* plane = rawPlane(filter);
    for (int32_t row = 0; row < VX_SENSOR_ROWS; ++row) {
        int32_t* line = plane + static_cast<std::size_t>(row) * VX_SENSOR_COLUMNS;
        const bool blockRow = row >= kBlockFirstRow && row <= kBlockLastRow;
        for (int32_t col = 0; col < VX_SENSOR_COLUMNS; ++col)
            line[col] =
                blockRow && col >= kBlockFirstColumn && col <= kBlockLastColumn ? count : surround;
    }
    return 0;
}

int32_t CVXDemo::getVXStatus() { return 0; }

bool CVXDemo::InitalizeDarkCount(VXBodySettingStruct& s) {
    darkFrames.clear();
    if (!tableStore) return false;
    const int32_t n = getStringListCount(kExposureStepList);
    sendMessageThreadToParent(vx::BM_DARK_BEGIN, 0);
    auto moveFilter = [this](int32_t position) {
        int32_t r = setXYZFilter(position);
        if (r < 0 && doFilterInitialize() == 0) r = setXYZFilter(position);
        return r;
    };
    for (int32_t i = 0; i < n; ++i) {
        // A cancel ends the dark frames where they are: the frames not
        // taken are not reported as taken.
        if (isUserCancel() != 0) return false;
        s.shutterSpeed = tableStore->getShutterY(&i);
        s.ndFilter = tableStore->getNDFilter(&i);
        s.gain = tableStore->getGainY(&i);
        sendVXAllSetting(&s);
        if (moveFilter(vx::FILTER_DARK_Y) != 0) return false;
        if (mesFinder() != 0) return false;
        const int32_t status = waitWhileInstrumentBusy();
        if (status == VX_ERR_CANCELLED || status == VX_ERR_INSTRUMENT_TIMEOUT) return false;
        if (getFinderData() != 0) return false;
        // The demo reads no raw frame (it draws its finder image as it
        // stands): its dark frame is the empty frame, left unwritten so that
        // it costs no memory.
        darkFrames.push_back(vx::makeZeroedArray<int16_t>(VX_DARK_FRAME_VALUES));
        sendMessageThreadToParent(vx::BM_DARK_STEP, i);
    }
    sendMessageThreadToParent(vx::BM_DARK_DONE, n);
    return moveFilter(vx::FILTER_Y) >= 0;
}

int32_t CVXDemo::doZeroCalibrationMeasureFunction() {
    for (int32_t k = 1; k <= kZeroCalSteps; ++k) {
        waitUnlessCancelled(vx::demoDelay(vx::kDemoZeroCalStepTime));
        if (isUserCancel() != 0) {
            postMessageThreadToParent(vx::BM_ZERO_FAILED, VX_ERR_CANCELLED);
            return 0;
        }
        postMessageThreadToParent(vx::BM_ZERO_PROGRESS, k);
    }
    if (isUserCancel() != 0)
        postMessageThreadToParent(vx::BM_ZERO_FAILED, VX_ERR_CANCELLED);
    else
        postMessageThreadToParent(vx::BM_ZERO_DONE, 0);
    return 0;
}
