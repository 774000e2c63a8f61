/*
 * Writes the pictures, maps, tables and PDF report of an analysis, and runs the analyse command
 * that rebuilds them from a measurement folder. runAnalyseCommand reads the X, Y and Z TIFF
 * planes, computes the statistics and the Analysis, and fills a summary from summary.json (or from
 * the X image's tags). It then calls writeAnalysisFiles, and finally rewrites summary.json with
 * the figures and the folder's file list. writeAnalysisFiles frees the Analysis maps once both are
 * drawn, so only the figures remain for the tables and the report.
 */
#include "analysis_files.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "cli.h"
#include "picture_parts.h"
#include "pictures.h"
#include "tiff_io.h"

namespace vxhost {
namespace fs = std::filesystem;

namespace {

constexpr const char* kLuminanceFile = "luminance.png";
constexpr const char* kChromaticityFile = "chromaticity.png";
constexpr const char* kChromaticityUvFile = "chromaticity-uv.png";
constexpr const char* kDeltaUvFile = "delta-uv.png";
constexpr const char* kCctFile = "cct.png";
constexpr const char* kSummaryFile = "summary.json";
constexpr int kJsonIndent = 2;

// The stream is closed before it is tested, so a failure while flushing the buffered text also
// counts as a write failure.
bool writeText(const fs::path& file, const std::string& text, std::string& error) {
    std::ofstream out(file, std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        error = "cannot write " + file.string();
        return false;
    }
    return true;
}

// A missing file, text that is not JSON (parsed without exceptions, so it comes back discarded)
// and JSON that is not an object all give nullopt; the caller turns that into an empty object.
std::optional<nlohmann::json> readJson(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

// The maps go once drawn: the report's pictures are decoded while they would
// still be held.
void releaseMaps(Analysis& a) {
    // Swapping with an empty vector gives back the storage itself, whereas clear() would keep the
    // capacity allocated.
    std::vector<float>().swap(a.deltaUvMap);
    std::vector<float>().swap(a.cctMap);
}

}  // namespace

bool writeAnalysisFiles(const fs::path& folder, const ResultView& r, const Statistics& s,
                        Analysis& a, const nlohmann::json& summary, std::vector<fs::path>& files,
                        std::string& error) {
    // The same sampled-point marks go on every picture and map drawn below.
    const std::vector<PointMark> marks = marksOf(a);
    const fs::path lum = folder / kLuminanceFile, xy = folder / kChromaticityFile,
                   uv = folder / kChromaticityUvFile, delta = folder / kDeltaUvFile,
                   cct = folder / kCctFile;
    if (!writeLuminancePicture(lum, r, s, error, marks)) return false;
    files.push_back(lum);
    // A single channel has no chromaticity: no diagram, no maps drawn from it.
    if (!hasChromaticity(summary)) {
        // Colour pictures left by an earlier analysis are removed, so a single-channel result
        // shows none; a failed or needless removal is ignored through the error code.
        for (const fs::path& f : {xy, uv, delta, cct}) {
            std::error_code ec;
            fs::remove(f, ec);  // an earlier analysis's, in the same folder
        }
        for (const auto& [name, text] :
             {std::pair{kPointsCsvFile, pointsCsv(a)}, std::pair{kRoisCsvFile, roisCsv(a)}}) {
            if (!writeText(folder / name, text, error)) return false;
            files.push_back(folder / name);
        }
        releaseMaps(a);
        const fs::path pictures[] = {lum};
        const fs::path report = folder / kReportFile;
        if (!writeReportPdf(report, summary, a, pictures, error)) return false;
        files.push_back(report);
        return true;
    }
    if (!writeChromaticityDiagram(xy, r, s, error, marks, ChromaticityPlane::Xy1931)) return false;
    files.push_back(xy);
    if (!writeChromaticityDiagram(uv, r, s, error, marks, ChromaticityPlane::UvPrime1976))
        return false;
    files.push_back(uv);
    // When there is no maximum, the scale runs from 0 to 0.
    const double deltaMax = a.image.maxDeltaUvCentre.value_or(0.0);
    if (!writeMapPicture(
            delta, a.sizeX, a.sizeY, a.deltaUvMap, 0.0, deltaMax,
            "\xCE\x94u'v' against the centre point " + std::to_string(a.uniformity.centre), "%.4f",
            marks, error))
        return false;
    files.push_back(delta);
    // When the image has no CCT range, the scale falls back to kCctMin to kCctMax.
    if (!writeMapPicture(cct, a.sizeX, a.sizeY, a.cctMap, a.image.cctMin.value_or(kCctMin),
                         a.image.cctMax.value_or(kCctMax), "Correlated colour temperature (K)",
                         "%.0f", marks, error))
        return false;
    files.push_back(cct);
    releaseMaps(a);
    for (const auto& [name, text] :
         {std::pair{kPointsCsvFile, pointsCsv(a)}, std::pair{kRoisCsvFile, roisCsv(a)}}) {
        if (!writeText(folder / name, text, error)) return false;
        files.push_back(folder / name);
    }
    // The xy diagram is written, but the report gets only the u'v' one, beside the luminance
    // picture and both maps.
    const fs::path pictures[] = {lum, uv, delta, cct};
    const fs::path report = folder / kReportFile;
    if (!writeReportPdf(report, summary, a, pictures, error)) return false;
    files.push_back(report);
    return true;
}

int runAnalyseCommand(const AnalyseOptions& o, std::FILE* out, std::FILE* err) {
    auto fail = [err](const std::string& text, int code) {
        std::fprintf(err, "vxbody: %s\n", text.c_str());
        return code;
    };
    // The three planes.
    ResultPlanes r;
    TiffTags tags;
    std::vector<float>* planes[] = {&r.X, &r.Y, &r.Z};
    const char* names[] = {"X", "Y", "Z"};
    // The first image sets the size and gives the tags. A later plane of another size, or any
    // plane holding fewer values than width x height, stops the command with the failed exit code.
    for (std::size_t k = 0; k < 3; ++k) {
        const fs::path file = o.folder / (std::string(names[k]) + ".tif");
        std::string error;
        auto image = readFloatTiff(file, error);
        if (!image) return fail("cannot read " + file.string() + ": " + error, kExitFailed);
        if (k == 0) {
            r.sizeX = image->width;
            r.sizeY = image->height;
            tags = image->tags;
        } else if (image->width != r.sizeX || image->height != r.sizeY) {
            return fail(file.string() + " is " + std::to_string(image->width) + " x " +
                            std::to_string(image->height) + ", X.tif " + std::to_string(r.sizeX) +
                            " x " + std::to_string(r.sizeY),
                        kExitFailed);
        }
        if (image->values.size() < r.points())
            return fail(file.string() + " holds fewer values than its size", kExitFailed);
        *planes[k] = std::move(image->values);
    }
    const Statistics s = computeStatistics(r);
    std::string error;
    auto a = analyse(r, o.analysis, error);
    // Every error from analyse, whether a bad pattern, spot, area or region or an empty result,
    // gets the usage exit code.
    if (!a) return fail(error, kExitUsage);

    // What the measurement wrote: its summary, or else the images' tags.
    nlohmann::json summary = readJson(o.folder / kSummaryFile).value_or(nlohmann::json::object());
    // Tags come only from X.tif. Its description supplies instrument, settings and exposure only
    // when it parses as a JSON object, while created is set from its date tag either way.
    if (!summary.contains("instrument")) {
        const nlohmann::json d = nlohmann::json::parse(tags.description, nullptr, false);
        if (d.is_object())
            for (const char* key : {"instrument", "settings", "exposure"})
                if (d.contains(key)) summary[key] = d[key];
        summary["created"] = tags.dateTime;
    }

    const fs::path folder = o.outFolder.empty() ? o.folder : o.outFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Success is judged by whether the folder exists afterwards, so a folder that already exists
    // passes.
    if (!fs::is_directory(folder, ec)) return fail("cannot create " + folder.string(), kExitOutput);
    std::vector<fs::path> files;
    if (!writeAnalysisFiles(folder, r, s, *a, summary, files, error))
        return fail(error, kExitOutput);
    // This is set after writeAnalysisFiles, so the report was drawn from a summary without this
    // entry.
    summary["analysis"] = toJson(*a);
    // The files of the folder: those the measurement listed there, and these.
    nlohmann::json listed =
        folder == o.folder && summary.value("files", nlohmann::json()).is_array()
            ? summary["files"]
            : nlohmann::json::array();
    for (const fs::path& f : files)
        if (std::find(listed.begin(), listed.end(), f.filename().string()) == listed.end())
            listed.push_back(f.filename().string());
    if (std::find(listed.begin(), listed.end(), kSummaryFile) == listed.end())
        listed.push_back(kSummaryFile);
    summary["files"] = listed;
    summary["analysed"] = {{"tool", std::string("vxbody ") + VXBODY_VERSION},
                           {"folder", o.folder.string()}};
    const fs::path summaryFile = folder / kSummaryFile;
    std::ostringstream text;
    text << summary.dump(kJsonIndent) << '\n';
    if (!writeText(summaryFile, text.str(), error)) return fail(error, kExitOutput);
    files.push_back(summaryFile);

    const UniformityFigures& u = a->uniformity;
    std::fprintf(out, "result:       %d x %d points, %zu valid\n", r.sizeX, r.sizeY,
                 a->image.validPoints);
    if (u.luminance.minOverMax)
        std::fprintf(out, "uniformity:   %d points, min/max %.4f, (max-min)/max %.4f\n", a->pattern,
                     *u.luminance.minOverMax, *u.luminance.nonUniformity);
    // The mean figure prints as nan when it is missing.
    if (u.maxDeltaUvCentre)
        std::fprintf(out, "delta u'v':   max %.5f against the centre, %.5f against the mean\n",
                     *u.maxDeltaUvCentre, u.maxDeltaUvMean.value_or(NAN));
    for (const fs::path& f : files) std::fprintf(out, "wrote         %s\n", f.c_str());
    return kExitOk;
}

}  // namespace vxhost
