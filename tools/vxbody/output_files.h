// The files a measurement writes into its output folder, and the removal of
// those a previous run left there, so that a run never leaves another run's
// images or pictures beside its own summary.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vxhost {

// The names of every file 'measure' may write into its output folder.
const std::vector<std::string>& measurementOutputNames();

// Removes those of them that lie in folder (and nothing else); the names
// removed go to removed.  False with error set when one cannot be removed.
bool removeStaleOutputs(const std::filesystem::path& folder, std::vector<std::string>& removed,
                        std::string& error);

}  // namespace vxhost
