// A temporary table folder for the table tests: VX_TABLE_DIR points at it
// and it is the current folder while a test runs (lens position files are
// looked for there).  Both are restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace vx::test {

class TableFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vx_tables_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        if (const char* old = std::getenv("VX_TABLE_DIR")) oldTableDir_ = old;
        ::setenv("VX_TABLE_DIR", dir_.c_str(), 1);
        oldCwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }

    void TearDown() override {
        std::filesystem::current_path(oldCwd_);
        if (oldTableDir_) {
            ::setenv("VX_TABLE_DIR", oldTableDir_->c_str(), 1);
        } else {
            ::unsetenv("VX_TABLE_DIR");
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Writes a file of the table folder byte for byte.
    void writeFile(const std::string& name, std::string_view bytes) const {
        std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << name;
    }

    void makeFolder(const std::string& name) const {
        std::filesystem::create_directory(dir_ / name);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
    std::filesystem::path oldCwd_;
    std::optional<std::string> oldTableDir_;
};

}  // namespace vx::test
