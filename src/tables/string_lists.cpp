#include "tables/table_set.h"

namespace vx {

namespace {

// Empties the text array of a list (creating it on first use) and copies
// the current texts into it; null when the table is absent or empty.
template <class T, class Text>
std::vector<std::string>* refillTexts(std::unique_ptr<std::vector<std::string>>& texts,
                                      const std::unique_ptr<std::vector<T>>& table, Text text) {
    if (!texts) texts = std::make_unique<std::vector<std::string>>();
    texts->clear();
    if (!table || table->empty()) return nullptr;
    texts->reserve(table->size());
    for (const T& item : *table) texts->push_back(text(item));
    return texts.get();
}

}  // namespace

// The texts offered to the host, by list id:
//   0 lens names, 1 lens positions, 4 the two fixed values, 5 averaging
//   choices, 6 resolutions, 8 exposure steps; 2, 3, 7 and every other id
//   have no list.
// Lists 1, 5 and 8 are copied afresh on every request into arrays the store
// keeps, so a pointer handed out stays valid while its contents follow the
// tables.
std::vector<std::string>* CTableSet::getStringList(int32_t id) {
    switch (id) {
        case 0: return lensTypes ? &lensTypes->getLabels() : nullptr;
        case 1:
            return refillTexts(lensPositionTexts, lensPositions,
                               [](const LensPosition& p) { return p.label; });
        case 4: return list4Values ? &list4Values->getLabels() : nullptr;
        case 5:
            return refillTexts(averagingTexts, averagingChoices,
                               [](const AveragingChoice& c) { return c.label; });
        case 6: return resolutions ? &resolutions->getLabels() : nullptr;
        case 8:
            return refillTexts(exposureTexts, exposureSteps,
                               [](const ExposureStep& s) { return s.text; });
        default: return nullptr;
    }
}

}  // namespace vx
