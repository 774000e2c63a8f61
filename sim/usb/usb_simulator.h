// The simulated instrument behind libvx48usbio.so, and its control for
// tests.
//
// libvx48usbio.so exports the 16 entry points of the instrument's USB
// interface library and nothing else; it is configured by environment
// variables, read when it is first called:
//
//   VX_SIM_INSTRUMENTS   serial numbers of the connected instruments,
//                        comma-separated, at most 8 (default 1001006, the
//                        serial of the demo calibration kit)
//   VX_SIM_TIME_SCALE    factor on every simulated time: the exposure
//                        (shutter time x averaging count) and the time-outs
//                        of injected faults (default 1; 0 makes them instant)
//   VX_SIM_SCENE         what the instrument looks at:
//                          uniform[:X,Y,Z]   a uniform field (default
//                                            uniform:95.05,100,108.88)
//                          chart[:SCALE]     a chart of 24 colour patches on
//                                            a grey surround (luminance x SCALE)
//                          patch[:L,P]       a white surround of luminance L
//                                            with one square patch of
//                                            luminance P at grid rows and
//                                            columns kPatchFirst to
//                                            kPatchLast (default 100,1000)
//                          tiff:FOLDER       the float images X.tif, Y.tif and
//                                            Z.tif in FOLDER (a measurement
//                                            the host tool wrote)
//   VX_SIM_NOISE         1: shot and read noise (default), 0: none
//   VX_SIM_SEED          seed of the noise (default 1); measurement n uses
//                        the seed plus n, so runs repeat exactly
//   VX_SIM_HOT_PIXELS    extra hot pixels that the calibration kit does not
//                        know (default 0), placed by VX_SIM_SEED: they read
//                        high in lit exposures and, through their dark
//                        current, in dark ones (a zero calibration finds them)
//   VX_SIM_DEAD_PIXELS   extra dead pixels that the calibration kit does not
//                        know (default 0), placed after the hot ones: stuck
//                        at full scale in every exposure
//   VX_SIM_TEMPERATURE   sensor temperature in the units of the temperature
//                        tables (default 305)
//   VX_SIM_TEMPERATURE_DRIFT  added to the temperature at every read (default 0)
//   VX_SIM_FAULTS        faults to inject (syntax below)
//   VX_SIM_LOG           file that the simulator appends its reports to
//                        (default: standard error)
//
// Faults: items separated by ';', each
//     TARGET:ACTION[=VALUE][@N[+]]
// TARGET is an entry point name (GetStrCommand, GetMesDataLong, ...) or a
// command mnemonic (SSS, GMS, gci, ...; the case counts).  Without @ the
// fault hits every call of the target; @N only its N-th call; @N+ the N-th
// call and every one after it.  Calls are counted per item from the moment
// the faults were set.  ACTION is one of
//   fail=S    the call fails (result -1) with status word S (default -1);
//             for a mnemonic, reading its reply fails
//   timeout   the call waits for its time-out (scaled), then fails with
//             kStatusTimeout; for a mnemonic, reading its reply does
//   status=S  (mnemonic) the reply carries status S ("SSS07")
//   nocr      (mnemonic) the reply has no CR
//   garbage   (mnemonic) the reply is noise characters (and a CR)
//   leadcr    (mnemonic) the reply starts with CR
//   busy      (GMS) the instrument answers busy whatever happens
//   serial=N  (gci) the calibration text carries serial number N
//   stuck     (ClearInterrupt) interrupts never clear
//   unplug    the instrument is unplugged at this call: it and every later
//             call on the handle fail with kStatusUnplugged until the
//             instrument is opened again
// Example: VX_SIM_FAULTS="GMS:unplug@3;SSS:status=7@1"
//
// The simulator checks that exchanges do not interleave on a connection:
// every GetStrCommand must follow its own SetStrCommand on the same thread
// with no other command or data call on that handle in between, and no two
// command or data calls may run at once on one handle.  Calls on different
// handles (several instruments driven side by side) may overlap.  Each
// breach is counted and written to the log.
//
// Tests link the simulator into their own process (the vxsim_usb library)
// and use this header: configure it, inject faults, read its counters, and
// bind CUSBLib to simulatedEntryPoints().  That in-process instance is
// separate from the one inside a loaded libvx48usbio.so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/usb_entry_points.h"
#include "instrument_model.h"

namespace vx::sim::usb {

// Status words of the simulated library (all failures are negative).
inline constexpr int16_t kStatusOk = 0;
inline constexpr int16_t kStatusFailed = -1;
inline constexpr int16_t kStatusTimeout = -2;
inline constexpr int16_t kStatusBadHandle = -3;
inline constexpr int16_t kStatusNoInstrument = -4;
inline constexpr int16_t kStatusBusy = -5;
inline constexpr int16_t kStatusBadArgument = -6;
inline constexpr int16_t kStatusUnplugged = -7;
inline constexpr int16_t kStatusInUse = -8;

// Reply status codes of the simulated instrument.
inline constexpr int32_t kReplyOk = 0;
inline constexpr int32_t kReplyBusy = 1;  // GMS: a measurement runs
inline constexpr int32_t kReplyUnknownCommand = 1;
inline constexpr int32_t kReplyBadParameter = 2;

inline constexpr int64_t kDefaultSerial = 1001006;
inline constexpr const char* kLibraryVersionText = "vx48usbio simulated instrument library 1.0.0";
inline constexpr const char* kDriverVersionText = "vx48usbio simulated USB driver 1.0.0";
inline constexpr const char* kFirmwareVersionText = "SIM-FW 1.00";

enum class SceneKind { Uniform, Chart, Tiff, Patch };

// The patch of the patch scene: grid rows and columns, both included.
inline constexpr int32_t kPatchFirst = 400;
inline constexpr int32_t kPatchLast = 579;

struct Settings {
    std::vector<int64_t> serials{kDefaultSerial};
    double timeScale = 1.0;
    SceneKind scene = SceneKind::Uniform;
    double sceneX = 95.05, sceneY = 100.0, sceneZ = 108.88;  // uniform field
    double chartScale = 1.0;
    double patchSurround = 100.0, patchLuminance = 1000.0;  // patch scene, luminance
    std::string sceneFolder;  // Tiff: the folder of X.tif, Y.tif, Z.tif
    bool noise = true;
    uint64_t seed = 1;
    int32_t hotPixels = 0;
    int32_t deadPixels = 0;
    float temperature = 305.0f;
    float temperatureDrift = 0.0f;
    std::string faults;
    std::string logPath;  // empty: standard error
};

// The settings the environment asks for; problems are described in errors
// (the defaults stand for what could not be read).
Settings settingsFromEnvironment(std::vector<std::string>* errors = nullptr);

// ---- fault injection ----
enum class FaultAction {
    Fail,
    Timeout,
    Status,
    NoCR,
    Garbage,
    LeadingCR,
    Busy,
    Serial,
    Stuck,
    Unplug
};

struct Fault {
    std::string target;
    FaultAction action = FaultAction::Fail;
    int32_t value = -1;
    int32_t from = 1;     // first call hit (1-based)
    bool onwards = true;  // and every call after it
    int64_t calls = 0;    // calls of the target counted so far
};

// Parses the fault syntax above.  On error returns false and says why.
bool parseFaults(std::string_view text, std::vector<Fault>& faults, std::string& error);

// ---- the in-process simulator ----

// Resets the simulator: closes every handle, forgets faults and counters,
// and takes the settings.  A fault text that cannot be parsed (no faults
// then) or a scene that cannot be read (the uniform default then) gives
// false and error.
bool configure(const Settings& settings, std::string* error = nullptr);
// Replaces the faults (counters of calls start again); false on a syntax error.
bool setFaults(std::string_view text, std::string* error = nullptr);

struct Counters {
    int64_t interleaved = 0;     // exchanges that interleaved
    int64_t commands = 0;        // SetStrCommand calls
    int64_t clearInterrupt = 0;  // ClearInterrupt calls
    int64_t imageReads = 0;      // GetMesDataLong and GetMesDataShort calls
    int64_t measurements = 0;    // "MES,0" accepted
};
Counters counters();
// The command texts received so far (the last 1000), without CR LF.
std::vector<std::string> receivedCommands();
// The simulator's reports (interleaving, configuration problems).
std::vector<std::string> reports();

// The 16 entry points of the in-process simulator.
const vx::usb::EntryPoints& simulatedEntryPoints();

// The calibration-information text the instrument of serial answers "gci"
// with: 1,010 characters, no comma.
std::string calibrationText(int64_t serial);

// Generates the count plane that GetMesDataLong would give for a
// measurement of wheel position colourWheel with these values (what the
// benchmark times).  out holds 1002 x 1000 values.
void generateCountPlane(int32_t colourWheel, int32_t ndPosition, int32_t shutterUs, int32_t gain,
                        int32_t averaging, uint64_t noiseSeed, int32_t* out);

// The extra hot and dead pixels the settings ask for, as the simulated
// instrument has them (hot ones first; a later one at the same pixel
// replaces an earlier one).
std::vector<PixelDefect> agedDefects(const Settings& settings);

}  // namespace vx::sim::usb
