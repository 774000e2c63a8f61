// CVX480: the zero calibration (six dark exposures, the user defect map
// built, stored and handed to the table store) and the map's resampling
// onto the three channel grids.
#include <algorithm>
#include <chrono>
#include <new>

#include "body/body_messages.h"
#include "body/table_store.h"
#include "calib/defect_map_resampling.h"
#include "calib/mapped_file.h"
#include "calib/user_defect_map_file.h"
#include "calib/zero_calibration_map.h"
#include "device/command_protocol.h"
#include "device/usb_lib.h"
#include "platform/ini_profile.h"
#include "vxbody/vxbody.hpp"

namespace code = vx::protocol::code;
namespace zc = vx::zerocal;

namespace {

// Subtracted from a negative result of a setting, the start or the plane read, as in the
// single-filter measurement.
constexpr int32_t kStartOffset = 40000;
constexpr int32_t kReadOffset = 41000;
constexpr int32_t kStartMeasurement = 0;
constexpr int32_t kStopMeasurement = 1;
constexpr int32_t kBusy = 1;
// Message 23 with this value on every status poll.
constexpr int32_t kPollTick = -1;
// The wheel position the run returns to when it ends.
constexpr int32_t kHomeFilter = 0;

// Both counts are set to 0 when a map is built and get the merged counts only after the map is
// stored.
constexpr const char* kProfileSection = "SETTINGS";
constexpr const char* kFactoryCountKey = "CALIBRATION_FILE_ERROR_COUNT";
constexpr const char* kUserCountKey = "ZERO_CALIBRATION_ERROR_COUNT";

// Channels of the resampling: X, Y, Z.
constexpr int32_t kChannels = 3;
// The Y channel's grid is computed; the X and Z grids come from sampling files.
constexpr int32_t kChannelY = 1;
constexpr char kChannelLetters[kChannels] = {'X', 'Y', 'Z'};

// Does nothing when no default profile path is found.
void writeProfileCount(const char* key, int32_t value) {
    const std::string path = vx::defaultProfilePath();
    if (path.empty()) return;
    vx::IniProfile(path).writeInt(kProfileSection, key, value);
}

}  // namespace

// ---- the run ----------------------------------------------------------------

void CVX480::freeZeroCalFrames() {
    // Called before the frames are allocated and on every way out of the run, so a run never
    // starts with or leaves behind the frames of another.
    for (auto& frame : zeroCalFrames) frame.reset();
    zeroCalReadPlane.release();
}

// Tries the home filter, and once more after a wheel initialisation; any non-negative result
// becomes 0.
int32_t CVX480::zeroCalibrationWheelHome() {
    int32_t r = setXYZFilter(kHomeFilter);
    if (r < 0) {
        if (doFilterInitialize() == 0) r = setXYZFilter(kHomeFilter);
    }
    return r < 0 ? r : 0;
}

// The run itself always returns 0; its outcome reaches the host as BM_ZERO_FAILED with the status
// or as BM_ZERO_DONE. Frames are allocated zeroed, the Y dark filter is measured at each gain, the
// wheel goes home, then the map is built.
int32_t CVX480::doZeroCalibrationMeasureFunction() {
    freeZeroCalFrames();
    for (auto& frame : zeroCalFrames) {
        // nothrow so that a shortage becomes a failure message rather than an exception.
        frame.reset(new (std::nothrow) int32_t[VX_PLANE_SIZE]());
        if (!frame) {
            freeZeroCalFrames();
            postMessageThreadToParent(vx::BM_ZERO_FAILED, VX_ERR_RESOURCES);
            return 0;
        }
    }
    for (int32_t g = 0; g < zc::kGains; ++g) {
        // A positive result is the instrument's own status: the frames of
        // that gain were not read, so the run stops as for a failure.
        int32_t r = doZeroCalibrationOneFilterMeasure(vx::FILTER_DARK_Y, g, 1);
        // The measurement returns 0 on a cancel, so the cancel becomes a status of its own here.
        if (r == 0 && userCancel.load() != 0) r = VX_ERR_CANCELLED;
        if (r != 0) {
            zeroCalibrationWheelHome();
            freeZeroCalFrames();
            postMessageThreadToParent(vx::BM_ZERO_FAILED, r);
            return 0;
        }
    }
    // A wheel that cannot go home ends the run before the map is touched.
    const int32_t home = zeroCalibrationWheelHome();
    if (home < 0) {
        freeZeroCalFrames();
        postMessageThreadToParent(vx::BM_ZERO_FAILED, home);
        return 0;
    }
    // A cancel is honoured until the map is stored; once it is, the run
    // has done its work and says so.
    const int32_t r = doZeroCalibLationRegst();
    freeZeroCalFrames();
    if (r < 0)
        postMessageThreadToParent(vx::BM_ZERO_FAILED, r);
    else
        postMessageThreadToParent(vx::BM_ZERO_DONE, 0);
    return 0;
}

// Sets shutter, gain and averaging, starts the exposure and polls until the instrument is no
// longer busy; the deadline is shutter times the averaging passed in, plus the margin.
int32_t CVX480::zeroCalibrationExposure(int32_t shutterUs, int32_t gain, int32_t averaging) {
    // A setting the instrument refused would leave the frame taken with
    // another exposure, and every pixel judged by the wrong levels.
    for (auto [c, value] : {std::pair{code::SSS, shutterUs}, std::pair{code::SAG, gain},
                            std::pair{code::SAT, averaging}}) {
        // A negative result has the start offset subtracted; a positive status is returned
        // unchanged.
        const int32_t r = command(c, &value);
        if (r < 0) return r - kStartOffset;
        if (r > 0) return r;
    }
    int32_t start = kStartMeasurement;
    int32_t r = command(code::MES, &start);
    if (r < 0) return r - kStartOffset;

    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::microseconds(static_cast<int64_t>(shutterUs) * averaging) +
                          std::chrono::milliseconds(busyMarginMs.load());
    for (;;) {
        sendMessageThreadToParent(vx::BM_ZERO_PROGRESS, kPollTick);
        r = command(code::GMS);
        if (userCancel.load() != 0) {
            int32_t stop = kStopMeasurement;
            return command(code::MES, &stop);
        }
        // 0 when the exposure ended; any other status that is not busy is returned as it stands.
        if (r != kBusy) return r;
        if (std::chrono::steady_clock::now() > deadline) {
            int32_t stop = kStopMeasurement;
            command(code::MES, &stop);
            return VX_ERR_STAYED_BUSY;
        }
        // The pause keeps the polls (and the host's messages) few; a cancel
        // ends it at once and is seen by the next poll.
        waitUnlessCancelled(kZeroCalPollInterval);
    }
}

// The long exposure of a gain goes to frame slot gain and the short one to slot kGains + gain;
// with three gains, gain 1 fills slots 1 and 4.
int32_t CVX480::doZeroCalibrationOneFilterMeasure(int32_t filter, int32_t gain, int32_t readData) {
    if (usbHandle.load() == 0) return VX_ERR_NOT_CONNECTED;
    // A gain outside the frame slots would write past them.
    if (gain < 0 || gain >= zc::kGains) return VX_ERR_NULL_ARGUMENT;
    int32_t r = setXYZFilter(filter);
    if (r < 0) return r;

    // With readData 0 nothing is read and the frame keeps its zeroed contents.
    auto read = [this, readData](int32_t frame) {
        if (readData == 0) return 0;
        // The frame must exist and the read plane must be allocatable before the instrument is
        // read.
        if (!zeroCalFrames[frame] || !zeroCalReadPlane.allocate()) return VX_ERR_RESOURCES;
        const int32_t rr = command(code::ReadLong0, zeroCalReadPlane.get());
        if (rr < 0) return rr - kReadOffset;
        std::copy_n(zeroCalReadPlane.get(), VX_PLANE_SIZE, zeroCalFrames[frame].get());
        return 0;
    };

    // Two progress steps per gain: 2g before the long exposure, 2g+1 before the short one.
    postMessageThreadToParent(vx::BM_ZERO_PROGRESS, 2 * gain);
    // A long frame that was not taken or not read would be judged as if
    // the sensor were black: the run ends with the status instead.
    r = zeroCalibrationExposure(zc::kLongShutterUs, gain, zc::kLongAveraging);
    if (r != 0) return r;
    // A cancel returns 0 here; the caller turns it into VX_ERR_CANCELLED.
    if (userCancel.load() != 0) return 0;
    r = read(gain);
    if (r != 0) return r;

    postMessageThreadToParent(vx::BM_ZERO_PROGRESS, 2 * gain + 1);
    r = zeroCalibrationExposure(zc::kShortShutterUs, gain, zc::kShortAveraging);
    if (r != 0) return r;
    if (userCancel.load() != 0) return 0;
    return read(zc::kGains + gain);
}

// ---- the map ----------------------------------------------------------------

int32_t CVX480::doZeroCalibLationRegst() {
    // A cancel at this point leaves the profile and the store untouched.
    if (userCancel.load() != 0) return VX_ERR_CANCELLED;
    writeProfileCount(kFactoryCountKey, 0);
    writeProfileCount(kUserCountKey, 0);
    if (!tableStore) return VX_ERR_NO_TABLE_STORE;
    // The store drops its references first, since the map it points to is replaced below.
    tableStore->setZeroCalibRefs(nullptr, nullptr, nullptr, nullptr);

    std::array<const int32_t*, zc::kFrames> frames{};
    for (int32_t f = 0; f < zc::kFrames; ++f) {
        frames[f] = zeroCalFrames[f].get();
        // Any frame not allocated counts as a map file error.
        if (frames[f] == nullptr) return zc::kMapFileError;
    }
    std::unique_ptr<uint8_t[]> map(new (std::nothrow) uint8_t[zc::kMapBytes]());
    if (!map || !channelMismatchMaps.allocate()) return VX_ERR_RESOURCES;
    // The new map is filled from the frames before it replaces ccdMismatchMap.
    zc::classifyAndWiden(frames, {map.get(), zc::kMapBytes});
    ccdMismatchMap = std::move(map);
    const std::span<uint8_t> m(ccdMismatchMap.get(), zc::kMapBytes);

    int32_t serial = 0;
    if (zeroCalibrationSerial(serial) != 0) return zc::kMapFileError;
    const std::string documents = zeroCalibrationDocuments();
    std::string error;
    if (!zc::createMapFolders(documents, &error)) {
        setLastErrorText("zero calibration: " + error);
        return zc::kMapFileError;
    }
    // The stored user map lives at this path; it is read below as the previous map and written
    // over at the end.
    const std::string path = zc::userDefectMapPath(documents, serial);

    zc::MergeCounts counts;
    {
        vx::CMappedFile previous;
        previous.mapReadOnly(path);
        vx::CMappedFile factory;
        const std::string base =
            tableStore->calibFolder + std::to_string(serial) + "/" + std::to_string(serial) + "_LS";
        const std::string stem = makeLensPathString(base);
        const std::span<const int32_t> factoryMap =
            stem.empty() ? std::span<const int32_t>{} : vx::calib::mapDefectMap(factory, stem);
        counts = zc::mergeDefectMaps(
            m, factoryMap, previous.array<uint8_t>(std::min(previous.size(), zc::kMapBytes)));
    }

    int32_t status = 0;
    // Either grid step failing sets the map file error, which later marks every pixel defective.
    if (calcSetCCDMissmatchZeroCalibration() < 0) status = zc::kMapFileError;
    if (calcCCDMissmatchZeroCalibration() < 0) status = zc::kMapFileError;
    releaseMismatchScratch();
    uint8_t* channels = channelMismatchMaps.get();
    auto handOver = [&] {
        tableStore->setZeroCalibRefs(ccdMismatchMap.get(), channels, channels + VX_SENSOR_PIXELS,
                                     channels + 2 * static_cast<std::size_t>(VX_SENSOR_PIXELS));
    };
    auto store = [&] {
        if (zc::writeUserDefectMap(path, m, &error)) return true;
        tableStore->setZeroCalibRefs(nullptr, nullptr, nullptr, nullptr);
        setLastErrorText("zero calibration: " + error);
        return false;
    };
    // The last moment a cancel leaves everything on disk as it was.
    if (userCancel.load() != 0) return VX_ERR_CANCELLED;
    // A fully defective window in any channel grid gives the second-limit status, whatever the
    // grid steps returned.
    if (judgeCCDMissmatchZeroCalibration() < 0) {
        status = zc::kAboveSecondLimit;
    } else if (status == 0) {
        // The sum of factory and user counts is judged against both limits; for example 30 factory
        // and 12 user defects are judged as 42.
        status = zc::judgeLimits(static_cast<int64_t>(counts.factory) + counts.user, zeroCalLimit1,
                                 zeroCalLimit2);
    } else {
        // The grids cannot be trusted: every pixel is taken as defective.
        std::fill(m.begin(), m.end(), uint8_t{1});
        std::fill_n(channels, channelMismatchMaps.size(), uint8_t{1});
        handOver();
        // The all-defective map is handed over and stored, and the error returned whatever the
        // write gives; the profile counts stay 0.
        store();
        return zc::kMapFileError;
    }
    handOver();
    if (!store()) return zc::kMapFileError;
    // Reached only after a successful store.
    writeProfileCount(kFactoryCountKey, counts.factory);
    writeProfileCount(kUserCountKey, counts.user);
    return status;
}

// ---- the channel grids ------------------------------------------------------

int32_t CVX480::calcSetCCDMissmatchZeroCalibration() {
    int32_t serial = 0;
    // Without a serial number the combined map is cleared to 0 before returning.
    if (zeroCalibrationSerial(serial) != 0) {
        if (ccdMismatchMap) std::fill_n(ccdMismatchMap.get(), zc::kMapBytes, uint8_t{0});
        return zc::kMapFileError;
    }
    if (!tableStore) return VX_ERR_NO_TABLE_STORE;
    if (!mismatchSamplingMaps.allocate()) return VX_ERR_RESOURCES;
    const std::string stem = makeLensPathString(tableStore->calibFolder + std::to_string(serial) +
                                                "/" + std::to_string(serial) + "_LS");
    // The sampling maps hold, for each channel, columns then rows of kGridPoints values each;
    // channel k starts at 2·k·kGridPoints.
    for (int32_t k = 0; k < kChannels; ++k) {
        float* columns =
            mismatchSamplingMaps.get() + 2 * static_cast<std::size_t>(k) * zc::kGridPoints;
        float* rows = columns + zc::kGridPoints;
        if (k == kChannelY) {
            zc::ySampling({columns, zc::kGridPoints}, {rows, zc::kGridPoints});
            continue;
        }
        vx::calib::PathBuffer hName, vName;
        vx::calib::samplingMapFileName(hName, stem, kChannelLetters[k], 'H');
        vx::calib::samplingMapFileName(vName, stem, kChannelLetters[k], 'V');
        vx::CMappedFile hFile, vFile;
        hFile.mapReadOnly(hName.c_str());
        vFile.mapReadOnly(vName.c_str());
        const std::span<const float> h = hFile.array<float>(zc::kGridPoints);
        const std::span<const float> v = vFile.array<float>(zc::kGridPoints);
        // An empty stem or an empty view of either file ends with VX_ERR_CALIB_FILE, after the
        // grids of the channels before it were filled.
        if (stem.empty() || h.empty() || v.empty()) return VX_ERR_CALIB_FILE;
        zc::samplingFromFiles(h, v, {columns, zc::kGridPoints}, {rows, zc::kGridPoints});
    }
    return 0;
}

// Resamples the combined map through each channel's grid into the work map and copies its first
// VX_SENSOR_PIXELS into that channel's slice of channelMismatchMaps.
int32_t CVX480::calcCCDMissmatchZeroCalibration() {
    if (!mismatchSamplingMaps.allocate() || !mismatchWorkMap.allocate() ||
        !channelMismatchMaps.allocate())
        return VX_ERR_RESOURCES;
    for (int32_t k = 0; k < kChannels; ++k) {
        const float* columns =
            mismatchSamplingMaps.get() + 2 * static_cast<std::size_t>(k) * zc::kGridPoints;
        const float* rows = columns + zc::kGridPoints;
        uint8_t* work = mismatchWorkMap.get();
        // Cleared for each channel so that one channel's marks do not carry into the next.
        std::fill_n(work, mismatchWorkMap.size(), uint8_t{0});
        zc::resampleChannel(ccdMismatchMap.get(), {columns, zc::kGridPoints},
                            {rows, zc::kGridPoints}, {work, mismatchWorkMap.size()});
        std::copy_n(work, VX_SENSOR_PIXELS,
                    channelMismatchMaps.get() + static_cast<std::size_t>(k) * VX_SENSOR_PIXELS);
    }
    return 0;
}

int32_t CVX480::judgeCCDMissmatchZeroCalibration() {
    int32_t result = 0;
    // Never made: every map is empty, nothing to judge.
    if (!channelMismatchMaps.allocated()) return 0;
    // The result is the map file error if any one of the three channel grids has a fully defective
    // window.
    for (int32_t k = 0; k < kChannels; ++k) {
        const uint8_t* grid =
            channelMismatchMaps.get() + static_cast<std::size_t>(k) * VX_SENSOR_PIXELS;
        if (zc::hasFullyDefectiveWindow({grid, zc::kGridPoints})) result = zc::kMapFileError;
    }
    return result;
}
