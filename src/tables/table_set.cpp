/*
 * Builds the table set's defaults and keeps its lens, resolution and measure-mode selections. The
 * constructor loads the default tables, resets the user matrix, selects exposure step 0 and clears
 * the zero-calibration map references, in that order. A lens index is turned into a lens code
 * through the lens type list, and that code picks the lens position file.
 */
#include "tables/table_set.h"

#include <string_view>

#include "tables/store_internal.h"

namespace vx {

namespace {

constexpr const char* kDefaultLensTypes = "16mm,00,1";
constexpr const char* kDefaultResolutions = "490 * 490,489,489,980 * 980,979,979,196 * 196,195,195";
constexpr const char* kDefaultList4 = "55,55,55,60,60,60";

}  // namespace

CTableSet::CTableSet() {
    loadDefaults();
    resetUserMatrix();
    exposureIndex = 0;
    setZeroCalibRefs(nullptr, nullptr, nullptr, nullptr);
}

// Builds the default tables.  A failed exposure table stops here: the
// averaging table, the lens and resolution lists and the lens positions are
// then not built, and their selections refuse every index.
int32_t CTableSet::loadDefaults() {
    if (loadExposureTable() != 1) return 0;
    loadAveragingTable();
    tables::refillList(lensTypes, std::string_view(kDefaultLensTypes));
    tables::refillList(resolutions, std::string_view(kDefaultResolutions));
    tables::refillList(list4Values, std::string_view(kDefaultList4));
    // Lens index 0 uses the code of the first default lens type.
    loadLensPositions(0);
    return 1;
}

int32_t CTableSet::loadLensPositions(int32_t lensIndex) {
    return loadLensPositionsOfCode(lensCodeOf(lensIndex));
}

int32_t CTableSet::lensCodeOf(int32_t lensIndex) const {
    // An absent or empty lens type list gives code 0, which takes the LS00LensPOS.txt file and the
    // default built-in list.
    if (!lensTypes || lensTypes->count() < 1 || lensIndex > lensTypes->count()) return 0;
    return lensTypes->getValue(lensIndex);
}

bool CTableSet::hasLensType(int32_t lensIndex) const {
    // Unlike lensCodeOf, this accepts only 0 to count-1.
    return lensTypes && lensIndex >= 0 && lensIndex < lensTypes->count();
}

int32_t CTableSet::setResolutionIndex(int32_t i) {
    // A refused index leaves the current resolution unchanged.
    if (!resolutions || i < 0 || i >= resolutions->count()) return 0;
    resolutionIndex = i;
    return 1;
}

// Both values are stored unchecked, and the call always reports success.
int32_t CTableSet::setMeasureMode(int32_t yOnly, int32_t filter) {
    yOnlyMode = yOnly;
    filterIndex = filter;
    return 1;
}

// Only the pointers are kept; the constructor passes nulls, so no map is referenced until a caller
// sets them.
void CTableSet::setZeroCalibRefs(const uint8_t* ccdMap, const uint8_t* mapX, const uint8_t* mapY,
                                 const uint8_t* mapZ) {
    ccdMismatchMap = ccdMap;
    channelMismatchMaps[0] = mapX;
    channelMismatchMaps[1] = mapY;
    channelMismatchMaps[2] = mapZ;
}

}  // namespace vx
