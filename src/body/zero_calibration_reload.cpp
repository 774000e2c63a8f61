// CVXBody: the reload of a stored user defect map (judgeZeroCalibration),
// and where the zero calibration keeps that map.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "body/body_texts.h"
#include "body/table_store.h"
#include "calib/user_defect_map_file.h"
#include "calib/zero_calibration_map.h"
#include "platform/folders.h"
#include "vxbody/vxbody.hpp"

namespace {

// The reload could not create the map's folders or read the map.
constexpr int32_t kReloadFileError = -21000;
constexpr int32_t kReloadLoaded = 0;
constexpr int32_t kReloadMissing = 1;
constexpr int32_t kReloadOutdated = 2;
// Room for the longest calibration text a body gives (the instrument's
// work buffer holds 4096 characters) and its terminator.
constexpr std::size_t kCalibTextRoom = 8192;

}  // namespace

std::string CVXBody::zeroCalibrationDocuments() {
    std::string documents = vx::documentsFolder();
    if (documents.empty()) documents = SetFolderPath();
    return documents;
}

int32_t CVXBody::zeroCalibrationSerial(int32_t& serial, _CalibDate* date) {
    std::array<char, kCalibTextRoom> text{};
    const int32_t r = GetCalibInfo(text.data());
    if (r != 0) return r;
    // A shorter text is read as if blank past its end.
    std::string calib(text.data(), ::strnlen(text.data(), text.size()));
    if (calib.size() < VX_CALIB_INFO_LENGTH) calib.resize(VX_CALIB_INFO_LENGTH, ' ');
    const _CalibInfo info = vx::parseCalibInfo(calib);
    serial = info.serialNo;
    if (date != nullptr) *date = info.date0;
    return 0;
}

int32_t CVXBody::judgeZeroCalibrationSub(int32_t) {
    // The maps are replaced here: not while a measurement or a zero
    // calibration works with them.
    if (isMeasuring() || zeroCalThread.load() != nullptr) return VX_ERR_BUSY;
    tableStore->setZeroCalibRefs(nullptr, nullptr, nullptr, nullptr);

    const std::string documents = zeroCalibrationDocuments();
    std::string error;
    if (!vx::zerocal::createMapFolders(documents, &error)) {
        ccdMismatchMap.reset();
        setLastErrorText("user defect map: " + error);
        return kReloadFileError;
    }
    int32_t serial = 0;
    _CalibDate date{};
    const int32_t r = zeroCalibrationSerial(serial, &date);
    if (r != 0) {
        ccdMismatchMap.reset();
        return r;
    }

    const std::string path = vx::zerocal::userDefectMapPath(documents, serial);
    std::unique_ptr<uint8_t[]> map(new (std::nothrow) uint8_t[vx::zerocal::kMapBytes]());
    if (!map || !channelMismatchMaps.allocate()) {
        ccdMismatchMap.reset();
        return VX_ERR_RESOURCES;
    }
    const vx::zerocal::CalendarDate calibrated{date.year, date.month, date.day};
    switch (vx::zerocal::readUserDefectMap(path, calibrated, {map.get(), vx::zerocal::kMapBytes})) {
        case vx::zerocal::MapReadResult::Missing: ccdMismatchMap.reset(); return kReloadMissing;
        case vx::zerocal::MapReadResult::Outdated:
            ::unlink(path.c_str());
            ccdMismatchMap.reset();
            return kReloadOutdated;
        case vx::zerocal::MapReadResult::Failed:
            ccdMismatchMap.reset();
            setLastErrorText("user defect map: cannot read " + path);
            return kReloadFileError;
        case vx::zerocal::MapReadResult::Loaded: break;
    }
    std::fill_n(channelMismatchMaps.get(), channelMismatchMaps.size(), uint8_t{0});
    ccdMismatchMap = std::move(map);

    int32_t status = 0;
    if (calcSetCCDMissmatchZeroCalibration() < 0) status = vx::zerocal::kMapFileError;
    if (calcCCDMissmatchZeroCalibration() < 0) status = vx::zerocal::kMapFileError;
    releaseMismatchScratch();
    // A map that may lie misplaced on the grids is not trusted anywhere.
    if (judgeCCDMissmatchZeroCalibration() >= 0 && status == vx::zerocal::kMapFileError) {
        std::fill_n(ccdMismatchMap.get(), vx::zerocal::kMapBytes, uint8_t{1});
        std::fill_n(channelMismatchMaps.get(), channelMismatchMaps.size(), uint8_t{1});
    }
    uint8_t* channels = channelMismatchMaps.get();
    tableStore->setZeroCalibRefs(ccdMismatchMap.get(), channels, channels + VX_SENSOR_PIXELS,
                                 channels + 2 * static_cast<std::size_t>(VX_SENSOR_PIXELS));
    return kReloadLoaded;
}
