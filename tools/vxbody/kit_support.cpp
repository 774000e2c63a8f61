/*
 * Works out where the calibration data and tables for a connection live, and sets the environment
 * variables that point the instrument library at them. prepareConnection picks the first source
 * given: an explicit kit folder, then a calibration folder, then a demo kit when demo or sim is
 * set. An explicit table folder overrides the one the kit gives. The demo kit is written once into
 * the user's cache by spawning the kit writer and waiting for it to exit.
 */
#include "kit_support.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "progress.h"

// Passed to posix_spawn so the child inherits this process's environment, including variables set
// here with setenv.
extern char** environ;

namespace vxhost {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kKitCalibrationSub = "calibration";
constexpr std::string_view kKitTablesSub = "tables";
}  // namespace

fs::path executableFolder() {
    std::error_code ec;
    // Reads the Linux /proc link to the running executable; if that fails, the current directory
    // is used instead.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

void useSimulatedInstrument() {
    setenv("VX48USBIO_LIBRARY", (executableFolder() / kSimulatedLibrary).c_str(), 1);
}

int runProgram(const fs::path& program, const std::vector<std::string>& args, std::string& error) {
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of all, so all must stay alive and unchanged until posix_spawn
    // returns.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        error = "cannot run " + program.string() + ": " + std::strerror(rc);
        return -1;
    }
    int status = 0;
    // Waiting is retried when a signal interrupts it; any other failure loses the child's status.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = "lost " + program.string() + ": " + std::strerror(errno);
            return -1;
        }
    }
    // A normal exit returns its code, 0 included; ending by a signal gives -1 with error set.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    error = program.filename().string() + " was stopped by signal " +
            std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return -1;
}

KitLocation kitLayout(const fs::path& kitFolder) {
    std::error_code ec;
    // Both paths default to the kit folder itself, and each is replaced only by an existing
    // subfolder; with only kit/calibration present, tables come from kit.
    KitLocation k{kitFolder, kitFolder};
    if (fs::is_directory(kitFolder / kKitCalibrationSub, ec))
        k.calibrationRoot = kitFolder / kKitCalibrationSub;
    if (fs::is_directory(kitFolder / kKitTablesSub, ec)) k.tableFolder = kitFolder / kKitTablesSub;
    return k;
}

fs::path demoKitFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    fs::path base;
    // XDG_CACHE_HOME counts only when absolute; otherwise HOME/.cache, or /tmp/.cache when HOME is
    // unset or empty.
    if (cache != nullptr && cache[0] == '/') {
        base = cache;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home != nullptr && home[0] != '\0' ? home : "/tmp") / ".cache";
    }
    return base / "vxbody" / "demo-kit";
}

std::optional<KitLocation> ensureDemoKit(const fs::path& kitProgram, Progress& progress,
                                         std::string& error) {
    const fs::path folder = demoKitFolder();
    std::error_code ec;
    // An existing folder is reused as it is; its contents are not checked.
    if (fs::is_directory(folder, ec)) return kitLayout(folder);

    if (!fs::exists(kitProgram, ec)) {
        error = "the demo needs a calibration kit, but the kit writer " + kitProgram.string() +
                " is not there; give one with --kit or --calib";
        return std::nullopt;
    }
    fs::create_directories(folder.parent_path(), ec);
    if (ec) {
        error = "cannot create " + folder.parent_path().string() + ": " + ec.message();
        return std::nullopt;
    }
    // The kit is written under a name holding this process's id and then renamed, so the final
    // folder appears only once complete.
    const fs::path temp =
        folder.parent_path() / (folder.filename().string() + ".tmp-" + std::to_string(getpid()));
    fs::remove_all(temp, ec);
    progress.note("Writing the demo calibration kit once into " + folder.string() + " ...");
    const int rc = runProgram(kitProgram,
                              {"--root", (temp / kKitCalibrationSub).string(), "--tables",
                               (temp / kKitTablesSub).string(), "--quiet"},
                              error);
    if (rc != 0) {
        // A positive rc is the writer's exit code; -1 already carries runProgram's error.
        if (rc > 0)
            error = kitProgram.filename().string() + " failed with exit code " + std::to_string(rc);
        fs::remove_all(temp, ec);
        return std::nullopt;
    }
    fs::rename(temp, folder, ec);
    if (ec) {
        // Another run may have put its kit in place first; that one serves.
        fs::remove_all(temp, ec);
        if (!fs::is_directory(folder, ec)) {
            error = "cannot move the demo kit into " + folder.string();
            return std::nullopt;
        }
    }
    return kitLayout(folder);
}

std::optional<PreparedConnection> prepareConnection(const ConnectionOptions& c, Progress& progress,
                                                    std::string& error) {
    PreparedConnection p;
    std::error_code ec;
    if (!c.kitFolder.empty() && !fs::is_directory(c.kitFolder, ec)) {
        error = "no calibration kit at " + c.kitFolder.string();
        return std::nullopt;
    }
    if (!c.kitFolder.empty()) {
        const KitLocation k = kitLayout(c.kitFolder);
        p.calibrationRoot = k.calibrationRoot;
        p.tableFolder = k.tableFolder;
    } else if (!c.calibFolder.empty()) {
        p.calibrationRoot = c.calibFolder;
    } else if (c.demo || c.sim) {
        auto k = ensureDemoKit(executableFolder() / kKitProgram, progress, error);
        if (!k) return std::nullopt;
        p.calibrationRoot = k->calibrationRoot;
        p.tableFolder = k->tableFolder;
    }
    // An explicit table folder wins over the kit's, and VX_TABLE_DIR is set only when some table
    // folder is known.
    if (!c.tableFolder.empty()) p.tableFolder = c.tableFolder;
    if (!p.tableFolder.empty()) setenv("VX_TABLE_DIR", p.tableFolder.c_str(), 1);
    return p;
}

}  // namespace vxhost
