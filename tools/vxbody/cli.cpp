/*
 * Builds the vxbody command line with CLI11: one subcommand per action, each given shared option
 * groups (connection, settings, analysis) that write straight into fields of the CommandLine
 * passed in. Options that need more than a plain conversion (rectangles, user colours, regions,
 * CCMX files) are parsed in callbacks that throw CLI::ValidationError, so bad text is reported
 * like any other usage error. After parsing, the subcommand that ran sets cmd.kind, and the --demo
 * and --sim flags are copied into every connection block. The kit subcommand keeps its remaining
 * arguments unparsed for another program.
 */
#include "cli.h"

#include <CLI/CLI.hpp>
#include <fstream>
#include <iterator>
#include <map>

#include "ccmx.h"

namespace vxhost {
namespace {

// Each of info, check, measure, finder, zerocal and serve gets its own ConnectionOptions, so the
// same flags fill a different struct per subcommand.
void addConnectionOptions(CLI::App& sub, ConnectionOptions& c) {
    sub.add_option("-s,--serial", c.serial,
                   "serial number of the instrument (default: the first listed)")
        ->type_name("SERIAL");
    sub.add_option("-c,--calib", c.calibFolder,
                   "calibration folder: holds one folder per instrument serial number")
        ->type_name("FOLDER");
    sub.add_option("-k,--kit", c.kitFolder,
                   "calibration kit folder (calibration files and text tables together)")
        ->type_name("FOLDER");
    sub.add_option("--tables", c.tableFolder,
                   "folder of the text tables SS_Table.txt, LenzType_Table.ini, ADDTIME.txt")
        ->type_name("FOLDER");
}

constexpr const char* kDemoHelp = "use the demo instrument instead of a real one";
constexpr const char* kSimHelp =
    "use the device body with the simulated instrument library (libvx48usbio.so next to this "
    "program; see VX_SIM_INSTRUMENTS and the other VX_SIM_ variables)";

// --demo and --sim, given before or after the subcommand's name.
void addBodyFlags(CLI::App& app, CommandLine& cmd) {
    // Both the main app and each subcommand bind these flags to the same cmd.demo and cmd.sim, so
    // either position sets them. The excludes only applies within one App: --demo before the name
    // and --sim after it get past it, which is why parseCommandLine checks the pair again.
    CLI::Option* demo = app.add_flag("--demo", cmd.demo, kDemoHelp);
    app.add_flag("--sim", cmd.sim, kSimHelp)->excludes(demo);
}

// The colours of a user calibration that makes the library apply the
// matrix of a CCMX file.
std::optional<std::vector<UserColour>> readCcmxColours(const std::string& file,
                                                       std::string& error) {
    // Reading one byte past the limit tells an oversized file apart without reading all of it. For
    // example, a file of exactly 1048576 bytes passes, while one of 1048577 bytes fills text to
    // 1048577 and is refused.
    constexpr std::size_t kMaxCcmxBytes = 1 << 20;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot read " + file;
        return std::nullopt;
    }
    std::string text;
    text.resize(kMaxCcmxBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxCcmxBytes) {
        error = file + ": too large for a CCMX file";
        return std::nullopt;
    }
    auto ccmx = parseCcmx(text, error);
    if (!ccmx) {
        // parseCcmx reports "line N: ...", so the message becomes "FILE: line N: ...".
        error = file + ": " + error;
        return std::nullopt;
    }
    // Fails when the matrix turns one of the derived colours into one without positive Y and Z.
    auto colours = userColoursOfMatrix(ccmx->matrix, error);
    if (!colours) error = file + ": " + error;
    return colours;
}

void addSettingsOptions(CLI::App& sub, SettingsOptions& s) {
    sub.add_option("-e,--exposure", s.exposureIndex,
                   "exposure step index (see 'info'); without it auto exposure chooses")
        ->type_name("STEP");
    sub.add_option("-a,--averaging", s.averagingIndex, "averaging index (see 'info')")
        ->type_name("INDEX");
    sub.add_option("-r,--resolution", s.resolutionIndex,
                   "resolution index: 0 = 490 x 490, 1 = 980 x 980, 2 = 196 x 196")
        ->type_name("0|1|2");
    sub.add_option("--calc-mode", s.calcMode, "correction mode of the XYZ computation: 0, 1 or 2")
        ->type_name("0|1|2");
    sub.add_option("--level-limit", s.levelLimit,
                   "low-level threshold of the XYZ computation (a finite number)")
        ->type_name("LEVEL");
    sub.add_option("--lens", s.lensType, "lens type index (see 'info')")->type_name("INDEX");
    sub.add_option("--lens-position", s.lensPosition, "lens position index (see 'info')")
        ->type_name("INDEX");
    sub.add_option("--sync", s.syncFrequency,
                   "synchronise the exposure to a display refreshing at this frequency (Hz)")
        ->type_name("HZ");
    // The values are channel indices stored into singleChannel. With ignore_case, "y" is accepted
    // too and stored as 0. The empty description keeps CLI11's generated list out of the help,
    // since type_name already shows the choices.
    const std::map<std::string, int32_t> channels{{"Y", 0}, {"X", 1}, {"Z", 2}};
    sub.add_option("--single-channel", s.singleChannel, "measure one channel only: Y, X or Z")
        ->transform(CLI::CheckedTransformer(channels, CLI::ignore_case).description(""))
        ->type_name("Y|X|Z");

    sub.add_option_function<std::string>(
           "--rect",
           [&s](const std::string& text) {
               std::string error;
               auto r = parseRect(text, error);
               // Throwing here makes CLI11 treat a bad rectangle as a parse error, which ends with
               // kExitUsage.
               if (!r) throw CLI::ValidationError("--rect", error);
               s.calcRect = *r;
           },
           "calculation rectangle LEFT,TOP,RIGHT,BOTTOM (result grid units)")
        ->type_name("L,T,R,B");
    CLI::Option* colours =
        sub.add_option_function<std::vector<std::string>>(
               "--user-colour",
               [&s](const std::vector<std::string>& texts) {
                   // The vector is rebuilt from all texts given, so earlier contents never mix in.
                   // Each text is checked alone first, then the whole set is checked together by
                   // buildUserCalibration. Its failures, such as a count or combination it
                   // refuses, are reported against --user-colour.
                   s.userColours.clear();
                   for (const std::string& t : texts) {
                       std::string error;
                       auto c = parseUserColour(t, error);
                       if (!c) throw CLI::ValidationError("--user-colour", error);
                       s.userColours.push_back(*c);
                   }
                   std::string error;
                   if (!buildUserCalibration(s.userColours, error))
                       throw CLI::ValidationError("--user-colour", error);
               },
               "user calibration colour MEASURED=TARGET, each as luminance,x,y; give it once, "
               "three times, or four times (three colours, then one)")
            ->type_name("L,x,y=L,x,y")
            ->take_all()
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    sub.add_option_function<std::string>(
           "--ccmx",
           [&s](const std::string& file) {
               std::string error;
               auto colours = readCcmxColours(file, error);
               if (!colours) throw CLI::ValidationError("--ccmx", error);
               // Replaces any colours with the three derived from the file's matrix. The excludes
               // below rejects --ccmx together with --user-colour, so the two never overwrite each
               // other.
               s.userColours = *colours;
           },
           "user calibration from a colour correction matrix file (CCMX)")
        ->type_name("FILE")
        ->excludes(colours);
}

void addAnalysisOptions(CLI::App& sub, AnalysisOptions& a) {
    // capture_default_str shows the field's current value as the default in the help text.
    sub.add_option("--pattern", a.pattern, "sampled uniformity pattern: 9, 13 or 25 points")
        ->check(CLI::IsMember({9, 13, 25}).description(""))
        ->type_name("9|13|25")
        ->capture_default_str();
    sub.add_option("--spot", a.spot,
                   "side of each sampled spot as a fraction of the measured width, 0.001 to 1")
        ->check(CLI::Range(0.001, 1.0).description(""))
        ->type_name("FRACTION")
        ->capture_default_str();
    // A factory that takes the option name (for error messages) and a store function. It returns a
    // callback that parses one region text and hands the result to store. --roi calls it once per
    // text, and --area uses it directly.
    auto region = [](const char* name, auto store) {
        return [name, store](const std::string& text) {
            std::string error;
            auto g = parseRegion(text, error);
            if (!g) throw CLI::ValidationError(name, error);
            store(*g);
        };
    };
    sub.add_option_function<std::vector<std::string>>(
           "--roi",
           [&a, region](const std::vector<std::string>& texts) {
               // Cleared first, so the list holds only the regions given on this command line.
               a.rois.clear();
               for (const std::string& t : texts)
                   region("--roi", [&a](const Region& g) { a.rois.push_back(g); })(t);
           },
           "region of interest LEFT,TOP,WIDTH,HEIGHT in result points (give it several times)")
        ->type_name("L,T,W,H")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    sub.add_option_function<std::string>(
           "--area", region("--area", [&a](const Region& g) { a.area = g; }),
           "measured area LEFT,TOP,WIDTH,HEIGHT that the pattern spans (default: the whole result)")
        ->type_name("L,T,W,H");
}

}  // namespace

ParseOutcome parseCommandLine(const std::vector<std::string>& args, CommandLine& cmd,
                              std::ostream& out, std::ostream& err) {
    CLI::App app{"vxbody: drive the two-dimensional imaging colour analyser (or its demo)",
                 "vxbody"};
    app.set_version_flag("--version", std::string("vxbody ") + VXBODY_VERSION);
    // Exactly one subcommand is required. fallthrough lets the main app's options, the body flags,
    // appear after the subcommand's name.
    app.require_subcommand(1);
    app.fallthrough();
    addBodyFlags(app, cmd);

    CLI::App* list = app.add_subcommand("list", "list the connected instruments");
    addBodyFlags(*list, cmd);

    CLI::App* info = app.add_subcommand(
        "info", "versions, calibration information and the selection lists of the library");
    addBodyFlags(*info, cmd);
    addConnectionOptions(*info, cmd.info.connection);

    CLI::App* check = app.add_subcommand(
        "check",
        "check a calibration kit: every file each exposure step, lens and lens position needs, "
        "its size and values, the text tables and the file dates");
    check->footer(
        "Prints one line per problem and one per exposure step that cannot be measured; exits 1 "
        "when a step cannot be measured.");
    addBodyFlags(*check, cmd);
    addConnectionOptions(*check, cmd.check.connection);
    check->add_option("--lens", cmd.check.lensType, "check one lens type index (default: all)")
        ->type_name("INDEX");
    check
        ->add_option("--lens-position", cmd.check.lensPosition,
                     "check one lens position index (default: all)")
        ->type_name("INDEX");
    check->add_flag("--quick", cmd.check.quick,
                    "only presence and size of the files, as 'measure' checks them");

    CLI::App* kit = app.add_subcommand("kit",
                                       "write a calibration kit (runs vxbody-kit; "
                                       "options are handed on, try 'vxbody kit --help')");
    // Everything after "kit" is left unparsed in remaining(). Turning off fallthrough stops the
    // main app from taking --demo or --sim out of those arguments. Clearing the help flag lets
    // --help pass on to vxbody-kit.
    kit->prefix_command();
    kit->fallthrough(false);
    kit->set_help_flag();

    CLI::App* measure = app.add_subcommand("measure",
                                           "measure and write X, Y, Z images, pictures "
                                           "and summary.json");
    addBodyFlags(*measure, cmd);
    addConnectionOptions(*measure, cmd.measure.connection);
    addSettingsOptions(*measure, cmd.measure.settings);
    measure->add_option("-o,--out", cmd.measure.outFolder, "output folder")
        ->type_name("FOLDER")
        ->capture_default_str();
    addAnalysisOptions(*measure, cmd.measure.analysis);

    CLI::App* analyse = app.add_subcommand(
        "analyse",
        "recompute the analysis, pictures, points.csv, rois.csv and report.pdf of a "
        "measurement folder from its X, Y, Z images");
    analyse->add_option("folder", cmd.analyse.folder, "measurement folder (X.tif, Y.tif, Z.tif)")
        ->required()
        ->check(CLI::Validator(CLI::ExistingDirectory).description(""))
        ->type_name("FOLDER");
    analyse
        ->add_option("-o,--out", cmd.analyse.outFolder,
                     "output folder (default: the measurement folder)")
        ->type_name("FOLDER");
    addAnalysisOptions(*analyse, cmd.analyse.analysis);

    CLI::App* finder = app.add_subcommand("finder", "run the live finder and save its last frame");
    addBodyFlags(*finder, cmd);
    addConnectionOptions(*finder, cmd.finder.connection);
    addSettingsOptions(*finder, cmd.finder.settings);
    finder->add_option("-n,--frames", cmd.finder.frames, "number of frames, 1 to 100000")
        ->check(CLI::Range(1, 100000).description(""))
        ->type_name("N")
        ->capture_default_str();
    finder->add_option("-o,--out", cmd.finder.outFolder, "output folder for finder.png")
        ->type_name("FOLDER")
        ->capture_default_str();

    CLI::App* zero =
        app.add_subcommand("zerocal", "zero calibration: find defective sensor pixels");
    zero->footer(
        "The limits count defective pixels: those of the factory defect map plus those the "
        "zero calibration finds. Above limit1 it ends with -77000, above limit2 with -78000 "
        "(when both are passed, -78000). The map is stored all the same.");
    addBodyFlags(*zero, cmd);
    addConnectionOptions(*zero, cmd.zeroCal.connection);
    zero->add_option("limit1", cmd.zeroCal.limit1,
                     "defective pixels above which the result is -77000 (too many defects)")
        ->type_name("PIXELS")
        ->required();
    zero->add_option("limit2", cmd.zeroCal.limit2,
                     "defective pixels above which the result is -78000 (too many defects)")
        ->type_name("PIXELS")
        ->required();

    CLI::App* serve = app.add_subcommand(
        "serve",
        "serve a live view of the instrument to a web browser (finder, settings, "
        "measurements, pictures)");
    addBodyFlags(*serve, cmd);
    addConnectionOptions(*serve, cmd.serve.connection);
    addSettingsOptions(*serve, cmd.serve.settings);
    serve
        ->add_option("--listen", cmd.serve.listenAddress,
                     "address to listen on; anything but a loopback address lets other "
                     "machines drive the instrument")
        ->type_name("ADDRESS")
        ->capture_default_str();
    serve
        ->add_option("-p,--port", cmd.serve.port,
                     "port to listen on, 0 to 65535 (0: any free port)")
        ->check(CLI::Range(0, 65535).description(""))
        ->type_name("PORT")
        ->capture_default_str();
    serve->add_option("-o,--out", cmd.serve.outFolder, "output folder of the measurements")
        ->type_name("FOLDER")
        ->capture_default_str();

    // CLI11 expects a program name first and args lacks one. The c_str pointers stay valid as long
    // as args does, which covers the parse.
    std::vector<const char*> argv{"vxbody"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        // app.exit prints help or version text to out and errors to err. It returns 0 for help and
        // version, which become kExitOk; everything else becomes kExitUsage. run is false in both
        // cases.
        const int code = app.exit(e, out, err);
        return {false, code == 0 ? kExitOk : kExitUsage};
    }
    // Catches --demo and --sim given on different levels (one before and one after the subcommand
    // name), which the per-App excludes cannot see.
    if (cmd.demo && cmd.sim) {
        err << "--demo and --sim exclude each other\nRun with --help for more information.\n";
        return {false, kExitUsage};
    }

    // Only one subcommand can have been parsed, so at most one of these assignments fires and
    // their order does not matter.
    if (list->parsed()) cmd.kind = CommandKind::List;
    if (info->parsed()) cmd.kind = CommandKind::Info;
    if (kit->parsed()) {
        cmd.kind = CommandKind::Kit;
        // The untouched arguments after "kit", handed on to the kit program.
        cmd.kitArguments = kit->remaining();
    }
    if (measure->parsed()) cmd.kind = CommandKind::Measure;
    if (finder->parsed()) cmd.kind = CommandKind::Finder;
    if (zero->parsed()) cmd.kind = CommandKind::ZeroCal;
    if (analyse->parsed()) cmd.kind = CommandKind::Analyse;
    if (serve->parsed()) cmd.kind = CommandKind::Serve;
    if (check->parsed()) cmd.kind = CommandKind::Check;
    // The analyse and kit commands have no connection block. Every other command reads demo and
    // sim from its own ConnectionOptions, so the top-level flags are copied into each block
    // whether or not that command ran.
    for (ConnectionOptions* c :
         {&cmd.check.connection, &cmd.info.connection, &cmd.measure.connection,
          &cmd.finder.connection, &cmd.zeroCal.connection, &cmd.serve.connection}) {
        c->demo = cmd.demo;
        c->sim = cmd.sim;
    }
    return {true, kExitOk};
}

}  // namespace vxhost
