// The calibration-kit writer: every calibration file of one instrument, made
// from the instrument model, so that a body connects to the kit and its
// measurements of the model come out as the scene.
//
// A kit consists of
//   <root>/<serial>.LNS                       lens list of the base body's connection
//   <root>/<serial>/<serial>_LS<code>...      per lens:
//       _ND0_Temp.CAL ... _ND6_Temp.CAL       temperature tables (every ND position)
//       _LG0.CAL _LG1.CAL _LG2.CAL            linearity tables of the three gains
//       _X_H.CAL _X_V.CAL _Z_H.CAL _Z_V.CAL   sampling maps of X and Z
//       <ndPercentKey>_H.CAL / _V.CAL         ND shift maps (asked ND positions but 0)
//       _D<pp><ndPositionKey>.CAL             luminance maps (asked lens x ND positions)
//       <ndPositionKey>.M11 ... .M33          matrix element maps (asked ND positions)
//       _DMAP.CAL _CCD.CAL _SDMap.cal         defect, flat and optical-black defect maps
//       _GAIN.CAL                             gain factors of the three gain levels
//   <table folder>/LenzType_Table.ini         the lens list of the connection
// Every lens gets the calibration of the same model; lens codes differ only
// in the file names.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "instrument_model.h"

namespace vx::sim {

struct KitLens {
    std::string name;  // label in the lens lists, e.g. "16mm"
    int32_t code = 0;  // lens code, written "%02d" in the file names
};

// Calendar date stamped on the files as their last-write time (12:34 local
// time); year 0 leaves the time of writing.
struct KitDate {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
};

inline constexpr int32_t kDefaultKitSerial = 1001006;
inline constexpr uint64_t kDefaultKitSeed = 20050617;

struct KitOptions {
    int32_t serial = kDefaultKitSerial;
    std::string calibrationRoot;  // required; created when missing
    std::string tableFolder;      // where LenzType_Table.ini goes; empty: not written
    std::vector<KitLens> lenses{{"16mm", 0}};
    // Lens positions and ND positions that get luminance, matrix and ND shift
    // maps.  The defaults cover the default settings (lens position 0, the
    // middle exposure step behind ND 50 %), the step the base body's auto
    // exposure picks (ND 1.5 %) and every step without an ND filter.
    std::vector<int32_t> lensPositions{0};
    std::vector<int32_t> ndPositions{0, 1, 6};
    uint64_t seed = kDefaultKitSeed;  // replaces model.seed
    ModelParameters model{};
    KitDate fileDate{2005, 6, 17};
    bool writeLensList = true;  // <root>/<serial>.LNS
};

struct KitFile {
    std::string path;
    uint64_t size = 0;
};

struct KitReport {
    bool ok = false;
    std::string error;  // what failed, when !ok
    std::vector<KitFile> files;
    uint64_t totalBytes = 0;
};

// Writes the kit.  Deterministic: the same options give the same bytes.
// Refuses a serial number below 0, lens codes outside 0..999, lens positions
// outside 0..99 and ND positions outside 0..6 before writing anything.
KitReport writeCalibrationKit(const KitOptions& options);

// One line per file ("<size>  <path>") and a total line.
void printKitReport(const KitReport& report, std::FILE* out);

}  // namespace vx::sim
