#include "tool_test_support.h"

#include <unistd.h>

#include <atomic>
#include <system_error>

#include "calibration_kit.h"
#include "session.h"

namespace fs = std::filesystem;

namespace vxtest {
namespace {
constexpr int32_t kAutoExposureNdPosition = 6;  // the demo's auto exposure ends behind ND 1.5 %
}

fs::path sharedDemoKit() {
    const fs::path kit = fs::path(VX_TOOL_TEST_DIR) / "kit";
    std::error_code ec;
    if (fs::is_directory(kit, ec)) return kit;
    const fs::path temp = fs::path(VX_TOOL_TEST_DIR) / ("kit.tmp-" + std::to_string(getpid()));
    fs::remove_all(temp, ec);
    vx::sim::KitOptions o;
    o.calibrationRoot = (temp / "calibration").string();
    o.tableFolder = (temp / "tables").string();
    o.ndPositions = {kAutoExposureNdPosition};
    const vx::sim::KitReport r = vx::sim::writeCalibrationKit(o);
    if (!r.ok) {
        fs::remove_all(temp, ec);
        return {};
    }
    fs::rename(temp, kit, ec);
    if (ec) fs::remove_all(temp, ec);  // another test process was first
    return kit;
}

ScratchFolder::ScratchFolder(const std::string& tag) {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() / ("vxbody-tool-" + tag + "-" + std::to_string(getpid()) +
                                         "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

TriggerStream::TriggerStream(std::string trigger) : trigger_(std::move(trigger)) {
    cookie_io_functions_t io{};
    io.write = &TriggerStream::write;
    file_ = fopencookie(this, "w", io);
}

TriggerStream::~TriggerStream() {
    if (file_ != nullptr) std::fclose(file_);
}

ssize_t TriggerStream::write(void* cookie, const char* data, size_t size) {
    auto* self = static_cast<TriggerStream*>(cookie);
    self->text_.append(data, size);
    if (!self->fired_ && !self->trigger_.empty() &&
        self->text_.find(self->trigger_) != std::string::npos) {
        self->fired_ = true;
        vxhost::requestInterrupt();
    }
    return static_cast<ssize_t>(size);
}

}  // namespace vxtest
