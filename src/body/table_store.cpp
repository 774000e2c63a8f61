#include "body/table_store.h"

#include <stdexcept>
#include <string>

#include "tables/store_internal.h"

namespace vx {

namespace {

constexpr const char* kDefaultLensTypes = "16mm,00,1";
constexpr const char* kDefaultResolutions = "490 * 490,489,489,980 * 980,979,979,196 * 196,195,195";
constexpr const char* kDefaultList4 = "55,55,55,60,60,60";

}  // namespace

CTableStore::CTableStore() {
    loadDefaults();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) userMatrix[r][c] = r == c ? 1.0f : 0.0f;
    }
    exposureIndex = 0;
    setZeroCalibRefs(nullptr, nullptr, nullptr, nullptr);
}

CTableStore::~CTableStore() = default;

// Builds the default tables.  A failed exposure table stops here: the
// averaging table, the lens and resolution lists and the lens positions are
// then not built, and their selections refuse every index.
int32_t CTableStore::loadDefaults() {
    if (loadExposureTable() != 1) return 0;
    loadAveragingTable();
    tables::refillList(lensTypes, std::string_view(kDefaultLensTypes));
    tables::refillList(resolutions, std::string_view(kDefaultResolutions));
    tables::refillList(list4Values, std::string_view(kDefaultList4));
    loadLensPositions(0);
    return 1;
}

int32_t CTableStore::getExposureCount() const {
    return exposureSteps ? static_cast<int32_t>(exposureSteps->size()) : 0;
}

int32_t CTableStore::setExposureIndex(int32_t i) {
    if (!tables::inTable(exposureSteps, i)) return 0;
    exposureIndex = i;
    return 1;
}

const ExposureStep& CTableStore::stepAt(const int32_t* index) const {
    const int32_t i = index != nullptr ? *index : exposureIndex;
    if (!tables::inTable(exposureSteps, i)) {
        throw std::invalid_argument("exposure step " + std::to_string(i) + " is not in the table of " +
                                    std::to_string(getExposureCount()) + " steps");
    }
    return (*exposureSteps)[static_cast<std::size_t>(i)];
}

int32_t CTableStore::getShutterY(const int32_t* index) const { return stepAt(index).shutterY; }
int32_t CTableStore::getShutterXZ(const int32_t* index) const { return stepAt(index).shutterXZ; }
int32_t CTableStore::getNDFilter(const int32_t* index) const { return stepAt(index).ndFilter; }
int32_t CTableStore::getGainY(const int32_t* index) const { return stepAt(index).gainY; }
int32_t CTableStore::getGainXZ(const int32_t* index) const { return stepAt(index).gainXZ; }

// A choice whose count is below 1 stays in the list for the host but cannot
// be selected: the measurement divides the summed counts by it.
int32_t CTableStore::setAveragingIndex(int32_t i) {
    if (!tables::inTable(averagingChoices, i)) return 0;
    const int32_t count = (*averagingChoices)[static_cast<std::size_t>(i)].count;
    if (count < 1) return 0;
    averagingCount = count;
    return 1;
}

int32_t CTableStore::setLensPosition(int32_t i) {
    if (!tables::inTable(lensPositions, i)) return 0;
    lensPositionIndex = i;
    return 1;
}

int32_t CTableStore::setResolutionIndex(int32_t i) {
    if (!resolutions || i < 0 || i >= resolutions->count()) return 0;
    resolutionIndex = i;
    return 1;
}

int32_t CTableStore::setMeasureMode(int32_t yOnly, int32_t filter) {
    yOnlyMode = yOnly;
    filterIndex = filter;
    return 1;
}

void CTableStore::setZeroCalibRefs(const uint8_t* ccdMap, const uint8_t* mapX, const uint8_t* mapY,
                                   const uint8_t* mapZ) {
    ccdMismatchMap = ccdMap;
    channelMismatchMaps[0] = mapX;
    channelMismatchMaps[1] = mapY;
    channelMismatchMaps[2] = mapZ;
}

int32_t CTableStore::selectLensType(int32_t i) {
    if (!lensTypes || i < 0 || i >= lensTypes->count()) return 0;
    lensTypeIndex = i;
    loadLensPositions(i);
    loadGainFactors(serialNo, calibFolder, i);
    return 1;
}

}  // namespace vx
