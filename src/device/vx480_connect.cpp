// CVX480: connecting to an instrument, its filter wheels and motors, the
// transfer of the settings, and the status, temperature and information
// queries.
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "body/body_texts.h"
#include "body/table_store.h"
#include "device/command_protocol.h"
#include "device/usb_lib.h"
#include "vxbody/vxbody.hpp"

namespace code = vx::protocol::code;

namespace {

// Offsets added to a failing command's result.
constexpr int32_t kFilterInitOffset = 21000;
constexpr int32_t kColourMoveOffset = 33000;
constexpr int32_t kNdRecoveryOffset = 34000;
constexpr int32_t kShutterOffset = 35000;
constexpr int32_t kAveragingOffset = 36000;
constexpr int32_t kGainOffset = 37000;
constexpr int32_t kTemperatureOffset = 38000;
constexpr int32_t kAreaOffset = 30000;

constexpr int32_t kColourWheel = 0;
constexpr int32_t kNdWheel = 1;
// The colour-wheel position of each measurement filter; any other filter
// goes to the dark position.
constexpr int32_t kDarkWheelPosition = 4;
constexpr int32_t kWheelPositionOfFilter[] = {0, kDarkWheelPosition, 1, 2, kDarkWheelPosition};
// The one move that a failure of the link may retry after a wheel
// initialisation: the Y filter on the colour wheel, the first ND filter.
constexpr int32_t kRetriedColourFilter = 0;
constexpr int32_t kRetriedNdPosition = 1;

constexpr std::size_t kTextBufferSize = vx::usb::kWorkBufferSize + 1;

// Motor set-up: control word, seven registers of three values, control word.
constexpr int32_t kMotorCount = 2;
constexpr int32_t kMotorControlFirst[2] = {0, 244};
constexpr int32_t kMotorControlLast[2] = {0, 81};
constexpr int32_t kMotorRegisters[7][3] = {{255, 255, 255}, {0, 100, 0}, {0, 31, 255}, {0, 3, 255},
                                           {0, 2, 88},      {0, 0, 0},   {0, 0, 0}};
constexpr int32_t kMotorConfigure = 1;

// The lens codes tried, in this order, when the lens of the settings has no
// defect map in the folder.
constexpr int32_t kFallbackLensCodes[] = {10, 20, 21, 22, 91, 92};
constexpr const char* kDefectMapSuffix = "_DMAP.CAL";

void fillWithSpaces(char* text) {
    std::memset(text, ' ', vx::usb::kWorkBufferSize);
    text[vx::usb::kWorkBufferSize] = '\0';
}

void copyText(char* out, const std::string& text) {
    const std::size_t n = std::min(text.size(), vx::usb::kWorkBufferSize);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

// ---- the connection ---------------------------------------------------------

int64_t CVX480::GetUSBHandle(int64_t id) { return usbLib ? usbLib->GetUSBHandle(id) : 0; }

void CVX480::CloseUSBHandle(int64_t handle) {
    if (usbLib && handle != 0) usbLib->CloseUSBHandle(handle);
}

void CVX480::CloseUSBHandle() { CloseUSBHandle(usbHandle.exchange(0)); }

int32_t CVX480::command(int32_t c, int32_t* a, int32_t* b, int32_t* cc, int32_t* d, int32_t* e) {
    const int64_t handle = usbHandle.load();
    if (handle == 0) return VX_ERR_NOT_CONNECTED;
    if (!usbLib) return VX_ERR_USB_LIBRARY;
    return usbLib->command(handle, c, a, b, cc, d, e);
}

int32_t CVX480::setConnectBody(int32_t serialNo, std::string folder) {
    if (usbHandle.load() != 0) setCloseBody();
    if (!usbLib || !usbLib->isLoaded()) return VX_ERR_USB_LIBRARY;
    const int64_t handle = GetUSBHandle(static_cast<int64_t>(serialNo));
    if (handle == 0) return VX_ERR_NO_INSTRUMENT;
    usbHandle.store(handle);

    int32_t r = doFilterInitialize();
    if (r != 0) return r;

    // Without a calibration text the record carries the serial number asked
    // for and nothing else: no id, no flags, every date 0.
    _CalibInfo info{};
    info.serialNo = serialNo;
    std::array<char, kTextBufferSize> text{};
    if (GetCalibInfo(text.data()) == 0) {
        // A text shorter than the record is read as if blank past its end.
        std::string calib(text.data());
        if (calib.size() < VX_CALIB_INFO_LENGTH) calib.resize(VX_CALIB_INFO_LENGTH, ' ');
        info = vx::parseCalibInfo(calib);
        if (info.serialNo != serialNo) {
            usbLib->drainInterrupts(handle);
            return VX_ERR_NO_INSTRUMENT;
        }
    }

    r = CVXBody::setConnectBody(serialNo, std::string(folder), info, 0);
    if (r == 0 || r == VX_ERR_CALIB_OUTDATED || r == VX_ERR_CALIB_MISSING) return r;
    settings.serialNo = 0;
    if (usbHandle.load() != 0) setCloseBody();
    return r;
}

int32_t CVX480::setCloseBody() {
    CloseUSBHandle();
    return CVXBody::setCloseBody();
}

// ---- filter wheels and motors ---------------------------------------------

int32_t CVX480::doFilterInitialize() {
    if (usbHandle.load() == 0) return VX_ERR_NOT_CONNECTED;
    for (int32_t wheel : {kColourWheel, kNdWheel}) {
        const int32_t r = command(code::FIN, &wheel);
        if (r != 0) return r - kFilterInitOffset;
    }
    return 0;
}

int32_t CVX480::setXYZFilter(int32_t filter) {
    if (usbHandle.load() == 0) return VX_ERR_NOT_CONNECTED;
    const bool known = filter >= 0 && filter < VX_FILTER_POSITIONS;
    int32_t wheel = kColourWheel;
    int32_t position = known ? kWheelPositionOfFilter[filter] : kDarkWheelPosition;
    int32_t r = command(code::FST, &wheel, &position);
    if (r >= 0) return r;
    // A move the link lost (time-out, failed call, no reply) leaves the
    // wheel where it was; after a fresh initialisation it is tried once more.
    if (filter == kRetriedColourFilter && doFilterInitialize() == 0) {
        r = command(code::FST, &wheel, &position);
        return r < 0 ? r - kColourMoveOffset : r;
    }
    return r - kColourMoveOffset;
}

int32_t CVX480::setNDFilter(int32_t position) {
    if (usbHandle.load() == 0) return VX_ERR_NOT_CONNECTED;
    int32_t wheel = kNdWheel;
    int32_t r = command(code::FST, &wheel, &position);
    if (r >= 0) return r;
    if (position == kRetriedNdPosition && doFilterInitialize() == 0) {
        r = command(code::FST, &wheel, &position);
        return r < 0 ? r - kNdRecoveryOffset : r;
    }
    return r - kColourMoveOffset;
}

void CVX480::initMotor() {
    for (int32_t motor = 0; motor < kMotorCount; ++motor) {
        int32_t m = motor;
        int32_t first[2] = {kMotorControlFirst[0], kMotorControlFirst[1]};
        command(code::smc, &m, &first[0], &first[1]);
        for (int32_t reg = 0; reg < 7; ++reg) {
            int32_t values[3] = {kMotorRegisters[reg][0], kMotorRegisters[reg][1],
                                 kMotorRegisters[reg][2]};
            int32_t index = reg;
            command(code::smr, &m, &index, &values[0], &values[1], &values[2]);
        }
        int32_t last[2] = {kMotorControlLast[0], kMotorControlLast[1]};
        command(code::smc, &m, &last[0], &last[1]);
    }
    int32_t configure = kMotorConfigure;
    command(code::SCF, &configure);
}

// ---- settings -------------------------------------------------------------

int32_t CVX480::sendVXAllSetting(const VXBodySettingStruct* s) {
    if (s == nullptr) return VX_ERR_NULL_ARGUMENT;
    int32_t r = setNDFilter(s->ndFilter);
    if (r != 0) return r;

    int32_t shutter = s->shutterSpeed;
    r = command(code::SSS, &shutter);
    if (r < 0) return r - kShutterOffset;
    if (r > 0) return r;

    int32_t gain = s->gain;
    r = command(code::SAG, &gain);
    if (r < 0) return r - kGainOffset;
    if (r > 0) return r;

    // The store's count is 0 until an averaging choice has been applied
    // (the dark frames of a first settings record are taken before that);
    // the instrument never averages over 0 frames, so the record's own
    // choice stands in, or 1.
    int32_t averaging = tableStore ? tableStore->averagingCount : 0;
    if (averaging <= 0 && tableStore && tableStore->averagingChoices) {
        const auto& choices = *tableStore->averagingChoices;
        if (s->averagingIndex >= 0 && static_cast<std::size_t>(s->averagingIndex) < choices.size())
            averaging = choices[static_cast<std::size_t>(s->averagingIndex)].count;
    }
    if (averaging <= 0) averaging = 1;
    r = command(code::SAT, &averaging);
    if (r > 0) return r - kAveragingOffset;
    if (r < 0) return r;

    int32_t area[4] = {s->areaStartX, s->areaStartY, s->areaEndX, s->areaEndY};
    r = command(code::SEA, &area[0], &area[1], &area[2], &area[3]);
    if (r > 0) return r - kAreaOffset;
    return r;
}

int32_t CVX480::setBodySetting(VXBodySettingStruct s) {
    if (usbHandle.load() == 0) return VX_ERR_NOT_CONNECTED;
    const bool finderRan = isRunnningFinderThread() != 0;
    if (finderRan) endVXThread();

    int32_t r = applyBodySetting(s);
    if (r == 0) {
        r = sendVXAllSetting(&settings);
        if (r != 0) {
            // The instrument goes back to what it had, and the body with
            // it: the record, and the store's choices that the transfer and
            // the measurements read (averaging count, exposure step, ...).
            settings = previousSettings;
            if (tableStore) {
                tableStore->setAveragingIndex(settings.averagingIndex);
                tableStore->setExposureIndex(settings.exposureIndex);
                if (tableStore->lensTypeIndex != settings.lensType)
                    tableStore->selectLensType(settings.lensType);
                tableStore->setLensPosition(settings.lensPosition);
                tableStore->setResolutionIndex(settings.resolutionIndex);
                tableStore->setMeasureMode(settings.yOnlyMode, settings.filterIndex);
            }
            sendVXAllSetting(&settings);
        }
    }
    if (finderRan) doFinderContinue();
    return r;
}

int32_t CVX480::setFreqValue(int32_t on, float frequency) {
    const int32_t r = CVXBody::setFreqValue(on, frequency);
    if (r != 0) return r;
    return setBodySetting(settings);
}

// ---- status, temperature and texts ----------------------------------------

int32_t CVX480::getVXStatus() {
    if (usbHandle.load() == 0) return VX_ERR_NOT_CONNECTED;
    const int32_t r = command(code::GMS);
    // A finder capture that keeps the instrument busy long past its
    // exposure ends the polling with a status of its own.
    const int64_t deadline = finderDeadlineTicks.load();
    if (r != 1) {
        finderDeadlineTicks.store(0);
        return r;
    }
    if (deadline != 0 && std::chrono::steady_clock::now().time_since_epoch().count() > deadline) {
        finderDeadlineTicks.store(0);
        return VX_ERR_STAYED_BUSY;
    }
    return r;
}

int32_t CVX480::VXGetVXTemp() {
    const int64_t handle = usbHandle.load();
    if (handle == 0) return VX_ERR_NOT_CONNECTED;
    if (!usbLib) return VX_ERR_USB_LIBRARY;
    int32_t count = vx::usb::kTemperatureReadings;
    std::array<unsigned char, vx::usb::kTemperatureRawBytes> raw{};
    float temperature = 0.0f;
    const int32_t r =
        usbLib->command(handle, code::ReadTemperature, &count, raw.data(), &temperature);
    if (r != 0) return r - kTemperatureOffset;
    if (!tableStore) return VX_ERR_NO_TABLE_STORE;
    return tableStore->loadTemperatureCoefficients(temperature);
}

int32_t CVX480::GetFirmVersion(char* text) {
    if (text == nullptr) return VX_ERR_NULL_ARGUMENT;
    if (usbHandle.load() == 0) return VX_ERR_NOT_CONNECTED;
    std::string version;
    const int64_t handle = usbHandle.load();
    const int32_t r = usbLib ? usbLib->command(handle, code::GVN, &version) : VX_ERR_USB_LIBRARY;
    if (r == 0)
        copyText(text, version);
    else
        fillWithSpaces(text);
    return r;
}

int32_t CVX480::GetCalibInfo(char* text) {
    if (text == nullptr) return VX_ERR_NULL_ARGUMENT;
    if (usbHandle.load() == 0) return VX_ERR_NOT_CONNECTED;
    std::string info;
    const int64_t handle = usbHandle.load();
    const int32_t r = usbLib ? usbLib->command(handle, code::gci, &info) : VX_ERR_USB_LIBRARY;
    if (r == 0)
        copyText(text, info);
    else
        fillWithSpaces(text);
    return r;
}

int32_t CVX480::GetUSBVersion(char* text) {
    if (text == nullptr) return VX_ERR_NULL_ARGUMENT;
    const int64_t handle = usbHandle.load();
    if (handle == 0) return VX_ERR_NOT_CONNECTED;
    if (!usbLib) return VX_ERR_USB_LIBRARY;
    std::string version;
    const int32_t r = usbLib->GetDriverVersion(handle, version);
    if (r == 0) copyText(text, version);
    return r;
}

std::string CVX480::makeLensPathString(const std::string& base) {
    auto stemFor = [&base](int32_t lensCode) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%02d", lensCode);
        return base + digits;
    };
    auto exists = [](const std::string& stem) {
        std::error_code ignored;
        return std::filesystem::is_regular_file(stem + kDefectMapSuffix, ignored);
    };
    std::string stem = stemFor(settings.lensType);
    if (exists(stem)) return stem;
    for (const int32_t lensCode : kFallbackLensCodes) {
        stem = stemFor(lensCode);
        if (exists(stem)) return stem;
    }
    return {};
}

int32_t CVX480::doMeasure() {
    if (usbHandle.load() == 0) return VX_ERR_NOT_CONNECTED;
    return CVXBody::doMeasure();
}
