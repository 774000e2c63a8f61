// Helpers shared by the table store's source files.
#pragma once

#include <memory>
#include <vector>

namespace vx::tables {

// A table array is created on its first load and afterwards only emptied and
// refilled, so that pointers to it stay valid for the store's whole life.
template <class T>
std::vector<T>& freshTable(std::unique_ptr<std::vector<T>>& table) {
    if (!table) {
        table = std::make_unique<std::vector<T>>();
    } else {
        table->clear();
    }
    return *table;
}

// The same for a list built from text.
template <class List, class Text>
void refillList(std::unique_ptr<List>& list, const Text& text) {
    if (list) {
        *list = List(text);
    } else {
        list = std::make_unique<List>(text);
    }
}

template <class T>
bool inTable(const std::unique_ptr<std::vector<T>>& table, int i) {
    return table && i >= 0 && static_cast<std::size_t>(i) < table->size();
}

}  // namespace vx::tables
