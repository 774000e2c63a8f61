// The files of an analysis (pictures with the sampled points, maps, CSV
// tables and the PDF report), and the analyse command that recomputes them
// from a measurement folder's TIFF images.
#pragma once

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis.h"
#include "options.h"
#include "result_data.h"

namespace vxhost {

inline constexpr const char* kPointsCsvFile = "points.csv";
inline constexpr const char* kRoisCsvFile = "rois.csv";
inline constexpr const char* kReportFile = "report.pdf";

// Writes luminance.png and chromaticity.png (with the sampled points),
// chromaticity-uv.png, delta-uv.png, cct.png, points.csv, rois.csv and
// report.pdf into folder; each file written is added to files.  summary
// gives the report's instrument, settings and time.  False, with the
// reason, at the first file that cannot be written.  The maps of a are
// released once drawn, before the report: a keeps its figures.
bool writeAnalysisFiles(const std::filesystem::path& folder, const ResultView& r,
                        const Statistics& s, Analysis& a, const nlohmann::json& summary,
                        std::vector<std::filesystem::path>& files, std::string& error);

// vxbody analyse: reads X.tif, Y.tif and Z.tif of a measurement folder,
// analyses them and writes the analysis files and summary.json (keeping
// what the measurement wrote there).  Returns the exit code.
int runAnalyseCommand(const AnalyseOptions& o, std::FILE* out, std::FILE* err);

}  // namespace vxhost
