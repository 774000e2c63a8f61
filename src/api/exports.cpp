// The flat C interface: every function acts on the one body g_pBody.
// No C++ exception crosses it; without a body every function answers
// -11000, false or a null pointer.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <stdexcept>
#include <utility>

#include "api/body_factory.h"
#include "vxbody/vxbody.hpp"

// The current body, owned by the library; null after load, after InitDLL
// and after unload.
CVXBody* g_pBody = nullptr;

namespace vx {
namespace {

BodyFactory& factorySlot() {
    static BodyFactory factory;
    return factory;
}

void destroyBody() {
    CVXBody* body = std::exchange(g_pBody, nullptr);
    if (body != nullptr) {
        body->stopAllThreads();
        delete body;
    }
}

// Runs f on the body, turning a missing body or an exception into fallback.
template <class R, class F>
R withBody(R fallback, F&& f) {
    CVXBody* body = g_pBody;
    if (body == nullptr) return fallback;
    try {
        return f(*body);
    } catch (...) {
        return fallback;
    }
}

// The measurement's threads read the settings and the tables until they
// end, so the host's changes wait for that.  Once the final message is out
// the threads only have to return; a host that answers the final message
// with new settings waits for that short rest instead of being refused.
constexpr auto kMeasurementTailLimit = std::chrono::seconds(2);

// Runs f on the body unless a measurement of it still runs; busy then.
template <class R, class F>
R unlessMeasuring(R busy, R fallback, F&& f) {
    return withBody(fallback, [&](CVXBody& b) {
        if (b.isMeasuring() && !b.waitForMeasurementThreads(kMeasurementTailLimit)) return busy;
        return f(b);
    });
}

}  // namespace

std::unique_ptr<CVXBody> makeBody(int32_t bodyKind) {
    if (factorySlot()) return factorySlot()(bodyKind);
    if (bodyKind == 1) return std::make_unique<CVXDemo>();
    return std::make_unique<CVX480>();
}

void setBodyFactory(BodyFactory factory) { factorySlot() = std::move(factory); }

CVXBody* currentBody() { return g_pBody; }

}  // namespace vx

// Load and unload of the shared object stand in for the entry routine.
__attribute__((constructor)) static void vxLibraryLoaded() { g_pBody = nullptr; }
__attribute__((destructor)) static void vxLibraryUnloaded() { vx::destroyBody(); }

namespace {
constexpr int32_t kNoBody = VX_ERR_NO_TABLE_STORE;
}

extern "C" {

VX_API int32_t InitDLL(void) {
    vx::destroyBody();
    return 1;
}

VX_API int32_t InitLib(int32_t bodyKind) {
    vx::destroyBody();
    std::unique_ptr<CVXBody> body;
    try {
        body = vx::makeBody(bodyKind);
    } catch (...) {
        return VX_ERR_RESOURCES;
    }
    if (!body) return VX_ERR_RESOURCES;
    g_pBody = body.release();
    try {
        return g_pBody->InitLib();
    } catch (...) {
        return VX_ERR_RESOURCES;
    }
}

VX_API int32_t getConnectedList(int64_t* list) {
    if (list == nullptr) return g_pBody == nullptr ? kNoBody : VX_ERR_NULL_ARGUMENT;
    return vx::withBody(kNoBody, [&](CVXBody& b) { return b.GetConnectedList(list); });
}

VX_API int32_t setConnectBody(int32_t serialNo, const char* folder) {
    return vx::unlessMeasuring(VX_ERR_BUSY, kNoBody, [&](CVXBody& b) {
        return b.setConnectBody(serialNo, std::string(folder == nullptr ? "" : folder));
    });
}

VX_API int32_t setCloseBody(void) {
    return vx::withBody(kNoBody, [](CVXBody& b) { return b.setCloseBody(); });
}

VX_API int32_t setBodySetting(VXBodySettingStruct settings) {
    return vx::unlessMeasuring(VX_ERR_BUSY, kNoBody,
                               [&](CVXBody& b) { return b.setBodySetting(settings); });
}

VX_API VXBodySettingStruct getBodySetting(void) {
    return vx::withBody(VXBodySettingStruct{}, [](CVXBody& b) { return b.getBodySetting(); });
}

VX_API int32_t setBodySettingMessageInfo(VXBodySettingStruct settings) {
    return vx::withBody(kNoBody,
                        [&](CVXBody& b) { return b.setBodySettingMessageInfo(settings); });
}

VX_API int32_t doMeasure(void) {
    return vx::withBody(kNoBody, [](CVXBody& b) { return b.doMeasure(); });
}

VX_API sMesDataSet* getXYZData(void) {
    return vx::withBody(static_cast<sMesDataSet*>(nullptr),
                        [](CVXBody& b) { return b.getXYZData(); });
}

VX_API int32_t doFinder(int32_t mode) {
    return vx::withBody(kNoBody, [&](CVXBody& b) { return b.doFinder(mode); });
}

VX_API int32_t endVXThread(void) {
    return vx::withBody(kNoBody, [](CVXBody& b) { return b.endVXThread(); });
}

VX_API int16_t* getFinderDataPointer(int32_t kind) {
    return vx::withBody(static_cast<int16_t*>(nullptr),
                        [&](CVXBody& b) { return b.getFinderDataPointer(kind); });
}

VX_API bool checkOverPixel(int32_t first, int32_t second) {
    return vx::withBody(false, [&](CVXBody& b) { return b.checkOverPixel(first, second); });
}

VX_API void setUserCancel(void) {
    if (g_pBody != nullptr) g_pBody->setUserCancel();
}

VX_API int32_t getExpoIndex(void) {
    return vx::withBody(kNoBody, [](CVXBody& b) { return b.getExpoIndex(); });
}

VX_API int32_t setFreqValue(int32_t on, float frequency) {
    return vx::unlessMeasuring(VX_ERR_BUSY, kNoBody,
                               [&](CVXBody& b) { return b.setFreqValue(on, frequency); });
}

VX_API int32_t setLenzType(int32_t lensType) {
    return vx::unlessMeasuring(VX_ERR_BUSY, kNoBody,
                               [&](CVXBody& b) { return b.setLenzType(lensType); });
}

VX_API int32_t setExposureTable(void) {
    // Reloading the table under a running measurement fails like a reload would.
    return vx::unlessMeasuring(0, 0, [](CVXBody& b) { return b.setExposureTable(); });
}

VX_API int32_t setSyncExposureTable(float frequency) {
    return vx::unlessMeasuring(0, 0, [&](CVXBody& b) { return b.setSyncExposureTable(frequency); });
}

VX_API int32_t getStringListCount(int32_t listKind) {
    return vx::withBody(kNoBody, [&](CVXBody& b) { return b.getStringListCount(listKind); });
}

VX_API const char* getStringList(int32_t listKind, int32_t index) {
    return vx::withBody(static_cast<const char*>(nullptr),
                        [&](CVXBody& b) { return b.getStringList(listKind, index); });
}

VX_API int32_t setUserCalibData(UserCalibSettingStruct* data) {
    if (data == nullptr) return g_pBody == nullptr ? kNoBody : VX_ERR_NULL_ARGUMENT;
    return vx::unlessMeasuring(VX_ERR_BUSY, kNoBody,
                               [&](CVXBody& b) { return b.set_UserCalibData(data); });
}

VX_API int32_t setLightUnifomityData(sMesDataSet*) { return 0; }

VX_API int32_t getFirmVersion(char* text) {
    if (text == nullptr) return g_pBody == nullptr ? kNoBody : VX_ERR_NULL_ARGUMENT;
    return vx::withBody(kNoBody, [&](CVXBody& b) { return b.GetFirmVersion(text); });
}

VX_API int32_t getCalibInfo(char* text) {
    if (text == nullptr) return g_pBody == nullptr ? kNoBody : VX_ERR_NULL_ARGUMENT;
    return vx::withBody(kNoBody, [&](CVXBody& b) { return b.GetCalibInfo(text); });
}

VX_API int32_t getDLLVersion(char* text, int16_t which) {
    if (text == nullptr) return g_pBody == nullptr ? kNoBody : VX_ERR_NULL_ARGUMENT;
    return vx::withBody(kNoBody, [&](CVXBody& b) { return b.GetDLLVersion(text, which); });
}

VX_API int32_t getUSBVersion(char* text) {
    if (text == nullptr) return g_pBody == nullptr ? kNoBody : VX_ERR_NULL_ARGUMENT;
    return vx::withBody(kNoBody, [&](CVXBody& b) { return b.GetUSBVersion(text); });
}

VX_API int32_t judgeZeroCalibration(int32_t mode) {
    return vx::withBody(kNoBody, [&](CVXBody& b) { return b.judgeZeroCalibration(mode); });
}

VX_API int32_t doZeroCalibrationMeasure(int32_t mode, int32_t limit1, int32_t limit2) {
    return vx::withBody(kNoBody, [&](CVXBody& b) {
        return b.doZeroCalibrationMeasure(mode, limit1, limit2);
    });
}

VX_API int32_t stopZeroCalibrationThread(void) {
    return vx::withBody(kNoBody, [](CVXBody& b) { return b.stopZeroCalibrationThread(); });
}

VX_API int32_t getTestFrameCount(void) {
    return vx::withBody(kNoBody, [](CVXBody& b) { return b.getTestFrameCount(); });
}

VX_API int32_t getNonFiniteCount(void) {
    return vx::withBody(kNoBody, [](CVXBody& b) { return b.getNonFiniteCount(); });
}

VX_API int32_t getLastErrorText(char* text, int32_t size) {
    if (text == nullptr || size < 1) return g_pBody == nullptr ? kNoBody : VX_ERR_NULL_ARGUMENT;
    return vx::withBody(kNoBody, [&](CVXBody& b) {
        const std::string last = b.getLastErrorText();
        const std::size_t n = std::min(last.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(text, last.data(), n);
        text[n] = '\0';
        return static_cast<int32_t>(last.size());
    });
}

}  // extern "C"
