// Colour correction matrices in the CCMX interchange format (CGATS text, as
// colour tools write 3 x 3 correction matrices), and their exchange with the
// library's user calibration.
//
// A CCMX file holds a matrix M of three data sets with the fields XYZ_X,
// XYZ_Y and XYZ_Z: set i is row i, and the corrected colour is M times the
// column (X, Y, Z), as the library applies its user matrix.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace vxhost {

using ColourMatrix = std::array<double, 9>;  // row-major

struct CcmxFile {
    ColourMatrix matrix{};
    std::string description;  // DESCRIPTOR
    std::string display;      // DISPLAY
    std::string reference;    // REFERENCE
};

// Parses CCMX text; none, with "line N: ..." in error, for anything that is
// not a CCMX file with three sets of the three XYZ fields and a finite,
// invertible matrix.
std::optional<CcmxFile> parseCcmx(std::string_view text, std::string& error);

// The text of a CCMX file; created is the time stamp written into it.
std::string formatCcmx(const CcmxFile& file, const std::string& originator,
                       const std::string& created);

// Three colours whose user calibration (three colours, measured to target)
// makes the library's user matrix equal to m; none when m turns one of the
// colours into a colour without positive Y and Z, which the library refuses.
std::optional<std::vector<UserColour>> userColoursOfMatrix(const ColourMatrix& m,
                                                           std::string& error);

// The user matrix that the library builds from one, three or four colours
// (the correction in the instrument's filter space, taken back to X, Y, Z);
// none when the library would refuse the colours.
std::optional<ColourMatrix> userMatrixOf(std::span<const UserColour> colours, std::string& error);

}  // namespace vxhost
