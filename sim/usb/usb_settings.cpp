// The simulator's settings from its environment variables.
#include <charconv>
#include <cstdlib>
#include <string>

#include "usb_simulator.h"

namespace vx::sim::usb {
namespace {

// An unset and an empty variable both count as absent, so the default stays.
const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
}

// The whole text must parse as T; out is written only on success, so a failed parse leaves the
// caller's default.
template <class T>
bool number(std::string_view s, T& out) {
    T v{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return false;
    out = v;
    return true;
}

// Keeps empty pieces and returns at least one: "1,,2" gives "1", "" and "2", and "" gives one
// empty piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t p = s.find(sep);
        parts.push_back(s.substr(0, p));
        if (p == std::string_view::npos) break;
        s.remove_prefix(p + 1);
    }
    return parts;
}

// A null errors vector means problems are dropped silently.
void complain(std::vector<std::string>* errors, const std::string& text) {
    if (errors != nullptr) errors->push_back(text);
}

}  // namespace

Settings settingsFromEnvironment(std::vector<std::string>* errors) {
    Settings s;
    // A valid list replaces the default serials as a whole.
    if (const char* v = env("VX_SIM_INSTRUMENTS")) {
        std::vector<int64_t> serials;
        bool ok = true;
        // One bad or non-positive entry rejects the whole list, which then keeps the default
        // serials.
        for (std::string_view part : split(v, ',')) {
            int64_t serial = 0;
            if (!number(part, serial) || serial <= 0) ok = false;
            serials.push_back(serial);
        }
        if (!ok || serials.size() > vx::usb::kConnectedListEntries)
            complain(errors,
                     "VX_SIM_INSTRUMENTS: give 1 to 8 positive serial numbers separated by commas; "
                     "using the default");
        else
            s.serials = serials;
    }
    if (const char* v = env("VX_SIM_TIME_SCALE")) {
        double scale = 0;
        // !(scale >= 0.0) also rejects NaN, which a plain scale < 0.0 would let through.
        if (!number(std::string_view(v), scale) || !(scale >= 0.0) || scale > 1000.0)
            complain(errors, "VX_SIM_TIME_SCALE: give a number from 0 to 1000; using 1");
        else
            s.timeScale = scale;
    }
    if (const char* v = env("VX_SIM_SCENE")) {
        const std::string_view text(v);
        const std::size_t colon = text.find(':');
        // The kind is the text before the first colon and the arguments everything after it, so a
        // tiff folder may itself contain colons.
        const std::string_view kind = text.substr(0, colon);
        const std::string_view args =
            colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
        bool ok = true;
        if (kind == "uniform") {
            s.scene = SceneKind::Uniform;
            if (!args.empty()) {
                const auto parts = split(args, ',');
                // Exactly three non-negative numbers; without arguments the default X, Y and Z
                // remain.
                ok = parts.size() == 3 && number(parts[0], s.sceneX) &&
                     number(parts[1], s.sceneY) && number(parts[2], s.sceneZ) && s.sceneX >= 0 &&
                     s.sceneY >= 0 && s.sceneZ >= 0;
            }
        } else if (kind == "tiff") {
            s.scene = SceneKind::Tiff;
            s.sceneFolder = std::string(args);
            // A tiff scene needs a folder name after the colon.
            ok = !args.empty();
        } else if (kind == "patch") {
            s.scene = SceneKind::Patch;
            if (!args.empty()) {
                const auto parts = split(args, ',');
                ok = parts.size() == 2 && number(parts[0], s.patchSurround) &&
                     number(parts[1], s.patchLuminance) && s.patchSurround >= 0 &&
                     s.patchLuminance >= 0;
            }
        } else if (kind == "chart") {
            s.scene = SceneKind::Chart;
            // A chart scale is optional; when given it must be 0 or more.
            ok = args.empty() || (number(args, s.chartScale) && s.chartScale >= 0);
        } else {
            ok = false;
        }
        // number may already have written some scene values before a later piece failed, so every
        // scene field is reset along with the kind.
        if (!ok) {
            s.scene = SceneKind::Uniform;
            s.sceneX = Settings{}.sceneX, s.sceneY = Settings{}.sceneY,
            s.sceneZ = Settings{}.sceneZ;
            s.chartScale = 1.0;
            s.patchSurround = Settings{}.patchSurround;
            s.patchLuminance = Settings{}.patchLuminance;
            complain(errors,
                     "VX_SIM_SCENE: give uniform[:X,Y,Z], chart[:SCALE], patch[:L,P] (numbers "
                     "from 0 on) or tiff:FOLDER; using the uniform default");
        }
    }
    if (const char* v = env("VX_SIM_NOISE")) {
        const std::string_view t(v);
        // Only the exact texts 0 and 1 are accepted.
        if (t == "0" || t == "1")
            s.noise = t == "1";
        else
            complain(errors, "VX_SIM_NOISE: give 0 or 1; noise stays on");
    }
    if (const char* v = env("VX_SIM_SEED")) {
        // On failure s.seed keeps its default, since number writes only on success.
        if (!number(std::string_view(v), s.seed))
            complain(errors, "VX_SIM_SEED: give a whole number from 0 on");
    }
    if (const char* v = env("VX_SIM_HOT_PIXELS")) {
        int32_t n = 0;
        // Hot and dead pixel counts share the range 0 to 100000.
        if (!number(std::string_view(v), n) || n < 0 || n > 100000)
            complain(errors, "VX_SIM_HOT_PIXELS: give a count from 0 to 100000; using 0");
        else
            s.hotPixels = n;
    }
    if (const char* v = env("VX_SIM_DEAD_PIXELS")) {
        int32_t n = 0;
        if (!number(std::string_view(v), n) || n < 0 || n > 100000)
            complain(errors, "VX_SIM_DEAD_PIXELS: give a count from 0 to 100000; using 0");
        else
            s.deadPixels = n;
    }
    if (const char* v = env("VX_SIM_TEMPERATURE")) {
        float t = 0;
        // Both bounds are exclusive, and the negated form also rejects NaN.
        if (!number(std::string_view(v), t) || !(t > 0.0f && t < 1023.0f))
            complain(errors, "VX_SIM_TEMPERATURE: give a number between 0 and 1023; using 305");
        else
            s.temperature = t;
    }
    if (const char* v = env("VX_SIM_TEMPERATURE_DRIFT")) {
        float d = 0;
        // Drift must lie strictly between -10 and 10; NaN fails as well.
        if (!number(std::string_view(v), d) || !(d > -10.0f && d < 10.0f))
            complain(errors, "VX_SIM_TEMPERATURE_DRIFT: give a number between -10 and 10; using 0");
        else
            s.temperatureDrift = d;
    }
    // The fault text is stored unparsed here.
    if (const char* v = env("VX_SIM_FAULTS")) s.faults = v;
    if (const char* v = env("VX_SIM_LOG")) s.logPath = v;
    return s;
}

}  // namespace vx::sim::usb
