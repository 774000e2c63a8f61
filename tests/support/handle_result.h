// The result set of a body reached through its handle, as one comparable
// vector.
#pragma once

#include <cstddef>
#include <vector>

#include "vxbody/vxbody_handles.h"

namespace vxtest {

// The result's size (columns, rows) followed by its X, Y and Z points; empty
// when the body has no result set.
inline std::vector<float> resultOf(VXBodyHandle h) {
    const sMesDataSet* d = VXH_getXYZData(h);
    if (d == nullptr) return {};
    const auto n = static_cast<std::size_t>(d->sizeX) * static_cast<std::size_t>(d->sizeY);
    std::vector<float> out{static_cast<float>(d->sizeX), static_cast<float>(d->sizeY)};
    out.insert(out.end(), d->X, d->X + n);
    out.insert(out.end(), d->Y, d->Y + n);
    out.insert(out.end(), d->Z, d->Z + n);
    return out;
}

}  // namespace vxtest
