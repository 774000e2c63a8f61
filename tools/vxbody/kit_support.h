// Calibration kits: where they lie, running the kit writer that sits next
// to this program, and the demo instrument's kit kept in the user's cache.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace vxhost {

class Progress;

// Name of the kit writer, installed next to vxbody.
inline constexpr std::string_view kKitProgram = "vxbody-kit";

// The folder of the running executable.
std::filesystem::path executableFolder();

// Name of the simulated instrument library, built next to vxbody.
inline constexpr std::string_view kSimulatedLibrary = "libvx48usbio.so";

// Points the device body at the simulated instrument library next to this
// program (VX48USBIO_LIBRARY); the demo kit serves as its calibration.
void useSimulatedInstrument();

// Runs program with args (without the program name) and waits for it; the
// program's exit status, or -1 with error set when it could not run or was
// killed.
int runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
               std::string& error);

// A kit folder holds "calibration/" (the calibration root) and "tables/"
// (the text tables); a folder without them is taken as both.
struct KitLocation {
    std::filesystem::path calibrationRoot;
    std::filesystem::path tableFolder;
};
KitLocation kitLayout(const std::filesystem::path& kitFolder);

// $XDG_CACHE_HOME/vxbody/demo-kit, or ~/.cache/vxbody/demo-kit.
std::filesystem::path demoKitFolder();

// The demo kit, written by the kit writer at kitProgram on first use.  The
// kit is written into a temporary folder and renamed into place, so that an
// interrupted run leaves no half kit behind.
std::optional<KitLocation> ensureDemoKit(const std::filesystem::path& kitProgram,
                                         Progress& progress, std::string& error);

// The calibration root and table folder a connection uses, after the demo
// kit has been made when needed.  Sets VX_TABLE_DIR when a table folder is
// known (call it before the body is created).
struct PreparedConnection {
    std::filesystem::path calibrationRoot;
    std::filesystem::path tableFolder;
};
std::optional<PreparedConnection> prepareConnection(const ConnectionOptions& c, Progress& progress,
                                                    std::string& error);

}  // namespace vxhost
