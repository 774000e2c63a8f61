// The one operation of the store outside the text tables that the fuzzed
// code links against (selecting a lens type reloads its gain file); the
// fuzz target never selects a lens type.
#include "tables/table_store.h"

namespace vx {

int32_t CTableStore::loadGainFactors(int32_t, const std::string&, int32_t) { return 0; }

}  // namespace vx
