#include "cli.h"

#include <map>

#include <CLI/CLI.hpp>

namespace vxhost {
namespace {

void addConnectionOptions(CLI::App& sub, ConnectionOptions& c) {
    sub.add_option("-s,--serial", c.serial, "serial number of the instrument (default: the first listed)");
    sub.add_option("-c,--calib", c.calibFolder,
                   "calibration folder: holds one folder per instrument serial number");
    sub.add_option("-k,--kit", c.kitFolder,
                   "calibration kit folder (calibration files and text tables together)");
    sub.add_option("--tables", c.tableFolder,
                   "folder of the text tables SS_Table.txt, LenzType_Table.ini, ADDTIME.txt");
}

void addSettingsOptions(CLI::App& sub, SettingsOptions& s) {
    sub.add_option("-e,--exposure", s.exposureIndex,
                   "exposure step index (see 'info'); without it auto exposure chooses");
    sub.add_option("-a,--averaging", s.averagingIndex, "averaging index (see 'info')");
    sub.add_option("-r,--resolution", s.resolutionIndex,
                   "resolution index: 0 = 490 x 490, 1 = 980 x 980, 2 = 196 x 196");
    sub.add_option("--calc-mode", s.calcMode, "correction mode of the XYZ computation: 0, 1 or 2");
    sub.add_option("--level-limit", s.levelLimit, "low-level threshold of the XYZ computation");
    sub.add_option("--lens", s.lensType, "lens type index (see 'info')");
    sub.add_option("--lens-position", s.lensPosition, "lens position index (see 'info')");
    sub.add_option("--sync", s.syncFrequency,
                   "synchronise the exposure to a display refreshing at this frequency (Hz)");
    const std::map<std::string, int32_t> channels{{"Y", 0}, {"X", 1}, {"Z", 2}};
    sub.add_option("--single-channel", s.singleChannel, "measure one channel only: Y, X or Z")
        ->transform(CLI::CheckedTransformer(channels, CLI::ignore_case));

    sub.add_option_function<std::string>(
           "--rect",
           [&s](const std::string& text) {
               std::string error;
               auto r = parseRect(text, error);
               if (!r) throw CLI::ValidationError("--rect", error);
               s.calcRect = *r;
           },
           "calculation rectangle LEFT,TOP,RIGHT,BOTTOM (result grid units)")
        ->type_name("L,T,R,B");
    sub.add_option_function<std::vector<std::string>>(
           "--user-colour",
           [&s](const std::vector<std::string>& texts) {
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
}

}  // namespace

ParseOutcome parseCommandLine(const std::vector<std::string>& args, CommandLine& cmd,
                              std::ostream& out, std::ostream& err) {
    CLI::App app{"vxbody: drive the two-dimensional imaging colour analyser (or its demo)", "vxbody"};
    app.set_version_flag("--version", std::string("vxbody ") + VXBODY_VERSION);
    app.require_subcommand(1);
    app.fallthrough();
    app.add_flag("--demo", cmd.demo, "use the demo instrument instead of a real one");

    CLI::App* list = app.add_subcommand("list", "list the connected instruments");

    CLI::App* info = app.add_subcommand(
        "info", "versions, calibration information and the selection lists of the library");
    addConnectionOptions(*info, cmd.info.connection);

    CLI::App* kit = app.add_subcommand("kit", "write a calibration kit (runs vxbody-kit; "
                                              "options are handed on, try 'vxbody kit --help')");
    kit->prefix_command();
    kit->fallthrough(false);
    kit->set_help_flag();

    CLI::App* measure = app.add_subcommand("measure", "measure and write X, Y, Z images, pictures "
                                                      "and summary.json");
    addConnectionOptions(*measure, cmd.measure.connection);
    addSettingsOptions(*measure, cmd.measure.settings);
    measure->add_option("-o,--out", cmd.measure.outFolder, "output folder")
        ->capture_default_str();

    CLI::App* finder = app.add_subcommand("finder", "run the live finder and save its last frame");
    addConnectionOptions(*finder, cmd.finder.connection);
    addSettingsOptions(*finder, cmd.finder.settings);
    finder->add_option("-n,--frames", cmd.finder.frames, "number of frames")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    finder->add_option("-o,--out", cmd.finder.outFolder, "output folder for finder.png")
        ->capture_default_str();

    CLI::App* zero = app.add_subcommand("zerocal", "zero calibration: find defective sensor pixels");
    addConnectionOptions(*zero, cmd.zeroCal.connection);
    zero->add_option("limit1", cmd.zeroCal.limit1, "first limit of defective pixels")->required();
    zero->add_option("limit2", cmd.zeroCal.limit2, "second limit of defective pixels")->required();

    CLI::App* serve = app.add_subcommand(
        "serve", "serve a live view of the instrument to a web browser (finder, settings, "
                 "measurements, pictures)");
    addConnectionOptions(*serve, cmd.serve.connection);
    addSettingsOptions(*serve, cmd.serve.settings);
    serve->add_option("--listen", cmd.serve.listenAddress,
                      "address to listen on; anything but a loopback address lets other "
                      "machines drive the instrument")
        ->capture_default_str();
    serve->add_option("-p,--port", cmd.serve.port, "port to listen on (0: any free port)")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    serve->add_option("-o,--out", cmd.serve.outFolder, "output folder of the measurements")
        ->capture_default_str();

    std::vector<const char*> argv{"vxbody"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e, out, err);
        return {false, code == 0 ? kExitOk : kExitUsage};
    }

    if (list->parsed()) cmd.kind = CommandKind::List;
    if (info->parsed()) cmd.kind = CommandKind::Info;
    if (kit->parsed()) {
        cmd.kind = CommandKind::Kit;
        cmd.kitArguments = kit->remaining();
    }
    if (measure->parsed()) cmd.kind = CommandKind::Measure;
    if (finder->parsed()) cmd.kind = CommandKind::Finder;
    if (zero->parsed()) cmd.kind = CommandKind::ZeroCal;
    if (serve->parsed()) cmd.kind = CommandKind::Serve;
    for (ConnectionOptions* c : {&cmd.info.connection, &cmd.measure.connection,
                                 &cmd.finder.connection, &cmd.zeroCal.connection,
                                 &cmd.serve.connection})
        c->demo = cmd.demo;
    return {true, kExitOk};
}

}  // namespace vxhost
