// A calibration kit written into a temporary folder for the tests of this
// folder, with VX_TABLE_DIR pointing at its table folder while it lives.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "calibration_kit.h"

namespace vx::sim::test {

class TempKitFolder {
public:
    TempKitFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vxkit.XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempKitFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempKitFolder(const TempKitFolder&) = delete;
    TempKitFolder& operator=(const TempKitFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string root() const { return path_ + "/cal/"; }
    std::string tables() const { return path_ + "/tables/"; }

private:
    std::string path_;
};

// Sets an environment variable and restores the old value on destruction.
class ScopedEnvVar {
public:
    ScopedEnvVar(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvVar() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnvVar(const ScopedEnvVar&) = delete;
    ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

inline KitOptions kitOptionsIn(const TempKitFolder& folder) {
    KitOptions o;
    o.calibrationRoot = folder.root();
    o.tableFolder = folder.tables();
    return o;
}

}  // namespace vx::sim::test
