/*
 * Helpers for the tool tests: results built from one value list, counting pixels of one colour in
 * a PNG, a calibration kit shared across test processes, self-removing scratch folders, and a FILE
 * stream that requests an interrupt once a text appears. The kit is written into a folder named
 * with this process's id and then renamed into place. Other processes therefore see either no kit
 * or a complete one.
 */
#include "tool_test_support.h"

#include <cairo.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <system_error>

#include "calibration_kit.h"
#include "pictures.h"
#include "session.h"

namespace fs = std::filesystem;

namespace vxtest {

vxhost::ResultPlanes plane(int32_t w, int32_t h, std::vector<float> y) {
    vxhost::ResultPlanes r;
    r.sizeX = w;
    r.sizeY = h;
    r.Y = y;
    r.X = y;
    r.Z = y;
    return r;
}

std::size_t countColour(const std::filesystem::path& file, const vxhost::Rgb& c) {
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> s(
        cairo_image_surface_create_from_png(file.c_str()), &cairo_surface_destroy);
    // An unreadable file gives an error surface, which counts as no pixels.
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return 0;
    // The colour is scaled to 0..255 and packed like cairo's pixels, with red in bits 16 to 23.
    // For example, (1, 0.5, 0) gives 0xFF8000, since lround(127.5) is 128.
    const auto want = (static_cast<uint32_t>(std::lround(c.r * 255)) << 16) |
                      (static_cast<uint32_t>(std::lround(c.g * 255)) << 8) |
                      static_cast<uint32_t>(std::lround(c.b * 255));
    const unsigned char* data = cairo_image_surface_get_data(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    std::size_t n = 0;
    for (int y = 0; y < cairo_image_surface_get_height(s.get()); ++y) {
        const auto* row =
            reinterpret_cast<const uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < cairo_image_surface_get_width(s.get()); ++x)
            n += (row[x] & 0xFFFFFFu) == want ? 1 : 0;
    }
    return n;
}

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
    // Renaming onto an existing kit fails when another process got there first. That kit is then
    // returned and this copy removed.
    fs::rename(temp, kit, ec);
    if (ec) fs::remove_all(temp, ec);  // another test process was first
    return kit;
}

ScratchFolder::ScratchFolder(const std::string& tag) {
    static std::atomic<int> counter{0};
    // The process id keeps concurrent test processes apart, and the counter keeps folders within
    // one process apart.
    path_ = fs::temp_directory_path() / ("vxbody-tool-" + tag + "-" + std::to_string(getpid()) +
                                         "-" + std::to_string(counter++));
    // Clears any leftover from an earlier run with the same name before creating the folder.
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
    // The FILE keeps this object's address as its cookie and supports only writing. If the call
    // fails, file_ stays null.
    file_ = fopencookie(this, "w", io);
}

TriggerStream::~TriggerStream() {
    // Closing flushes any buffered output through write before the stream is gone.
    if (file_ != nullptr) std::fclose(file_);
}

ssize_t TriggerStream::write(void* cookie, const char* data, size_t size) {
    auto* self = static_cast<TriggerStream*>(cookie);
    self->text_.append(data, size);
    // The whole text so far is searched, so a trigger split across two writes still fires. fired_
    // makes it fire only once.
    if (!self->fired_ && !self->trigger_.empty() &&
        self->text_.find(self->trigger_) != std::string::npos) {
        self->fired_ = true;
        vxhost::requestInterrupt();
    }
    // Reporting every byte as written keeps stdio from treating the write as short or failed.
    return static_cast<ssize_t>(size);
}

}  // namespace vxtest
