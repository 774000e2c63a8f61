// Shared pieces of the tool tests: a calibration kit of the demo instrument,
// scratch folders, and a progress stream that can press Ctrl-C.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "result_data.h"

namespace vxhost {
struct Rgb;
}

namespace vxtest {

// A w x h result whose X, Y and Z all hold the values y.
vxhost::ResultPlanes plane(int32_t w, int32_t h, std::vector<float> y);

// The pixels of exactly colour c in a PNG file (0 when it cannot be read).
std::size_t countColour(const std::filesystem::path& file, const vxhost::Rgb& c);

// The demo instrument's calibration kit, written once into the build tree
// and shared by every test process (written aside and renamed into place).
std::filesystem::path sharedDemoKit();

// A fresh folder removed again at the end of its scope.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& tag);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A stream that keeps what is written to it and requests an interrupt (as
// Ctrl-C does) once the text contains trigger.  An empty trigger never fires.
class TriggerStream {
public:
    explicit TriggerStream(std::string trigger = {});
    ~TriggerStream();
    TriggerStream(const TriggerStream&) = delete;
    TriggerStream& operator=(const TriggerStream&) = delete;
    std::FILE* file() const { return file_; }
    const std::string& text() const { return text_; }

private:
    static ssize_t write(void* cookie, const char* data, size_t size);
    std::string trigger_;
    std::string text_;
    bool fired_ = false;
    std::FILE* file_ = nullptr;
};

}  // namespace vxtest
