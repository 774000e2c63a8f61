// The text tables and lists of a body: exposure steps, averaging choices,
// lens positions, lens types, resolutions, the host's string lists, the user
// matrix and the current selection in each.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tables/averaging_table.h"
#include "tables/exposure_table.h"
#include "tables/lens_positions.h"
#include "tables/user_matrix.h"
#include "tables/value_list.h"

namespace vx {

// Operations report success as 1 and failure as 0.
class CTableSet : public CExposureTable,
                  public CAveragingTable,
                  public CLensPositionTable,
                  public CUserMatrix {
public:
    CTableSet();
    CTableSet(const CTableSet&) = delete;
    CTableSet& operator=(const CTableSet&) = delete;

    // Builds the default tables.
    int32_t loadDefaults();
    // The lens positions of the lens type at lensIndex.
    int32_t loadLensPositions(int32_t lensIndex);
    // The lens code of a lens type entry; 0 without lens types or for an
    // index outside the list.
    int32_t lensCodeOf(int32_t lensIndex) const;
    // Whether lensIndex names an entry of the lens type list.
    bool hasLensType(int32_t lensIndex) const;
    int32_t setResolutionIndex(int32_t i);
    int32_t setMeasureMode(int32_t yOnly, int32_t filter);
    void setZeroCalibRefs(const uint8_t* ccdMap, const uint8_t* mapX, const uint8_t* mapY,
                          const uint8_t* mapZ);

    // ---- host string lists: null when the id has no list ----
    std::vector<std::string>* getStringList(int32_t id);

    int32_t lensTypeIndex = 0;
    int32_t resolutionIndex = 0;
    int32_t yOnlyMode = 0;
    int32_t filterIndex = 0;
    const uint8_t* ccdMismatchMap = nullptr;
    const uint8_t* channelMismatchMaps[3] = {nullptr, nullptr, nullptr};

    std::unique_ptr<CValueList> lensTypes;
    std::unique_ptr<CValueList> resolutions;
    std::unique_ptr<CValueList> list4Values;
};

}  // namespace vx
