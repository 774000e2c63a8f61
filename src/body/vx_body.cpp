// CVXBody: construction, destruction, the base behaviour of every slot and
// the members shared by all bodies.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "body/body_texts.h"
#include "body/table_store.h"
#include "calib/mapped_file.h"
#include "platform/auto_reset_event.h"
#include "platform/folders.h"
#include "platform/ini_profile.h"
#include "platform/message_window.h"
#include "platform/notify.h"
#include "platform/worker_thread.h"
#include "vxbody/vxbody.hpp"

namespace {

// The shipped table holds more steps than this; the base auto exposure
// simply settles on it.
constexpr int32_t kBaseAutoExposureIndex = 5;

// A new body's shutter time: one 60 Hz frame, in whole microseconds.
constexpr int32_t kDefaultShutterMicroseconds =
    static_cast<int32_t>(vx::kFrame60HzMicroseconds + 0.5);

// The base body has no sensor to read its temperature from: it loads the
// temperature coefficients of this fixed entry of the 0 to 1023 scale.
constexpr float kBaseBodyTemperature = 305.0f;

// Texts standing in for the host's string resources of the fallback
// calibration folder.
constexpr const char* kFolderProfileSection = "SETTINGS";
constexpr const char* kFolderProfileEntry = "CALIBRATION_FOLDER";
// Shown by SetFolderPath when the profile names no folder, just before it falls back to the home
// folder.
constexpr const char* kFolderPrompt =
    "The common documents folder cannot be found; the calibration files are kept in your home "
    "folder.";

void copyText(char* dest, const std::string& text) {
    // Copies the terminating NUL as well, so dest must hold text.size() + 1 bytes; nothing here
    // checks the length of dest.
    std::memcpy(dest, text.c_str(), text.size() + 1);
}

}  // namespace

// The two events and the send group are built in the initializer list, ahead of everything else.
// The store has to exist before the settings defaults are set, because the exposure count and the
// middle exposure step are read from its table.
CVXBody::CVXBody()
    : calibReadyEvent(std::make_unique<vx::AutoResetEvent>()),
      filterStartEvent(std::make_unique<vx::AutoResetEvent>()),
      sendGroup(std::make_unique<vx::SendGroup>()) {
    darkFrames.clear();
    tableStore = std::make_unique<vx::CTableStore>();

    // Defaults of the settings record.
    settings = VXBodySettingStruct{};
    settings.applyExposure = 1;
    settings.syncMode = 0;
    settings.autoExposure = 1;
    settings.serialNo = 0;
    settings.exposureCount = tableStore->getExposureCount();
    // The middle step, by integer division: 17 steps give index 8, and 16 steps also give 8.
    settings.exposureIndex = settings.exposureCount / 2;
    settings.shutterSpeed = kDefaultShutterMicroseconds;
    settings.ndFilter = 6;
    settings.gain = 0;
    settings.averagingIndex = 0;
    settings.resolutionIndex = 0;
    settings.yOnlyMode = 0;
    settings.syncFrequency = 60.0f;
    settings.lensType = 0;
    settings.lensPosition = 0;
    settings.areaStartX = 0;
    settings.areaEndX = 979;
    settings.areaStartY = 0;
    settings.areaEndY = 979;
    settings.calcRect = VXRect{0, 0, 0, 0};
    settings.hwndParent = 0;
    settings.messageId = 0;
    settings.calcMode = 0;
    settings.userCalibration = 0;
    settings.levelLimit = 0.0f;
    settings.filterIndex = 0;
    // previousSettings starts out equal to the defaults, so it holds a full record before any
    // setBodySetting.
    previousSettings = settings;
    darkCountReady = false;
    // darkCountReady starts false, so the first record applied with applyExposure set calls
    // InitalizeDarkCount whatever its frequency is.
    lastSyncFrequency = vx::kNoDarkFramesFrequency;
}

CVXBody::~CVXBody() {
    // The threads are stopped first, before any frame, map or table they could read is released.
    stopAllThreads();
    darkFrames.clear();
    ccdMismatchMap.reset();
    for (auto& frame : zeroCalFrames) frame.reset();
    tableStore.reset();
    // clear() keeps the capacity; shrink_to_fit then asks for the vector's storage to be released
    // as well.
    darkFrames.shrink_to_fit();
    // The events go last, filterStartEvent before calibReadyEvent, as the
    // members are destroyed in reverse order.
}

// ---- slots with simple base behaviour ---------------------------------

int16_t* CVXBody::getFinderDataPointer(int32_t kind) {
    // Kinds 0 and 2 select the two over-pixel images; every other value, 1 included, returns the
    // finder image.
    switch (kind) {
        case 0: return overPixelImage1.get();
        case 2: return overPixelImage2.get();
        default: return finderImage.get();
    }
}

int32_t CVXBody::setFreqValue(int32_t on, float frequency) {
    if (!tableStore) return VX_ERR_NO_TABLE_STORE;
    // The frequency is set before the mode. If the mode is refused after the frequency was
    // accepted, the store keeps the new frequency while settings keep the old one.
    if (on == 1) {
        if (tableStore->setSyncFrequency(frequency) == 0) return VX_ERR_SYNC_FREQUENCY;
        if (tableStore->setSyncMode(1) == 0) return VX_ERR_SYNC_MODE;
        settings.syncMode = 1;
        settings.syncFrequency = frequency;
        return 0;
    }
    // Any value of on other than 1 turns sync off; the store's answer is ignored, and
    // settings.syncFrequency keeps its last value.
    tableStore->setSyncMode(0);
    settings.syncMode = 0;
    return 0;
}

// The base body needs no library start-up and reports success.
int32_t CVXBody::InitLib() { return 0; }
// The base body lists no instruments and does not write to the list.
int32_t CVXBody::GetConnectedList(int64_t*) { return 0; }

namespace {

// The text of a failed connection: the status, the instrument and folder,
// and the calibration file refused last on this thread, if any.
std::string connectFailureText(int32_t status, int32_t serialNo, const std::string& folder) {
    // For example, serial 5, folder "/cal" and status -71000 give: connecting instrument 5 with
    // calibration folder "/cal" ended with status -71000.
    std::string text = "connecting instrument " + std::to_string(serialNo) +
                       " with calibration folder \"" + folder + "\" ended with status " +
                       std::to_string(status);
    // The problem text is cleared in setConnectBody before the load, so only a file refused during
    // this attempt is appended.
    if (!vx::lastFileProblem().empty()) text += ": " + vx::lastFileProblem();
    return text;
}

}  // namespace

std::string CVXBody::getLastErrorText() const {
    // Reads and writes of lastErrorText both go through lastErrorMutex, so a reader gets either
    // the old text or the new one, never a string half assigned.
    std::lock_guard<std::mutex> lock(lastErrorMutex);
    return lastErrorText;
}

void CVXBody::setLastErrorText(std::string text) {
    std::lock_guard<std::mutex> lock(lastErrorMutex);
    lastErrorText = std::move(text);
}

int32_t CVXBody::setConnectBody(int32_t serialNo, std::string folder) {
    if (!tableStore) return VX_ERR_NO_TABLE_STORE;
    // This loader reports success as nonzero (1) and failure as 0, the reverse of the other
    // overload's loadLensTypes, which returns 0 on success.
    vx::clearFileProblem();
    if (tableStore->loadLensTypesFromLns(serialNo, folder) == 0) {
        setLastErrorText(connectFailureText(VX_ERR_CALIB_FILE, serialNo, folder));
        return VX_ERR_CALIB_FILE;
    }
    // The serial number is taken only after a successful load. The exposure count is read again
    // because the store's exposure table may have changed with the lens types.
    settings.serialNo = serialNo;
    settings.exposureCount = tableStore->getExposureCount();
    return 0;
}

int32_t CVXBody::setConnectBody(int32_t serialNo, std::string folder, _CalibInfo info,
                                int32_t flag) {
    if (!tableStore) return VX_ERR_NO_TABLE_STORE;
    vx::clearFileProblem();
    // Any nonzero status (-71000 to -74000) is passed through unchanged, and settings keep the
    // previous serial number.
    const int32_t r = tableStore->loadLensTypes(serialNo, folder, info, flag);
    if (r != 0) {
        setLastErrorText(connectFailureText(r, serialNo, folder));
        return r;
    }
    settings.serialNo = serialNo;
    settings.exposureCount = tableStore->getExposureCount();
    return 0;
}

int32_t CVXBody::setCloseBody() {
    // Only the serial number is cleared; the store keeps its loaded tables. The result is 1,
    // unlike the 0 that the other slots return on success.
    settings.serialNo = 0;
    return 1;
}

VXBodySettingStruct CVXBody::getBodySetting() {
    // The copy is made under settingsMutex, so the caller gets a record that was consistent at one
    // moment.
    std::lock_guard<std::mutex> lock(settingsMutex);
    return settings;
}

int32_t CVXBody::VXGetVXTemp() {
    if (!tableStore) return VX_ERR_NO_TABLE_STORE;
    // The status of the coefficient load is the result, 0 or negative.
    return tableStore->loadTemperatureCoefficients(kBaseBodyTemperature);
}

int32_t CVXBody::getSensorTemperature(float* temperature) {
    // The temperature is written only after VXGetVXTemp returns 0; on any failure *temperature is
    // left as it was.
    if (temperature == nullptr) return VX_ERR_NULL_ARGUMENT;
    const int32_t r = VXGetVXTemp();
    if (r != 0) return r;
    if (!tableStore) return VX_ERR_NO_TABLE_STORE;
    *temperature = tableStore->currentTemperature;
    return 0;
}

int32_t CVXBody::getFinderData() { return 0; }
// finderThread is an atomic pointer, and a non-null value is taken to mean the finder thread is
// running.
int32_t CVXBody::isRunnningFinderThread() { return finderThread.load() != nullptr ? 1 : 0; }
int32_t CVXBody::mesFinder() { return 0; }
// The base stubs below report success without touching any hardware or data.
int32_t CVXBody::doOneFilterMeasure(int32_t, int32_t) { return 0; }
int32_t CVXBody::getVXStatus() { return 0; }
int32_t CVXBody::setXYZFilter(int32_t) { return 0; }
int32_t CVXBody::doFilterInitialize() { return 0; }

int32_t CVXBody::GetFirmVersion(char* text) {
    // Each version getter copies a fixed text into the caller's buffer, which must be large enough
    // for it plus its NUL.
    if (text == nullptr) return VX_ERR_NULL_ARGUMENT;
    copyText(text, vx::kBaseFirmVersion);
    return 0;
}

int32_t CVXBody::GetCalibInfo(char* text) {
    if (text == nullptr) return VX_ERR_NULL_ARGUMENT;
    copyText(text, vx::baseCalibInfoText());
    return 0;
}

int32_t CVXBody::GetDLLVersion(char* text, int16_t) {
    if (text == nullptr) return VX_ERR_NULL_ARGUMENT;
    // The second argument is ignored.
    copyText(text, vx::kBaseLibraryVersion);
    return 0;
}

int32_t CVXBody::GetUSBVersion(char* text) {
    if (text == nullptr) return VX_ERR_NULL_ARGUMENT;
    copyText(text, vx::kBaseUsbVersion);
    return 0;
}

// The base body takes no dark frames. applyBodySetting does not look at this result and marks the
// dark count ready anyway.
bool CVXBody::InitalizeDarkCount(VXBodySettingStruct&) { return false; }
bool CVXBody::checkOverPixel(int32_t, int32_t) { return false; }

int32_t CVXBody::chkAutoExposure(int32_t, int32_t) {
    // The index is written under the lock, but setBodySetting runs after the lock is released:
    // applyBodySetting locks settingsMutex itself, and std::mutex cannot be locked twice by one
    // thread. If the record is then refused, settings.exposureIndex still stays 5.
    VXBodySettingStruct copy;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        settings.exposureIndex = kBaseAutoExposureIndex;
        copy = settings;
    }
    return setBodySetting(copy);
}

int32_t CVXBody::setBodySettingMessageInfo(VXBodySettingStruct s) {
    // Only the window and the message number are taken over; nothing is checked and the store is
    // not touched.
    if (!tableStore) return VX_ERR_NO_TABLE_STORE;
    settings.hwndParent = s.hwndParent;
    settings.messageId = s.messageId;
    return 0;
}

int32_t CVXBody::judgeZeroCalibration(int32_t mode) {
    if (!tableStore) return VX_ERR_NO_TABLE_STORE;
    return judgeZeroCalibrationSub(mode);
}

int32_t CVXBody::stopZeroCalibrationThread() {
    if (!tableStore) return VX_ERR_NO_TABLE_STORE;
    return stopZeroCalibrationThreadSub();
}

int32_t CVXBody::stopZeroCalibrationThreadSub() {
    // The base stop raises the cancel flag and returns at once, without waiting for any thread to
    // end.
    raiseCancel();
    return 0;
}

// The base body cannot measure a zero calibration, so it reports -1.
int32_t CVXBody::doZeroCalibrationMeasureFunction() { return -1; }
int32_t CVXBody::calcSetCCDMissmatchZeroCalibration() { return 0; }
int32_t CVXBody::calcCCDMissmatchZeroCalibration() { return 0; }
int32_t CVXBody::judgeCCDMissmatchZeroCalibration() { return 0; }
int32_t CVXBody::sendVXAllSetting(const VXBodySettingStruct*) { return 0; }

// ---- the settings record ------------------------------------------------

namespace {

// What setBodySetting changes in the store, kept so that a refused record
// leaves the store as it was.
struct StoreSelection {
    // The snapshot is taken after the calcMode and levelLimit checks and before selectInStore,
    // which is the only step that can change these fields.
    explicit StoreSelection(const vx::CTableStore& store)
        : syncMode(store.syncMode),
          syncFrequency(store.syncFrequency),
          exposureIndex(store.exposureIndex),
          averagingCount(store.averagingCount),
          lensTypeIndex(store.lensTypeIndex),
          lensPositionIndex(store.lensPositionIndex),
          resolutionIndex(store.resolutionIndex),
          yOnlyMode(store.yOnlyMode),
          filterIndex(store.filterIndex) {
        // The contents are copied rather than the pointer, so that tables the selections rewrite
        // in place can be put back.
        if (store.exposureSteps) exposureSteps = *store.exposureSteps;
        if (store.lensPositions) lensPositions = *store.lensPositions;
    }
    void restore(vx::CTableStore& store) const {
        store.syncMode = syncMode;
        store.syncFrequency = syncFrequency;
        store.exposureIndex = exposureIndex;
        store.averagingCount = averagingCount;
        store.lensTypeIndex = lensTypeIndex;
        store.lensPositionIndex = lensPositionIndex;
        store.resolutionIndex = resolutionIndex;
        store.yOnlyMode = yOnlyMode;
        store.filterIndex = filterIndex;
        // Contents are written back only where the store still has the table. If the table was
        // null at snapshot time but exists now, it receives an empty vector.
        if (store.exposureSteps) *store.exposureSteps = exposureSteps;
        if (store.lensPositions) *store.lensPositions = lensPositions;
    }

    int32_t syncMode;
    float syncFrequency;
    int32_t exposureIndex;
    int32_t averagingCount;
    int32_t lensTypeIndex;
    int32_t lensPositionIndex;
    int32_t resolutionIndex;
    int32_t yOnlyMode;
    int32_t filterIndex;
    std::vector<vx::ExposureStep> exposureSteps;
    std::vector<vx::LensPosition> lensPositions;
};

}  // namespace

namespace {

// "0 (a), 1 (b) or 2 (c)" for the entries of a list.
std::string allowedIndices(const std::vector<std::string>* list) {
    // Trace for {"a","b","c"}: i=0 gives "0 (a)"; i=1 adds ", 1 (b)"; at i=2, i+1 equals the size,
    // so " or 2 (c)" is added. A single entry gives just "0 (a)".
    if (list == nullptr || list->empty()) return "none (the list is empty)";
    std::string text;
    for (std::size_t i = 0; i < list->size(); ++i) {
        if (i > 0) text += i + 1 == list->size() ? " or " : ", ";
        text += std::to_string(i) + " (" + (*list)[i] + ")";
    }
    return text;
}

// The calculation modes: none, the mean of the optical-black rows, a fit.
constexpr int32_t kLastCalcMode = 2;

}  // namespace

// What a refused settings record got wrong, with the values allowed; the
// store still holds the selections the refused check saw.
std::string CVXBody::refusedSettingText(int32_t status, const VXBodySettingStruct& s) {
    // tableStore is dereferenced without a check; both callers have already returned early when it
    // is null.
    vx::CTableStore& store = *tableStore;
    auto list = [&store](int32_t kind) { return store.getStringList(kind); };
    const std::string given = "; ";
    switch (status) {
        case VX_ERR_CALC_MODE:
            return "calculation mode must be 0, 1 or 2" + given + std::to_string(s.calcMode) +
                   " was given";
        case VX_ERR_LEVEL_LIMIT: return "level limit must be a finite number" + given + "it is not";
        case VX_ERR_EXPOSURE_INDEX:
            // The count comes from the store before restore, so after a sync frequency change it
            // is the count of the refused frequency's table.
            return "exposure step must be from 0 to " +
                   std::to_string(store.getExposureCount() - 1) + given +
                   std::to_string(s.exposureIndex) + " was given";
        case VX_ERR_SYNC_FREQUENCY:
            return "sync frequency must be from 2.0 to 20000.0 Hz" + given +
                   std::to_string(s.syncFrequency) + " was given";
        case VX_ERR_AVERAGING:
            return "averaging must be " + allowedIndices(list(5)) +
                   " (with a count of at least 1)" + given + std::to_string(s.averagingIndex) +
                   " was given";
        case VX_ERR_LENS_TYPE:
            return "lens type must be " + allowedIndices(list(0)) + given +
                   std::to_string(s.lensType) + " was given";
        case VX_ERR_LENS_POSITION:
            return "lens position must be " + allowedIndices(list(1)) + given +
                   std::to_string(s.lensPosition) + " was given";
        case VX_ERR_RESOLUTION:
            return "resolution must be " + allowedIndices(list(6)) + given +
                   std::to_string(s.resolutionIndex) + " was given";
        // Statuses without a case of their own, VX_ERR_SYNC_MODE among them, get only the number.
        default: return "settings refused with status " + std::to_string(status);
    }
}

int32_t CVXBody::setBodySetting(VXBodySettingStruct s) {
    if (!tableStore) return VX_ERR_NO_TABLE_STORE;
    // A running finder reads the record, the store's selections and the
    // dark frames for every frame: it stops for the change and starts again
    // with the record that stands afterwards.
    const bool finderRan = isRunnningFinderThread() != 0;
    if (finderRan) endVXThread();
    const int32_t r = applyBodySetting(s);
    // The finder restarts whether the record was taken or refused.
    if (finderRan) doFinderContinue();
    return r;
}

int32_t CVXBody::applyBodySetting(VXBodySettingStruct s) {
    if (!tableStore) return VX_ERR_NO_TABLE_STORE;
    vx::CTableStore& store = *tableStore;

    // The caller cannot change the serial number or the exposure count through the record; both
    // are replaced before anything else is done.
    s.serialNo = settings.serialNo;
    s.exposureCount = store.getExposureCount();

    // Window, message number and user calibration are taken over before
    // anything is checked, and stay even when a later step fails.
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        settings.userCalibration = s.userCalibration;
        settings.hwndParent = s.hwndParent;
        settings.messageId = s.messageId;
    }

    // The record's selections are tried on the store (each check needs the
    // tables the previous one selected) and taken back when one is refused;
    // the dark frames and the settings change only for a record that passed.
    int32_t r = 0;
    // calcMode and levelLimit need no store, so a refusal here returns before the snapshot with
    // the store untouched.
    if (s.calcMode < 0 || s.calcMode > kLastCalcMode)
        r = VX_ERR_CALC_MODE;
    else if (!std::isfinite(s.levelLimit))
        r = VX_ERR_LEVEL_LIMIT;
    if (r != 0) {
        setLastErrorText(refusedSettingText(r, s));
        return r;
    }
    const StoreSelection before(store);
    // selectInStore may change s itself: it can clamp the exposure index and fill in shutter, ND
    // filter and gain, and those values are what settings receive below.
    r = selectInStore(s);
    if (r != 0) {
        setLastErrorText(refusedSettingText(r, s));
        before.restore(store);
        return r;
    }

    if (s.applyExposure != 0) {
        // With sync off, the comparison uses the fixed kSyncOffFrequency. For example, going from
        // sync at 60 Hz to sync at 50 Hz counts as a change and leads to new dark frames.
        const float frequency = s.syncMode != 0 ? s.syncFrequency : vx::kSyncOffFrequency;
        // A NaN compares unequal, so it counts as a change.
        if (!(frequency == lastSyncFrequency)) {
            lastSyncFrequency = frequency;
            darkCountReady = false;
        }
        if (!darkCountReady) {
            // The result is not checked: after a cancelled or failed dark series, darkCountReady
            // still becomes true and no new frames are taken until the frequency changes.
            InitalizeDarkCount(s);
            darkCountReady = true;
        }
    }

    // The lock is held through the end of the function, so previousSettings and settings change
    // together.
    std::lock_guard<std::mutex> lock(settingsMutex);
    previousSettings = settings;
    settings = s;
    return 0;
}

int32_t CVXBody::selectInStore(VXBodySettingStruct& s) {
    vx::CTableStore& store = *tableStore;
    // With applyExposure at 0, the exposure fields of s pass through unchecked and are stored as
    // the caller gave them.
    if (s.applyExposure != 0) {
        if (s.syncMode != 0) {
            if (store.setSyncMode(1) == 0) return VX_ERR_SYNC_MODE;
            if (store.setSyncFrequency(s.syncFrequency) == 0) return VX_ERR_SYNC_FREQUENCY;
            const int32_t n = store.getExposureCount();
            // In sync mode the exposure table depends on the frequency just set, so the index is
            // clamped to its last step: with 10 steps, index 14 becomes 9. Without sync, an index
            // that is too large is refused by the store instead.
            if (n <= s.exposureIndex) s.exposureIndex = n - 1;
        } else {
            store.setSyncMode(0);
        }
        if (store.setExposureIndex(s.exposureIndex) == 0) return VX_ERR_EXPOSURE_INDEX;
        // The shutter, ND filter and gain of the chosen step replace whatever values the caller
        // supplied.
        s.shutterSpeed = store.getShutterY(&s.exposureIndex);
        s.ndFilter = store.getNDFilter(&s.exposureIndex);
        s.gain = store.getGainY(&s.exposureIndex);
    }
    // The order matters: each setter checks against the tables the previous selection left in the
    // store, and the first refusal stops the chain with the later selections untried.
    if (store.setAveragingIndex(s.averagingIndex) == 0) return VX_ERR_AVERAGING;
    if (store.selectLensType(s.lensType) == 0) return VX_ERR_LENS_TYPE;
    if (store.setLensPosition(s.lensPosition) == 0) return VX_ERR_LENS_POSITION;
    if (store.setResolutionIndex(s.resolutionIndex) == 0) return VX_ERR_RESOLUTION;
    if (store.setMeasureMode(s.yOnlyMode, s.filterIndex) == 0) return VX_ERR_RESOLUTION;
    return 0;
}

// ---- non-virtual members -----------------------------------------------

int32_t CVXBody::setLenzType(int32_t lensType) {
    if (!tableStore) return VX_ERR_NO_TABLE_STORE;
    // On refusal the store is not restored and settings keep the old lens type; on success only
    // settings.lensType changes.
    if (tableStore->selectLensType(lensType) == 0) return VX_ERR_LENS_TYPE;
    settings.lensType = lensType;
    return 0;
}

int32_t CVXBody::setExposureTable() {
    if (!tableStore) return 0;
    // A positive loader result maps to 1; zero, a negative result or a missing store map to 0.
    return tableStore->loadExposureTable() > 0 ? 1 : 0;
}

int32_t CVXBody::setSyncExposureTable(float frequency) {
    if (!tableStore) return 0;
    return tableStore->buildSyncExposureTable(frequency) > 0 ? 1 : 0;
}

std::vector<std::string>* CVXBody::getStringList(int32_t listKind) {
    // Returns the store's own list, not a copy; nullptr without a store or when the store has no
    // list of that kind.
    if (!tableStore) return nullptr;
    return tableStore->getStringList(listKind);
}

int32_t CVXBody::getStringListCount(int32_t listKind) {
    const std::vector<std::string>* list = getStringList(listKind);
    // No list counts as 0 entries.
    return list == nullptr ? 0 : static_cast<int32_t>(list->size());
}

const char* CVXBody::getStringList(int32_t listKind, int32_t index) {
    const std::vector<std::string>* list = getStringList(listKind);
    // Unlike the other slots, this one reports errors by throwing std::invalid_argument. The
    // returned pointer stays valid only while that list entry is unchanged.
    if (list == nullptr) throw std::invalid_argument("string list has no entries");
    if (index < 0 || static_cast<std::size_t>(index) >= list->size())
        throw std::invalid_argument("string list index out of range");
    return (*list)[static_cast<std::size_t>(index)].c_str();
}

int32_t CVXBody::set_UserCalibData(UserCalibSettingStruct* data) {
    if (!tableStore) return VX_ERR_NO_TABLE_STORE;
    if (data == nullptr) return VX_ERR_NULL_ARGUMENT;
    return tableStore->set_UserCalibData(data);
}

int32_t CVXBody::set_LightUnifomityData(sMesDataSet*) { return 0; }

int32_t CVXBody::setCalibDate(_CalibDate* date, const char* text) {
    // Whatever parseCalibDate makes of the text, the result is 0 once both pointers are non-null.
    if (date == nullptr || text == nullptr) return VX_ERR_NULL_ARGUMENT;
    vx::parseCalibDate(date, text);
    return 0;
}

std::string CVXBody::SetFolderPath() {
    vx::IniProfile profile(vx::defaultProfilePath());
    std::string folder = profile.getString(kFolderProfileSection, kFolderProfileEntry);
    // A folder saved in the profile wins, whether it was saved by the user or by an earlier
    // fallback.
    if (!folder.empty()) return folder;
    // No dialog here: the fallback is the user's home folder, told to the
    // user and kept in the profile like a choice would be.
    vx::notifyUser(kFolderPrompt);
    folder = vx::homeFolder();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Writing the fallback into the profile means later calls find it at the top and do not notify
    // the user again.
    profile.writeString(kFolderProfileSection, kFolderProfileEntry, folder);
    return folder;
}

void CVXBody::setUserCancel() { raiseCancel(); }

void CVXBody::raiseCancel() {
    {
        // The flag is stored while cancelMutex is held, so a waiter cannot check the predicate,
        // miss the store and then sleep; the notify follows after the lock is released.
        std::lock_guard<std::mutex> lock(cancelMutex);
        userCancel.store(1);
    }
    cancelChanged.notify_all();
}

bool CVXBody::waitUnlessCancelled(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(cancelMutex);
    // Returns true as soon as a cancel is raised, or at once if one is already raised; returns
    // false when the timeout passes. The flag is not reset here.
    return cancelChanged.wait_for(lock, timeout, [this] { return userCancel.load() != 0; });
}

int32_t CVXBody::waitWhileInstrumentBusy() {
    // The deadline is fixed once, so the whole wait is capped at statusPollLimit however many
    // polls it takes.
    const auto deadline = std::chrono::steady_clock::now() + statusPollLimit;
    for (;;) {
        const int32_t r = getVXStatus();
        // Status 1 means busy. Any other value, 0 or a negative error, ends the wait and is
        // returned as it is; the base getVXStatus returns 0, so the loop ends on its first pass.
        if (r != 1) return r;
        if (userCancel.load() != 0) return VX_ERR_CANCELLED;
        if (std::chrono::steady_clock::now() >= deadline) return VX_ERR_INSTRUMENT_TIMEOUT;
        // The pause keeps the poll off the processor; a cancel ends it at once.
        if (waitUnlessCancelled(kStatusPollInterval)) return VX_ERR_CANCELLED;
    }
}

// ---- messages to the host -------------------------------------------------

int32_t CVXBody::sendMessageToParent(int32_t wParam, int32_t lParam, int32_t stopFinder) {
    // Without a window or a message number nothing is sent, and the finder is not stopped even
    // when stopFinder is 1.
    if (settings.hwndParent == 0 || settings.messageId == 0) return 0;
    // When asked, the finder is ended before the message is posted.
    if (stopFinder == 1 && finderThread.load() != nullptr) endVXThread();
    return vx::postHostMessage(settings.hwndParent, settings.messageId, wParam, lParam);
}

int32_t CVXBody::sendMessageThreadToParent(int32_t wParam, int32_t lParam) {
    if (settings.hwndParent == 0 || settings.messageId == 0) return 0;
    // Unlike sendMessageToParent, the finder is never stopped here. The send goes through
    // sendHostMessage together with the body's sendGroup.
    return vx::sendHostMessage(settings.hwndParent, settings.messageId, wParam, lParam,
                               sendGroup.get());
}

int32_t CVXBody::postMessageThreadToParent(int32_t wParam, int32_t lParam) {
    if (settings.hwndParent == 0 || settings.messageId == 0) return 0;
    return vx::postHostMessage(settings.hwndParent, settings.messageId, wParam, lParam);
}
