// Lens types at connection: the lens list, the check of each lens's
// calibration date, and the gain factors of the selected lens.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "calib/calibration_check.h"
#include "calib/calibration_files.h"
#include "calib/calibration_set.h"
#include "platform/folders.h"
#include "tables/comma_table.h"
#include "tables/table_set.h"

namespace vx {

namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kMissingFiles = -72000;
constexpr int32_t kNoGainFile = -73000;
constexpr int32_t kOutdatedFiles = -74000;

constexpr int32_t kDateValid = 0;
constexpr int32_t kDateOutdated = 1;
constexpr int32_t kDateNoFile = 2;
constexpr int32_t kDateUnusable = 3;
// With this mode only the presence of the file counts.
constexpr int32_t kModePresenceOnly = 1;
// A calibration this many days newer than its file makes the file outdated.
constexpr int64_t kOutdatedDays = 2;
constexpr int64_t kSecondsPerDay = 86400;

// The lenses 2, 3 and 4 share one temperature calibration.
constexpr int32_t kSharedLensFirst = 2;
constexpr int32_t kSharedLensLast = 4;

bool isSharedLens(int32_t i) { return i >= kSharedLensFirst && i <= kSharedLensLast; }

const _CalibDate& dateOfLens(const _CalibInfo& info, int32_t i) {
    return calib::calibrationDateOfLens(info, i);
}

// The temperature file of ND position 6 of a lens: its presence and date
// stand for the lens's whole calibration.
std::string referenceFileOf(const CTableSet& tables, int32_t serial, const std::string& folder,
                            int32_t lensIndex) {
    const std::string base = CCalibrationSet::makeLensFileBase(tables, serial, folder, lensIndex);
    calib::PathBuffer path;
    calib::temperatureFileName(path, base, calib::kReferenceNdKey);
    return path.str();
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

// The calibration date that covers lens index i.
const _CalibDate& calib::calibrationDateOfLens(const _CalibInfo& info, int32_t i) {
    switch (i) {
        case 1: return info.date2;
        case 2:
        case 3:
        case 4: return info.date3;
        case 5: return info.date4;
        case 6: return info.date5;
        default: return info.date1;
    }
}

int32_t CCalibrationSet::checkCalibrationFileDate(const std::string& path, int32_t year,
                                                  int32_t month, int32_t day, int32_t mode) {
    if (year == 0 || day < 1 || day > 31) return kDateUnusable;
    const std::string name = resolveFileName(path);
    // O_NONBLOCK: a pipe in place of the file must not block the open.
    const Fd file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return kDateNoFile;
    if (mode == kModePresenceOnly) return kDateValid;

    int32_t fileYear = 0, fileMonth = 0, fileDay = 0;
    if (!fileDateUtc(name, fileYear, fileMonth, fileDay)) return kDateNoFile;
    const int64_t calibrated = localMidnight(year, month, day);
    const int64_t written = localMidnight(fileYear, fileMonth, fileDay);
    if (calibrated == -1 || written == -1) return kDateUnusable;
    return (calibrated - written) / kSecondsPerDay >= kOutdatedDays ? kDateOutdated : kDateValid;
}

int32_t CCalibrationSet::loadLensTypes(CTableSet& tables, int32_t serial, const std::string& folder,
                                       const _CalibInfo& info, int32_t mode) {
    std::unique_ptr<CValueList>& lensTypes = tables.lensTypes;
    if (!lensTypes) lensTypes = std::make_unique<CValueList>();
    const std::string tablePath = tableFilePath(calib::kLensTypeTableName);
    if (lensTypes->loadFromFile(tablePath) != 1) return VX_ERR_CALIB_FILE;
    const std::string root = withTrailingSeparator(folder);

    // Lenses 2 to 4 are judged by one file: the last of theirs that passes.
    std::string reference;
    for (int32_t i = kSharedLensFirst; i <= kSharedLensLast && i < lensTypes->count(); ++i) {
        const std::string path = referenceFileOf(tables, serial, root, i);
        const _CalibDate& d = info.date3;
        if (checkCalibrationFileDate(path, d.year, d.month, d.day, mode) == kDateValid)
            reference = path;
    }

    // From the end, so that removing a lens keeps the lower indices valid.
    bool missing = false;
    bool outdated = false;
    for (int32_t i = lensTypes->count() - 1; i >= 0; --i) {
        const std::string path = isSharedLens(i) && !reference.empty()
                                     ? reference
                                     : referenceFileOf(tables, serial, root, i);
        const _CalibDate& d = dateOfLens(info, i);
        const int32_t check = checkCalibrationFileDate(path, d.year, d.month, d.day, mode);
        if (check == kDateValid) continue;
        lensTypes->removeAt(i);
        if (check == kDateNoFile) missing = true;
        if (check == kDateOutdated) outdated = true;
    }

    if (lensTypes->count() == 0) return missing ? VX_ERR_CALIB_FILE : kNoGainFile;
    if (loadGainFactors(tables, serial, root, 0) == 0) return kNoGainFile;
    serialNo = serial;
    calibFolder = root;
    if (missing) return kMissingFiles;
    if (outdated) return kOutdatedFiles;
    return kOk;
}

int32_t CCalibrationSet::loadGainFactors(CTableSet& tables, int32_t serial,
                                         const std::string& folder, int32_t lensIndex) {
    const std::string base = makeLensFileBase(tables, serial, folder, lensIndex);
    if (base.empty()) return 0;
    calib::PathBuffer path;
    calib::gainFileName(path, base);
    tables::FileLines lines(path.str());
    if (!lines.isOpen()) return 0;

    // Line k holds the label and the factor of gain level k.
    std::vector<float> factors;
    const int32_t read =
        tables::readCommaTable(lines, 2, [&](const std::vector<std::string>& tokens) {
            factors.push_back(tables::toFloat(tokens[1]));
        });
    if (read != 1) return 0;

    if (!tables.exposureSteps) return 1;
    const auto levels = static_cast<int64_t>(factors.size());
    for (ExposureStep& step : *tables.exposureSteps) {
        if (step.gainY >= 0 && step.gainY < levels)
            step.gainFactorY = factors[static_cast<std::size_t>(step.gainY)];
        if (step.gainXZ >= 0 && step.gainXZ < levels)
            step.gainFactorXZ = factors[static_cast<std::size_t>(step.gainXZ)];
    }
    return 1;
}

// The base body's connection: the lens list "<folder>/<serial>.LNS", then the
// gain file of the first lens of that list in the instrument's folder, as
// every other lens selection reads it.  Either missing: nothing changes.
int32_t CCalibrationSet::loadLensTypesFromLns(CTableSet& tables, int32_t serial,
                                              const std::string& folder) {
    std::unique_ptr<CValueList>& lensTypes = tables.lensTypes;
    const std::string root = withTrailingSeparator(folder);
    CValueList lenses;
    if (lenses.loadFromFile(calib::lensListFileName(root, serial)) != 1) return 0;
    if (!lensTypes) lensTypes = std::make_unique<CValueList>();
    std::swap(*lensTypes, lenses);
    if (loadGainFactors(tables, serial, root, 0) == 0) {
        std::swap(*lensTypes, lenses);  // the previous list comes back
        return 0;
    }
    serialNo = serial;
    calibFolder = root;
    return 1;
}

int32_t CCalibrationSet::selectLensType(CTableSet& tables, int32_t i) {
    if (!tables.hasLensType(i)) return 0;
    tables.lensTypeIndex = i;
    tables.loadLensPositions(i);
    loadGainFactors(tables, serialNo, calibFolder, i);
    return 1;
}

std::string CCalibrationSet::makeLensFileBase(const CTableSet& tables, int32_t serial,
                                              const std::string& folder, int32_t lensIndex) {
    if (!tables.hasLensType(lensIndex)) return {};
    calib::PathBuffer base;
    calib::appendLensFileBase(base, folder, serial, tables.lensTypes->getValue(lensIndex));
    return base.str();
}

bool CCalibrationSet::lensFileBase(const CTableSet& tables, calib::PathBuffer& out) const {
    const int32_t i = tables.lensTypeIndex;
    if (!tables.hasLensType(i)) return false;
    calib::appendLensFileBase(out, calibFolder, serialNo, tables.lensTypes->getValue(i));
    return !out.overflowed();
}

}  // namespace vx
