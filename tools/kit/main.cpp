// vxbody-kit: writes a complete calibration kit of the simulated instrument
// and lists the files it wrote with their sizes.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "calibration_kit.h"

namespace {

// The exit code of a wrong command line, as the host tool uses it.
constexpr int kExitUsage = 2;

// "name:code", e.g. "16mm:0".
bool parseLens(const std::string& text, vx::sim::KitLens& lens) {
    // rfind takes the last colon, so the name may hold colons: "a:b:3" gives name "a:b" and code
    // 3. An empty name (":3") or an empty code ("16mm:") is refused before stoi runs.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    // stoi throws on a tail with no digits or one outside the int range; both come back as false.
    try {
        std::size_t used = 0;
        const int code = std::stoi(text.substr(colon + 1), &used);
        // stoi stops at the first character that is not part of the number, so "16mm:3x" parses 3
        // with used 1; requiring used to cover the whole tail refuses it.
        if (used != text.size() - colon - 1) return false;
        lens.name = text.substr(0, colon);
        lens.code = code;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// "YYYY/MM/DD" or "now".
bool parseDate(const std::string& text, vx::sim::KitDate& date) {
    // "now" is passed on as a value-initialised KitDate, not a parsed one.
    if (text == "now") {
        date = {};
        return true;
    }
    int y = 0, m = 0, d = 0;
    char tail = 0;
    // The trailing %c matches only when something follows the day, so "2005/06/17x" yields 4 and
    // is refused; exactly 3 means the text ended after the day.
    if (std::sscanf(text.c_str(), "%d/%d/%d%c", &y, &m, &d, &tail) != 3) return false;
    // The date is stored before the year check, so the caller must discard it when false comes
    // back.
    date = {y, m, d};
    return y > 0;
}

}  // namespace

int main(int argc, char** argv) {
    vx::sim::KitOptions options;
    std::vector<std::string> lensTexts;
    std::string dateText = "2005/06/17";
    bool allNd = false;
    bool noLensList = false;
    bool quiet = false;

    CLI::App app{"Writes the calibration kit of a simulated instrument.", "vxbody-kit"};
    app.add_option("--root", options.calibrationRoot, "calibration root folder")->required();
    app.add_option("--tables", options.tableFolder,
                   "folder for LenzType_Table.ini (the folder VX_TABLE_DIR names)");
    app.add_option("--serial", options.serial, "instrument serial number")->capture_default_str();
    app.add_option("--lens", lensTexts, "lens as name:code, repeatable (default 16mm:0)");
    app.add_option("--lens-positions", options.lensPositions, "lens positions with luminance maps")
        ->delimiter(',')
        ->capture_default_str();
    app.add_option("--nd", options.ndPositions,
                   "ND positions with shift, luminance and matrix maps")
        ->delimiter(',')
        ->capture_default_str();
    app.add_flag("--all-nd", allNd, "every ND position 0..6");
    app.add_option("--seed", options.seed, "seed of the instrument's pixel patterns")
        ->capture_default_str();
    app.add_option("--date", dateText, "file date YYYY/MM/DD, or 'now'")->capture_default_str();
    app.add_flag("--no-lns", noLensList, "do not write <root>/<serial>.LNS");
    app.add_flag("-q,--quiet", quiet, "print only the total");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version end well; every mistake on the command line is a
        // usage error.
        return app.exit(e) == 0 ? 0 : kExitUsage;
    }

    // The default lens list in options is replaced only when --lens was given at least once; a
    // single unusable entry ends the run with the usage code.
    if (!lensTexts.empty()) {
        options.lenses.clear();
        for (const std::string& t : lensTexts) {
            vx::sim::KitLens lens;
            if (!parseLens(t, lens)) {
                std::fprintf(stderr, "vxbody-kit: unusable lens '%s' (name:code)\n", t.c_str());
                return kExitUsage;
            }
            options.lenses.push_back(lens);
        }
    }
    if (!parseDate(dateText, options.fileDate)) {
        std::fprintf(stderr, "vxbody-kit: unusable date '%s'\n", dateText.c_str());
        return kExitUsage;
    }
    // --all-nd replaces any list given with --nd.
    if (allNd) options.ndPositions = {0, 1, 2, 3, 4, 5, 6};
    options.writeLensList = !noLensList;

    const vx::sim::KitReport report = vx::sim::writeCalibrationKit(options);
    // In quiet mode the total is printed even after a failed write, with the error going to
    // stderr.
    if (quiet) {
        std::printf("%llu bytes in %zu files\n", static_cast<unsigned long long>(report.totalBytes),
                    report.files.size());
        if (!report.ok) std::fprintf(stderr, "vxbody-kit: %s\n", report.error.c_str());
    } else {
        vx::sim::printKitReport(report, stdout);
    }
    // 1 marks a failed write and is kept apart from the usage code 2.
    return report.ok ? 0 : 1;
}
