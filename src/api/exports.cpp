// The exported C interface.  Each operation is written once over a target
// body: the handle functions name the body by its handle, the flat
// functions use the default body that InitLib makes.  No C++ exception
// crosses the interface; a missing body is answered with the caller's
// status (-11000 for the flat functions, VX_ERR_BAD_HANDLE for a handle),
// false or a null pointer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "api/body_factory.h"
#include "api/body_registry.h"
#include "vxbody/vxbody.hpp"
#include "vxbody/vxbody_handles.h"

// The default body, owned by the body table under defaultHandle; null after
// load, after InitDLL and after unload.
CVXBody* g_pBody = nullptr;

namespace vx {
namespace {

// The handle of g_pBody, 0 when there is none.
std::atomic<uint32_t> defaultHandle{0};

// The flat functions' answer when no default body exists, where the handle functions answer
// VX_ERR_BAD_HANDLE.
constexpr int32_t kNoBody = VX_ERR_NO_TABLE_STORE;

// A function-local static, so it exists on first use whatever the order of static initialisation.
// It stays empty, and makeBody uses its built-in choice, until setBodyFactory stores a factory.
BodyFactory& factorySlot() {
    static BodyFactory factory;
    return factory;
}

// The body a call works on, held for the call, and the answer when absent.
struct Target {
    // The shared reference keeps the body alive to the end of the call, even if another thread
    // unregisters it meanwhile.
    BodyRef body;
    // The status returned when body is null.
    int32_t missing;
};

// Handle 0, an unknown handle and a destroyed handle all give a null body, answered with
// VX_ERR_BAD_HANDLE.
Target byHandle(uint32_t handle) { return {findBody(handle), VX_ERR_BAD_HANDLE}; }
// defaultHandle is read once, so a call racing InitLib works on whichever body that one read
// named.
Target flat() { return {findBody(defaultHandle), kNoBody}; }

void destroyDefaultBody() {
    // g_pBody is cleared before the body can be released, so currentBody never hands out a body
    // that is being deleted here.
    g_pBody = nullptr;
    // exchange takes the handle and leaves 0 in one step. A second concurrent destroy then gets 0,
    // and unregisterBody(0) returns null.
    const BodyRef body = unregisterBody(defaultHandle.exchange(0));
    // body goes here, its threads stopped, unless a call still runs on it.
}

// Runs f on the target's body, turning a missing body or an exception into
// fallback.
template <class R, class F>
R withBody(const Target& t, R fallback, F&& f) {
    // f is never called without a body.
    if (!t.body) return fallback;
    try {
        return f(*t.body);
    } catch (...) {
        return fallback;
    }
}

// For int32_t operations the fallback is the target's own missing status.
template <class F>
int32_t withBody(const Target& t, F&& f) {
    return withBody(t, t.missing, std::forward<F>(f));
}

// The measurement's threads read the settings and the tables until they
// end, so the host's changes wait for that.  Once the final message is out
// the threads only have to return; a host that answers the final message
// with new settings waits for that short rest instead of being refused.
constexpr auto kMeasurementTailLimit = std::chrono::seconds(2);

// Runs f on the body unless a measurement of it still runs; busy then.
template <class R, class F>
R unlessMeasuring(const Target& t, R busy, R fallback, F&& f) {
    // While a measurement runs, the call waits up to kMeasurementTailLimit for its threads. If
    // they end in time, f runs. For example, threads that end 300 ms after the final message let
    // the change through, while threads still running after 2 s give busy.
    return withBody(t, fallback, [&](CVXBody& b) {
        if (b.isMeasuring() && !b.waitForMeasurementThreads(kMeasurementTailLimit)) return busy;
        return f(b);
    });
}

// Makes a body of kind and gives it a handle; the result of its InitLib.
int32_t createBody(int32_t bodyKind, uint32_t& handle, CVXBody*& raw) {
    // Reset first, so an early failure leaves handle 0 and raw null. Once the body is registered,
    // both keep naming it even if InitLib then fails or throws.
    handle = 0;
    raw = nullptr;
    std::unique_ptr<CVXBody> body;
    try {
        body = makeBody(bodyKind);
        // A replaced factory may return null, and that is reported like a failed allocation.
        if (!body) return VX_ERR_RESOURCES;
        // Taken before the move, because registerBody takes ownership. raw stays usable while the
        // table holds the body.
        raw = body.get();
        handle = registerBody(std::move(body));
    } catch (...) {
        // If registerBody threw, its deleter may already have destroyed the body, so raw must not
        // keep pointing at it.
        raw = nullptr;
        return VX_ERR_RESOURCES;
    }
    try {
        // InitLib's own result is passed back unchanged to VXCreateBody and InitLib.
        return raw->InitLib();
    } catch (...) {
        return VX_ERR_RESOURCES;
    }
}

// ---- The operations, once ---------------------------------------------

int32_t connectedList(const Target& t, int64_t* list) {
    // A missing body is reported before a null list. A null list with a body gives
    // VX_ERR_NULL_ARGUMENT.
    if (list == nullptr) return t.body ? VX_ERR_NULL_ARGUMENT : t.missing;
    return withBody(t, [&](CVXBody& b) { return b.GetConnectedList(list); });
}

int32_t connect(const Target& t, int32_t serialNo, const char* folder) {
    return unlessMeasuring(t, VX_ERR_BUSY, t.missing, [&](CVXBody& b) {
        // A null folder becomes an empty string, because building a std::string from a null
        // pointer is undefined.
        return b.setConnectBody(serialNo, std::string(folder == nullptr ? "" : folder));
    });
}

int32_t close(const Target& t) {
    return withBody(t, [](CVXBody& b) { return b.setCloseBody(); });
}

int32_t setSettings(const Target& t, const VXBodySettingStruct& s) {
    return unlessMeasuring(t, VX_ERR_BUSY, t.missing,
                           [&](CVXBody& b) { return b.setBodySetting(s); });
}

VXBodySettingStruct settings(const Target& t) {
    // A missing body or an exception gives a value-initialised struct, which the flat
    // getBodySetting cannot tell apart from real settings.
    return withBody(t, VXBodySettingStruct{}, [](CVXBody& b) { return b.getBodySetting(); });
}

int32_t setMessageInfo(const Target& t, const VXBodySettingStruct& s) {
    return withBody(t, [&](CVXBody& b) { return b.setBodySettingMessageInfo(s); });
}

int32_t measure(const Target& t) {
    return withBody(t, [](CVXBody& b) { return b.doMeasure(); });
}

sMesDataSet* xyzData(const Target& t) {
    // The pointer comes straight from the body, and is null when there is no body or getXYZData
    // throws.
    return withBody(t, static_cast<sMesDataSet*>(nullptr),
                    [](CVXBody& b) { return b.getXYZData(); });
}

int32_t finder(const Target& t, int32_t mode) {
    return withBody(t, [&](CVXBody& b) { return b.doFinder(mode); });
}

int32_t endThread(const Target& t) {
    return withBody(t, [](CVXBody& b) { return b.endVXThread(); });
}

int16_t* finderData(const Target& t, int32_t kind) {
    return withBody(t, static_cast<int16_t*>(nullptr),
                    [&](CVXBody& b) { return b.getFinderDataPointer(kind); });
}

bool overPixel(const Target& t, int32_t first, int32_t second) {
    return withBody(t, false, [&](CVXBody& b) { return b.checkOverPixel(first, second); });
}

int32_t cancel(const Target& t) {
    // Not run through withBody. With a body, the answer is always 0.
    if (!t.body) return t.missing;
    t.body->setUserCancel();
    return 0;
}

int32_t expoIndex(const Target& t) {
    return withBody(t, [](CVXBody& b) { return b.getExpoIndex(); });
}

int32_t freqValue(const Target& t, int32_t on, float frequency) {
    return unlessMeasuring(t, VX_ERR_BUSY, t.missing,
                           [&](CVXBody& b) { return b.setFreqValue(on, frequency); });
}

int32_t lensType(const Target& t, int32_t type) {
    return unlessMeasuring(t, VX_ERR_BUSY, t.missing,
                           [&](CVXBody& b) { return b.setLenzType(type); });
}

// Reloading the table under a running measurement fails like a reload
// would (0); a missing body too, for the flat functions.
int32_t exposureTable(const Target& t, int32_t missing) {
    // busy is 0 here, like a failed reload. The handle version passes VX_ERR_BAD_HANDLE as
    // missing, while the flat version passes 0, so a flat caller gets 0 for a running measurement,
    // for no body and for an exception.
    return unlessMeasuring(t, 0, missing, [](CVXBody& b) { return b.setExposureTable(); });
}

int32_t syncExposureTable(const Target& t, int32_t missing, float frequency) {
    return unlessMeasuring(t, 0, missing,
                           [&](CVXBody& b) { return b.setSyncExposureTable(frequency); });
}

int32_t listCount(const Target& t, int32_t listKind) {
    return withBody(t, [&](CVXBody& b) { return b.getStringListCount(listKind); });
}

const char* listEntry(const Target& t, int32_t listKind, int32_t index) {
    return withBody(t, static_cast<const char*>(nullptr),
                    [&](CVXBody& b) { return b.getStringList(listKind, index); });
}

int32_t userCalibration(const Target& t, UserCalibSettingStruct* data) {
    // The null check comes before the measuring check, so a null data never waits for a
    // measurement to end.
    if (data == nullptr) return t.body ? VX_ERR_NULL_ARGUMENT : t.missing;
    return unlessMeasuring(t, VX_ERR_BUSY, t.missing,
                           [&](CVXBody& b) { return b.set_UserCalibData(data); });
}

// Fills a host's text buffer; a null buffer is refused.
template <class F>
int32_t text(const Target& t, char* buffer, F&& f) {
    // The buffer's size is not known here. The body's text function writes into it as it stands.
    if (buffer == nullptr) return t.body ? VX_ERR_NULL_ARGUMENT : t.missing;
    return withBody(t, [&](CVXBody& b) { return f(b); });
}

int32_t judgeZero(const Target& t, int32_t mode) {
    return withBody(t, [&](CVXBody& b) { return b.judgeZeroCalibration(mode); });
}

int32_t zeroMeasure(const Target& t, int32_t mode, int32_t limit1, int32_t limit2) {
    return withBody(t,
                    [&](CVXBody& b) { return b.doZeroCalibrationMeasure(mode, limit1, limit2); });
}

int32_t stopZero(const Target& t) {
    return withBody(t, [](CVXBody& b) { return b.stopZeroCalibrationThread(); });
}

int32_t testFrames(const Target& t) {
    return withBody(t, [](CVXBody& b) { return b.getTestFrameCount(); });
}

int32_t nonFinite(const Target& t) {
    return withBody(t, [](CVXBody& b) { return b.getNonFiniteCount(); });
}

int32_t sensorTemperature(const Target& t, float* temperature) {
    // Reading the sensor is refused with VX_ERR_BUSY while a measurement is still running after
    // the wait.
    if (temperature == nullptr) return t.body ? VX_ERR_NULL_ARGUMENT : t.missing;
    return unlessMeasuring(t, VX_ERR_BUSY, t.missing,
                           [&](CVXBody& b) { return b.getSensorTemperature(temperature); });
}

// The body's last failure in words: the whole text's length, the text cut
// to fit and always terminated.
int32_t lastErrorText(const Target& t, char* text, int32_t size) {
    // A missing body is checked before the buffer, so no body with size 0 still gives the missing
    // status.
    if (!t.body) return t.missing;
    if (text == nullptr || size < 1) return VX_ERR_NULL_ARGUMENT;
    return withBody(t, [&](CVXBody& b) {
        const std::string last = b.getLastErrorText();
        // For example, an 7-character text with size 4 writes three characters and a terminator,
        // and returns 7.
        const std::size_t n = std::min(last.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(text, last.data(), n);
        text[n] = '\0';
        return static_cast<int32_t>(last.size());
    });
}

}  // namespace

std::unique_ptr<CVXBody> makeBody(int32_t bodyKind) {
    // A stored factory decides every kind, including 1.
    if (factorySlot()) return factorySlot()(bodyKind);
    // Only 1 gives the demo body. Every other value, 0 and negatives included, gives CVX480.
    if (bodyKind == 1) return std::make_unique<CVXDemo>();
    return std::make_unique<CVX480>();
}

// An empty std::function tests false in makeBody, which is how the built-in choice comes back.
void setBodyFactory(BodyFactory factory) { factorySlot() = std::move(factory); }

// Returns the raw pointer without taking a reference.
CVXBody* currentBody() { return g_pBody; }

}  // namespace vx

// Load and unload of the shared object stand in for the entry routine.
__attribute__((constructor)) static void vxLibraryLoaded() { g_pBody = nullptr; }
// Only the default body is released here. Bodies made by VXCreateBody stay in the table, which
// outlives the static objects.
__attribute__((destructor)) static void vxLibraryUnloaded() { vx::destroyDefaultBody(); }

extern "C" {

// ---- The handle functions -----------------------------------------------

VX_API int32_t VXCreateBody(int32_t bodyKind, VXBodyHandle* handle) {
    // A null out-pointer is refused before any body is made.
    if (handle == nullptr) return VX_ERR_NULL_ARGUMENT;
    CVXBody* raw = nullptr;
    // *handle gets the new handle even when InitLib fails, and that body stays registered until
    // VXDestroyBody.
    return vx::createBody(bodyKind, *handle, raw);
}

VX_API int32_t VXDestroyBody(VXBodyHandle handle) {
    // Destroying the default body through its handle also clears g_pBody and defaultHandle, so the
    // flat functions then find no body. Handle 0 never matches here.
    if (handle != 0 && handle == vx::defaultHandle.load()) {
        vx::destroyDefaultBody();
        return 0;
    }
    // The returned reference drops at the end of this statement, destroying the body unless a
    // running call still holds it. A 0 or unknown handle gives VX_ERR_BAD_HANDLE.
    return vx::unregisterBody(handle) ? 0 : VX_ERR_BAD_HANDLE;
}

// 0 when no default body exists.
VX_API VXBodyHandle VXGetDefaultBody(void) { return vx::defaultHandle.load(); }

VX_API int32_t VXH_getConnectedList(VXBodyHandle h, int64_t* list) {
    return vx::connectedList(vx::byHandle(h), list);
}
VX_API int32_t VXH_setConnectBody(VXBodyHandle h, int32_t serialNo, const char* folder) {
    return vx::connect(vx::byHandle(h), serialNo, folder);
}
VX_API int32_t VXH_setCloseBody(VXBodyHandle h) { return vx::close(vx::byHandle(h)); }
VX_API int32_t VXH_setBodySetting(VXBodyHandle h, VXBodySettingStruct settings) {
    return vx::setSettings(vx::byHandle(h), settings);
}
VX_API int32_t VXH_getBodySetting(VXBodyHandle h, VXBodySettingStruct* settings) {
    const vx::Target t = vx::byHandle(h);
    // A missing body is reported before a null settings pointer.
    if (!t.body) return t.missing;
    if (settings == nullptr) return VX_ERR_NULL_ARGUMENT;
    *settings = vx::settings(t);
    return 0;
}
VX_API int32_t VXH_setBodySettingMessageInfo(VXBodyHandle h, VXBodySettingStruct settings) {
    return vx::setMessageInfo(vx::byHandle(h), settings);
}
VX_API int32_t VXH_doMeasure(VXBodyHandle h) { return vx::measure(vx::byHandle(h)); }
VX_API sMesDataSet* VXH_getXYZData(VXBodyHandle h) { return vx::xyzData(vx::byHandle(h)); }
VX_API int32_t VXH_doFinder(VXBodyHandle h, int32_t mode) {
    return vx::finder(vx::byHandle(h), mode);
}
VX_API int32_t VXH_endVXThread(VXBodyHandle h) { return vx::endThread(vx::byHandle(h)); }
VX_API int16_t* VXH_getFinderDataPointer(VXBodyHandle h, int32_t kind) {
    return vx::finderData(vx::byHandle(h), kind);
}
VX_API bool VXH_checkOverPixel(VXBodyHandle h, int32_t first, int32_t second) {
    return vx::overPixel(vx::byHandle(h), first, second);
}
VX_API int32_t VXH_setUserCancel(VXBodyHandle h) { return vx::cancel(vx::byHandle(h)); }
VX_API int32_t VXH_getExpoIndex(VXBodyHandle h) { return vx::expoIndex(vx::byHandle(h)); }
VX_API int32_t VXH_setFreqValue(VXBodyHandle h, int32_t on, float frequency) {
    return vx::freqValue(vx::byHandle(h), on, frequency);
}
VX_API int32_t VXH_setLenzType(VXBodyHandle h, int32_t lensType) {
    return vx::lensType(vx::byHandle(h), lensType);
}
VX_API int32_t VXH_setExposureTable(VXBodyHandle h) {
    return vx::exposureTable(vx::byHandle(h), VX_ERR_BAD_HANDLE);
}
VX_API int32_t VXH_setSyncExposureTable(VXBodyHandle h, float frequency) {
    return vx::syncExposureTable(vx::byHandle(h), VX_ERR_BAD_HANDLE, frequency);
}
VX_API int32_t VXH_getStringListCount(VXBodyHandle h, int32_t listKind) {
    return vx::listCount(vx::byHandle(h), listKind);
}
VX_API const char* VXH_getStringList(VXBodyHandle h, int32_t listKind, int32_t index) {
    return vx::listEntry(vx::byHandle(h), listKind, index);
}
VX_API int32_t VXH_setUserCalibData(VXBodyHandle h, UserCalibSettingStruct* data) {
    return vx::userCalibration(vx::byHandle(h), data);
}
VX_API int32_t VXH_setLightUnifomityData(VXBodyHandle h, sMesDataSet*) {
    // Only checks the handle. The data is ignored and the body is not called.
    return vx::findBody(h) ? 0 : VX_ERR_BAD_HANDLE;
}
VX_API int32_t VXH_getFirmVersion(VXBodyHandle h, char* text) {
    return vx::text(vx::byHandle(h), text, [&](CVXBody& b) { return b.GetFirmVersion(text); });
}
VX_API int32_t VXH_getCalibInfo(VXBodyHandle h, char* text) {
    return vx::text(vx::byHandle(h), text, [&](CVXBody& b) { return b.GetCalibInfo(text); });
}
VX_API int32_t VXH_getDLLVersion(VXBodyHandle h, char* text, int16_t which) {
    return vx::text(vx::byHandle(h), text,
                    [&](CVXBody& b) { return b.GetDLLVersion(text, which); });
}
VX_API int32_t VXH_getUSBVersion(VXBodyHandle h, char* text) {
    return vx::text(vx::byHandle(h), text, [&](CVXBody& b) { return b.GetUSBVersion(text); });
}
VX_API int32_t VXH_judgeZeroCalibration(VXBodyHandle h, int32_t mode) {
    return vx::judgeZero(vx::byHandle(h), mode);
}
VX_API int32_t VXH_doZeroCalibrationMeasure(VXBodyHandle h, int32_t mode, int32_t limit1,
                                            int32_t limit2) {
    return vx::zeroMeasure(vx::byHandle(h), mode, limit1, limit2);
}
VX_API int32_t VXH_stopZeroCalibrationThread(VXBodyHandle h) {
    return vx::stopZero(vx::byHandle(h));
}
VX_API int32_t VXH_getTestFrameCount(VXBodyHandle h) { return vx::testFrames(vx::byHandle(h)); }
VX_API int32_t VXH_getNonFiniteCount(VXBodyHandle h) { return vx::nonFinite(vx::byHandle(h)); }
VX_API int32_t VXH_getSensorTemperature(VXBodyHandle h, float* temperature) {
    return vx::sensorTemperature(vx::byHandle(h), temperature);
}
VX_API int32_t VXH_getLastErrorText(VXBodyHandle h, char* text, int32_t size) {
    return vx::lastErrorText(vx::byHandle(h), text, size);
}

// ---- The flat functions: the default body ---------------------------------

VX_API int32_t InitDLL(void) {
    // Only drops the default body, and always returns 1.
    vx::destroyDefaultBody();
    return 1;
}

VX_API int32_t InitLib(int32_t bodyKind) {
    vx::destroyDefaultBody();
    // The old body is gone before the new one is made (unless a call of
    // another thread still runs on it).
    uint32_t handle = 0;
    CVXBody* raw = nullptr;
    // On a factory or registration failure, handle stays 0 and raw null, so no default body is
    // left.
    const int32_t result = vx::createBody(bodyKind, handle, raw);
    // Stored even when InitLib failed, so a body whose InitLib failed still serves the flat
    // functions.
    vx::defaultHandle.store(handle);
    g_pBody = raw;
    return result;
}

VX_API int32_t getConnectedList(int64_t* list) { return vx::connectedList(vx::flat(), list); }
VX_API int32_t setConnectBody(int32_t serialNo, const char* folder) {
    return vx::connect(vx::flat(), serialNo, folder);
}
VX_API int32_t setCloseBody(void) { return vx::close(vx::flat()); }
VX_API int32_t setBodySetting(VXBodySettingStruct settings) {
    return vx::setSettings(vx::flat(), settings);
}
VX_API VXBodySettingStruct getBodySetting(void) { return vx::settings(vx::flat()); }
VX_API int32_t setBodySettingMessageInfo(VXBodySettingStruct settings) {
    return vx::setMessageInfo(vx::flat(), settings);
}
VX_API int32_t doMeasure(void) { return vx::measure(vx::flat()); }
VX_API sMesDataSet* getXYZData(void) { return vx::xyzData(vx::flat()); }
VX_API int32_t doFinder(int32_t mode) { return vx::finder(vx::flat(), mode); }
VX_API int32_t endVXThread(void) { return vx::endThread(vx::flat()); }
VX_API int16_t* getFinderDataPointer(int32_t kind) { return vx::finderData(vx::flat(), kind); }
VX_API bool checkOverPixel(int32_t first, int32_t second) {
    return vx::overPixel(vx::flat(), first, second);
}
// The status is dropped, so a caller cannot tell whether a body existed.
VX_API void setUserCancel(void) { vx::cancel(vx::flat()); }
VX_API int32_t getExpoIndex(void) { return vx::expoIndex(vx::flat()); }
VX_API int32_t setFreqValue(int32_t on, float frequency) {
    return vx::freqValue(vx::flat(), on, frequency);
}
VX_API int32_t setLenzType(int32_t lensType) { return vx::lensType(vx::flat(), lensType); }
// 0 is passed as the missing status, so no default body looks like a failed reload.
VX_API int32_t setExposureTable(void) { return vx::exposureTable(vx::flat(), 0); }
VX_API int32_t setSyncExposureTable(float frequency) {
    return vx::syncExposureTable(vx::flat(), 0, frequency);
}
VX_API int32_t getStringListCount(int32_t listKind) { return vx::listCount(vx::flat(), listKind); }
VX_API const char* getStringList(int32_t listKind, int32_t index) {
    return vx::listEntry(vx::flat(), listKind, index);
}
VX_API int32_t setUserCalibData(UserCalibSettingStruct* data) {
    return vx::userCalibration(vx::flat(), data);
}
// Always 0, even without a default body.
VX_API int32_t setLightUnifomityData(sMesDataSet*) { return 0; }
VX_API int32_t getFirmVersion(char* text) {
    return vx::text(vx::flat(), text, [&](CVXBody& b) { return b.GetFirmVersion(text); });
}
VX_API int32_t getCalibInfo(char* text) {
    return vx::text(vx::flat(), text, [&](CVXBody& b) { return b.GetCalibInfo(text); });
}
VX_API int32_t getDLLVersion(char* text, int16_t which) {
    return vx::text(vx::flat(), text, [&](CVXBody& b) { return b.GetDLLVersion(text, which); });
}
VX_API int32_t getUSBVersion(char* text) {
    return vx::text(vx::flat(), text, [&](CVXBody& b) { return b.GetUSBVersion(text); });
}
VX_API int32_t judgeZeroCalibration(int32_t mode) { return vx::judgeZero(vx::flat(), mode); }
VX_API int32_t doZeroCalibrationMeasure(int32_t mode, int32_t limit1, int32_t limit2) {
    return vx::zeroMeasure(vx::flat(), mode, limit1, limit2);
}
VX_API int32_t stopZeroCalibrationThread(void) { return vx::stopZero(vx::flat()); }
VX_API int32_t getTestFrameCount(void) { return vx::testFrames(vx::flat()); }
VX_API int32_t getNonFiniteCount(void) { return vx::nonFinite(vx::flat()); }
VX_API int32_t getSensorTemperature(float* temperature) {
    return vx::sensorTemperature(vx::flat(), temperature);
}
VX_API int32_t getLastErrorText(char* text, int32_t size) {
    return vx::lastErrorText(vx::flat(), text, size);
}

}  // extern "C"
