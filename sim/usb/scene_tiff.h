// A scene from the X, Y, Z float TIFF images in a folder.
#pragma once

#include <string>

#include "instrument_model.h"

namespace vx::sim::usb {

// Reads folder/X.tif, Y.tif and Z.tif (32-bit float, one sample, equal
// sizes) onto the 980 x 980 grid; negative values and markers read as 0.
bool readTiffScene(const std::string& folder, Scene& scene, std::string& error);

}  // namespace vx::sim::usb
