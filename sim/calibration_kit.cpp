/*
 * Writes every calibration file of one instrument from a single instrument model.
 * writeCalibrationKit checks all options before it touches the disk, builds the model with the
 * requested seed, creates the instrument folder, writes the lens lists and then calls writeLens
 * for each lens. Every file goes through one KitWriter, which writes the bytes, optionally stamps
 * a fixed date and appends the file to the shared KitReport. Any failure is thrown as an exception
 * and caught at the top, so the report lists the files written before it and carries the message.
 */
#include "calibration_kit.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>

#include "calib/calibration_files.h"
#include "platform/folders.h"

namespace vx::sim {

namespace {

namespace fs = std::filesystem;

constexpr int32_t kMaxLensCode = 999;
constexpr int32_t kMaxLensPosition = 99;
constexpr int32_t kStampHour = 12;
constexpr int32_t kStampMinute = 34;
constexpr int32_t kLensReal = 1;  // the number carried with each lens entry

// Keys of the ND positions as the exposure steps carry them.
constexpr std::string_view kNdPositionKeys[kNdPositions] = {"_ND0", "_ND1", "_ND2", "_ND3",
                                                            "_ND4", "_ND5", "_ND6"};
// Indexed by ND position like kNdPositionKeys: position 1 names its shift maps "_ND050", while its
// luminance and matrix files use "_ND1".
constexpr std::string_view kNdPercentKeys[kNdPositions] = {"_ND100", "_ND050", "_ND025", "_ND012",
                                                           "_ND006", "_ND003", "_ND001"};
constexpr std::string_view kLinearityKeys[kGainLevels] = {"_LG0", "_LG1", "_LG2"};

// writeArray stores values exactly as they sit in memory, so a big-endian build would write
// different files; this stops it from compiling.
static_assert(std::endian::native == std::endian::little,
              "calibration files are little-endian and written as the memory holds them");

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

class KitWriter {
public:
    KitWriter(const KitDate& fileDate, KitReport& report)
        : report_(report), stamp_(stampTime(fileDate)) {}

    // Writes bytes to path; throws std::runtime_error with the reason.
    void writeBytes(const std::string& path, std::span<const std::byte> bytes) {
        // Binary mode keeps the bytes untranslated; an existing file is overwritten.
        File f(std::fopen(path.c_str(), "wb"));
        if (!f) fail("cannot create " + path, errno);
        // An empty span skips fwrite, but the file is still created with zero bytes.
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
            fail("cannot write " + path, errno);
        // release hands the FILE to fclose so the deleter never closes it twice; fclose can also
        // report a buffered write that failed.
        if (std::fclose(f.release()) != 0) fail("cannot write " + path, errno);
        // stamp_ is -1 for year 0, and also when mktime failed; either way the file keeps its time
        // of writing. Otherwise the access and modification times both get the stamp.
        if (stamp_ >= 0) {
            const timespec times[2] = {{stamp_, 0}, {stamp_, 0}};
            if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
                fail("cannot set the date of " + path, errno);
        }
        // A file enters the report only once it is written and stamped.
        report_.files.push_back({path, bytes.size()});
        report_.totalBytes += bytes.size();
    }

    template <class T>
    void writeArray(const calib::PathBuffer& path, std::span<const T> values) {
        // An overflowed buffer holds a cut-off path, so the write is refused.
        if (path.overflowed()) fail("path too long");
        writeBytes(path.str(), std::as_bytes(values));
    }

    void writeText(const std::string& path, const std::string& text) {
        writeBytes(path, std::as_bytes(std::span<const char>(text.data(), text.size())));
    }

    [[noreturn]] static void fail(const std::string& what, int err = 0) {
        throw std::runtime_error(err != 0 ? what + ": " + std::strerror(err) : what);
    }

private:
    // For 2005-06-17 this gives 12:34 local time on that day; tm_isdst -1 lets mktime decide on
    // daylight saving.
    static time_t stampTime(const KitDate& date) {
        if (date.year == 0) return -1;
        std::tm tm{};
        tm.tm_year = date.year - 1900;
        tm.tm_mon = date.month - 1;
        tm.tm_mday = date.day;
        tm.tm_hour = kStampHour;
        tm.tm_min = kStampMinute;
        tm.tm_isdst = -1;
        return std::mktime(&tm);
    }

    KitReport& report_;
    time_t stamp_;
};

// One line per lens: {"16mm", 0} becomes "16mm,00,1"; %02d only pads, so code 123 stays "123".
std::string lensListText(const std::vector<KitLens>& lenses) {
    std::string text;
    for (const KitLens& lens : lenses) {
        char code[16];
        std::snprintf(code, sizeof code, "%02d", static_cast<int>(lens.code));
        text += lens.name + "," + code + "," + std::to_string(kLensReal) + "\n";
    }
    return text;
}

// Runs before any folder is created, so bad options leave the disk untouched.
void validate(const KitOptions& o) {
    if (o.calibrationRoot.empty()) throw std::invalid_argument("no calibration root");
    if (o.serial < 0) throw std::invalid_argument("serial number below 0");
    if (o.lenses.empty()) throw std::invalid_argument("no lens");
    for (const KitLens& lens : o.lenses) {
        if (lens.code < 0 || lens.code > kMaxLensCode)
            throw std::invalid_argument("lens code outside 0..999");
        // The lens lists are comma-separated lines, so a comma or line end in a name would split
        // its entry.
        if (lens.name.empty() || lens.name.find_first_of(",\r\n") != std::string::npos)
            throw std::invalid_argument("lens name empty or holding a comma or line end");
    }
    for (int32_t p : o.lensPositions)
        if (p < 0 || p > kMaxLensPosition)
            throw std::invalid_argument("lens position outside 0..99");
    for (int32_t n : o.ndPositions)
        if (n < 0 || n >= kNdPositions) throw std::invalid_argument("ND position outside 0..6");
    // The date is checked only when it will be used; day 31 passes for any month, and mktime rolls
    // a day such as 31 June over into the next month.
    if (o.fileDate.year != 0 && (o.fileDate.month < 1 || o.fileDate.month > 12 ||
                                 o.fileDate.day < 1 || o.fileDate.day > 31))
        throw std::invalid_argument("unusable file date");
}

// Every file of one lens.
void writeLens(KitWriter& w, const InstrumentModel& model, const KitOptions& o,
               const std::string& root, int32_t code) {
    // Every file of the lens shares this prefix of root, serial and lens code.
    calib::PathBuffer baseBuffer;
    calib::appendLensFileBase(baseBuffer, root, o.serial, code);
    if (baseBuffer.overflowed()) KitWriter::fail("path too long");
    const std::string base = baseBuffer.str();

    // One temperature table is written unchanged for all seven ND positions, whatever ndPositions
    // asks for.
    std::vector<float> temperatures(3 * static_cast<std::size_t>(kTemperatureEntries));
    model.temperatureTable(temperatures);
    for (int32_t n = 0; n < kNdPositions; ++n) {
        calib::PathBuffer path;
        calib::temperatureFileName(path, base, kNdPositionKeys[n]);
        w.writeArray<float>(path, temperatures);
    }

    std::vector<float> linearity(kLinearityEntries);
    for (int32_t l = 0; l < kGainLevels; ++l) {
        model.linearityTable(l, linearity);
        calib::PathBuffer path;
        calib::linearityFileName(path, base, kLinearityKeys[l]);
        w.writeArray<float>(path, linearity);
    }

    // This one buffer is refilled for each sampling, shift and luminance map; each of them has
    // kGridPoints values.
    std::vector<float> map(kGridPoints);
    for (const auto& [channel, letter] : {std::pair{kChannelX, 'X'}, std::pair{kChannelZ, 'Z'}}) {
        for (const char axis : {'H', 'V'}) {
            model.samplingMap(channel, axis == 'H', map);
            calib::PathBuffer path;
            calib::samplingMapFileName(path, base, letter, axis);
            w.writeArray<float>(path, map);
        }
    }

    std::vector<float> matrices(9 * kGridPoints);
    for (int32_t n : o.ndPositions) {
        // ND position 0 gets no shift map.
        if (n != 0) {
            for (const char axis : {'H', 'V'}) {
                model.ndShiftMap(n, axis == 'H', map);
                calib::PathBuffer path;
                calib::ndShiftFileName(path, base, kNdPercentKeys[n], axis);
                w.writeArray<float>(path, map);
            }
        }
        for (int32_t p : o.lensPositions) {
            model.luminanceMap(p, n, map);
            calib::PathBuffer path;
            calib::luminanceFileName(path, base, p, kNdPositionKeys[n]);
            w.writeArray<float>(path, map);
        }
        // The nine element maps lie back to back; element e is the slice starting at e *
        // kGridPoints.
        model.matrixElementMaps(n, matrices);
        for (int e = 0; e < 9; ++e) {
            calib::PathBuffer path;
            calib::matrixFileName(path, base, kNdPositionKeys[n], e);
            w.writeArray<float>(
                path, std::span<const float>(matrices).subspan(e * kGridPoints, kGridPoints));
        }
    }

    std::vector<int32_t> defects(kSensorPixels);
    model.defectMap(defects);
    {
        calib::PathBuffer path;
        calib::defectMapFileName(path, base);
        w.writeArray<int32_t>(path, defects);
    }
    std::vector<float> flat(kSensorPixels);
    model.flatMap(flat);
    {
        calib::PathBuffer path;
        calib::flatMapFileName(path, base);
        w.writeArray<float>(path, flat);
    }
    // Two entries per sensor line.
    std::vector<int32_t> blackDefects(2 * static_cast<std::size_t>(kSensorSize));
    model.opticalBlackDefectMap(blackDefects);
    {
        calib::PathBuffer path;
        calib::blackRowDefectMapFileName(path, base);
        w.writeArray<int32_t>(path, blackDefects);
    }
    {
        calib::PathBuffer path;
        calib::gainFileName(path, base);
        // writeText takes a plain string, so the overflow check that writeArray makes is done
        // here.
        if (path.overflowed()) KitWriter::fail("path too long");
        w.writeText(path.str(), model.gainFileText());
    }
}

}  // namespace

KitReport writeCalibrationKit(const KitOptions& options) {
    KitReport report;
    try {
        validate(options);
        // A copy, so the caller's model parameters keep their own seed.
        ModelParameters parameters = options.model;
        parameters.seed = options.seed;
        const InstrumentModel model(std::move(parameters));
        // The trailing separator lets the paths below be built by plain concatenation.
        const std::string root = withTrailingSeparator(options.calibrationRoot);
        KitWriter writer(options.fileDate, report);

        std::error_code ec;
        const std::string instrumentFolder = root + std::to_string(options.serial);
        // An existing folder is no error; is_directory catches a plain file of that name.
        fs::create_directories(instrumentFolder, ec);
        if (ec || !fs::is_directory(instrumentFolder))
            throw std::runtime_error("cannot create " + instrumentFolder);

        // The same text serves the .LNS file and the lens-type table.
        const std::string lenses = lensListText(options.lenses);
        if (options.writeLensList)
            writer.writeText(calib::lensListFileName(root, options.serial), lenses);
        if (!options.tableFolder.empty()) {
            const std::string tables = withTrailingSeparator(options.tableFolder);
            fs::create_directories(tables, ec);
            if (ec || !fs::is_directory(tables))
                throw std::runtime_error("cannot create " + tables);
            writer.writeText(tables + std::string(calib::kLensTypeTableName), lenses);
        }
        // A failure in a later lens leaves the files of earlier lenses on disk and in the report.
        for (const KitLens& lens : options.lenses)
            writeLens(writer, model, options, root, lens.code);
        report.ok = true;
    } catch (const std::exception& e) {
        // Also catches std::bad_alloc from the large buffers and the model.
        report.ok = false;
        report.error = e.what();
    }
    return report;
}

// The total line covers only the files listed, and the error line appears only when the kit
// failed.
void printKitReport(const KitReport& report, std::FILE* out) {
    for (const KitFile& f : report.files)
        std::fprintf(out, "%12llu  %s\n", static_cast<unsigned long long>(f.size), f.path.c_str());
    std::fprintf(out, "%12llu  bytes in %zu files\n",
                 static_cast<unsigned long long>(report.totalBytes), report.files.size());
    if (!report.ok) std::fprintf(out, "error: %s\n", report.error.c_str());
}

}  // namespace vx::sim
