// The user matrix: the host's colour correction from one or three reference
// colours, applied after the instrument's own calibration.
#pragma once

#include <cstdint>

#include "vxbody/vxbody.h"

namespace vx {

class CUserMatrix {
public:
    // 0 when set (any mode other than 1, 2, 3 sets the identity), -70000 for
    // unusable data.
    int32_t set_UserCalibData(const UserCalibSettingStruct* data);
    void resetUserMatrix();

    float userMatrix[3][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
};

}  // namespace vx
