/*
 * Lists the files a measurement writes and deletes whichever of them an earlier run left in an
 * output folder. removeStaleOutputs walks the list from measurementOutputNames, so adding a file
 * to that list is enough for it to be cleared too.
 */
#include "output_files.h"

#include <system_error>

#include "analysis_files.h"

namespace vxhost {
namespace fs = std::filesystem;

const std::vector<std::string>& measurementOutputNames() {
    // Built once on first call and shared afterwards; three of the names come from the analysis
    // file constants.
    static const std::vector<std::string> names{"X.tif",
                                                "Y.tif",
                                                "Z.tif",
                                                "user-calibration.ccmx",
                                                "luminance.png",
                                                "chromaticity.png",
                                                "chromaticity-uv.png",
                                                "delta-uv.png",
                                                "cct.png",
                                                kPointsCsvFile,
                                                kRoisCsvFile,
                                                kReportFile,
                                                "summary.json"};
    return names;
}

bool removeStaleOutputs(const fs::path& folder, std::vector<std::string>& removed,
                        std::string& error) {
    for (const std::string& name : measurementOutputNames()) {
        const fs::path file = folder / name;
        std::error_code ec;
        // symlink_status judges a link itself rather than its target, so a link of one of these
        // names is removed and its target left alone.
        const fs::file_status st = fs::symlink_status(file, ec);
        // A name that cannot be inspected or is absent is skipped without an error.
        if (ec || !fs::exists(st)) continue;
        // A folder of that name is not one of ours.
        if (fs::is_directory(st)) continue;
        // remove returns false when nothing was deleted. Names removed before a failure stay in
        // removed, so the caller can still report them.
        if (!fs::remove(file, ec) || ec) {
            error = "cannot remove " + file.string() + " of an earlier run: " + ec.message();
            return false;
        }
        removed.push_back(name);
    }
    return true;
}

}  // namespace vxhost
