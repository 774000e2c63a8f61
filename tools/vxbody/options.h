// What the subcommands are asked to do, and the parsers of the option
// values that are more than a number.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis.h"
#include "vxbody/vxbody.h"

namespace vxhost {

// A colour as luminance (cd/m2) and CIE 1931 chromaticity x, y.
struct ColourPoint {
    double luminance = 0.0;
    double x = 0.0;
    double y = 0.0;
};

// One colour of a user calibration: as this instrument measured it, and as
// the reference reads it.
struct UserColour {
    ColourPoint measured;
    ColourPoint target;
};

// "L,x,y" (three numbers).
std::optional<ColourPoint> parseColourPoint(std::string_view text, std::string& error);
// "L,x,y=L,x,y": measured, then target.
std::optional<UserColour> parseUserColour(std::string_view text, std::string& error);
// "left,top,right,bottom" (four integers).
std::optional<VXRect> parseRect(std::string_view text, std::string& error);
// One colour gives a one-colour calibration, three a three-colour matrix,
// four the matrix of the first three followed by the fourth as one colour.
std::optional<UserCalibSettingStruct> buildUserCalibration(std::span<const UserColour> colours,
                                                           std::string& error);

// Where the instrument and its calibration come from.
struct ConnectionOptions {
    bool demo = false;                  // the demo instrument
    bool sim = false;                   // the device body on the simulated instrument library
    std::optional<int32_t> serial;      // default: the first listed instrument
    std::filesystem::path calibFolder;  // calibration root handed to setConnectBody
    std::filesystem::path kitFolder;    // a calibration kit: root and tables together
    std::filesystem::path tableFolder;  // folder of the text tables (VX_TABLE_DIR)
};

// The measurement settings the user may change; the rest keep the body's
// defaults.
struct SettingsOptions {
    std::optional<int32_t> exposureIndex;  // given: fixed step, no auto exposure
    int32_t averagingIndex = 0;
    int32_t resolutionIndex = 0;
    std::optional<VXRect> calcRect;  // default: the whole grid of the resolution
    int32_t calcMode = 0;
    float levelLimit = 0.0f;
    int32_t lensType = 0;
    int32_t lensPosition = 0;
    std::optional<float> syncFrequency;    // given: sync mode at that frequency
    std::optional<int32_t> singleChannel;  // 0 Y, 1 X, 2 Z
    std::vector<UserColour> userColours;
};

// True when the rectangle (edges in either order) lies inside the result
// grid of the resolution; true as well for a resolution index the body will
// refuse anyway.  The computation ignores an unusable rectangle and leaves
// uncorrected values, so the tool refuses one before measuring.
bool rectFitsGrid(const VXRect& r, int32_t resolutionIndex);

// Fills a settings record from the options; window fields are left alone.
void applySettings(const SettingsOptions& o, VXBodySettingStruct& s);

struct MeasureOptions {
    ConnectionOptions connection;
    SettingsOptions settings;
    std::filesystem::path outFolder = "vxbody-output";
    bool writeFiles = true;
    AnalysisOptions analysis;
};

struct FinderOptions {
    ConnectionOptions connection;
    SettingsOptions settings;
    int32_t frames = 5;
    std::filesystem::path outFolder = "vxbody-output";
};

struct ZeroCalOptions {
    ConnectionOptions connection;
    int32_t limit1 = 0;
    int32_t limit2 = 0;
};

struct InfoOptions {
    ConnectionOptions connection;
};

// The calibration check of a kit.
struct CheckOptions {
    ConnectionOptions connection;
    std::optional<int32_t> lensType;      // default: every lens type
    std::optional<int32_t> lensPosition;  // default: every lens position
    bool quick = false;                   // presence and size only
};

// Recomputes the analysis of a measurement folder.
struct AnalyseOptions {
    std::filesystem::path folder;
    std::filesystem::path outFolder;  // default: the measurement folder
    AnalysisOptions analysis;
};

// The web server: one instrument, its live view and its measurements.
struct ServeOptions {
    ConnectionOptions connection;
    SettingsOptions settings;  // the settings it starts with
    std::string listenAddress = "127.0.0.1";
    int32_t port = 8480;  // 0: any free port
    std::filesystem::path outFolder = "vxbody-output";
};

enum class CommandKind { None, List, Info, Kit, Measure, Finder, ZeroCal, Analyse, Serve, Check };

struct CommandLine {
    CommandKind kind = CommandKind::None;
    bool demo = false;  // --demo, wherever it was given
    bool sim = false;   // --sim, wherever it was given
    InfoOptions info;
    MeasureOptions measure;
    FinderOptions finder;
    ZeroCalOptions zeroCal;
    AnalyseOptions analyse;
    ServeOptions serve;
    CheckOptions check;
    std::vector<std::string> kitArguments;  // handed on to vxbody-kit
};

}  // namespace vxhost
