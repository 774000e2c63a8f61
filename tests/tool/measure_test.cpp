// vxbody measure on the demo instrument, run in-process: the files it
// writes against the result set of the same run.
#include "measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "analysis_files.h"
#include "ccmx.h"
#include "cli.h"
#include "kit_support.h"
#include "tiff_io.h"
#include "tool_test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Serial number of the demo instrument, expected in the TIFF descriptions and in summary.json.
constexpr int32_t kDemoSerial = 1001006;

class MeasureDemo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("VX_DEMO_TIME_SCALE", "0.01", 1);
        kit_ = vxtest::sharedDemoKit();
    }

    void SetUp() override {
        ASSERT_FALSE(kit_.empty()) << "the calibration kit could not be written";
        vxhost::clearInterrupt();
    }
    void TearDown() override { vxhost::clearInterrupt(); }

    vxhost::MeasureOptions options() const {
        vxhost::MeasureOptions o;
        o.connection.demo = true;
        o.connection.kitFolder = kit_;
        o.outFolder = scratch_.path() / "out";
        return o;
    }

    // Runs the measurement the way the tool does; the body stays alive in
    // host for the checks.
    vxhost::MeasureReport run(vxhost::Host*& host, const vxhost::MeasureOptions& o,
                              const std::string& cancelAt = {}) {
        // The stream is built with the cancel trigger first, so the Progress and the run both
        // write through it.
        stream_ = std::make_unique<vxtest::TriggerStream>(cancelAt);
        progress_ = std::make_unique<vxhost::Progress>(stream_->file(), false);
        std::string error;
        auto prepared = vxhost::prepareConnection(o.connection, *progress_, error);
        EXPECT_TRUE(prepared) << error;
        // The new Host is built before the assignment destroys the old one, so for a moment two
        // exist; tests that run more than once reset host_ first.
        host_ = std::make_unique<vxhost::Host>(vxhost::BodyKind::Demo);
        host_->setWaitLimit(std::chrono::minutes(2));
        host = host_.get();
        return vxhost::runMeasure(*host_, o, prepared ? prepared->calibrationRoot : fs::path{},
                                  *progress_);
    }

    // Returns a discarded value when summary.json is missing or not valid JSON.
    json summary() const {
        std::ifstream in(scratch_.path() / "out" / "summary.json");
        return json::parse(in, nullptr, false);
    }

    static fs::path kit_;
    vxtest::ScratchFolder scratch_{"measure"};
    std::unique_ptr<vxtest::TriggerStream> stream_;
    std::unique_ptr<vxhost::Progress> progress_;
    std::unique_ptr<vxhost::Host> host_;
};

fs::path MeasureDemo::kit_;

// Checks the eight-byte PNG signature; the stream state is false when the file is missing or
// shorter than eight bytes.
bool isPng(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char sig[8] = {};
    in.read(sig, sizeof sig);
    return in && std::memcmp(sig, "\x89PNG\r\n\x1a\n", sizeof sig) == 0;
}

TEST_F(MeasureDemo, ImagesAndSummaryMatchTheResultSetOfTheRun) {
    vxhost::Host* host = nullptr;
    const vxhost::MeasureReport r = run(host, options());
    ASSERT_EQ(r.outcome, vxhost::Outcome::Success) << r.message << "\n" << stream_->text();
    EXPECT_EQ(vxhost::exitCodeOf(r), vxhost::kExitOk);

    // No recorded test frames are in the working folder, so the library must report none.
    EXPECT_EQ(getTestFrameCount(), 0);
    EXPECT_EQ(summary()["result"]["testFramePlanes"], 0);
    EXPECT_EQ(stream_->text().find("test frames"), std::string::npos);

    const sMesDataSet* data = getXYZData();
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->sizeX, 490);
    ASSERT_EQ(data->sizeY, 490);
    // The point count is computed in size_t because it is used as a vector size and a memcmp
    // length.
    const std::size_t n = static_cast<std::size_t>(data->sizeX) * data->sizeY;

    // Each TIFF holds its plane of the result set, value for value.
    const std::pair<const char*, const float*> planes[] = {
        {"X", data->X}, {"Y", data->Y}, {"Z", data->Z}};
    for (const auto& [name, values] : planes) {
        std::string error;
        const auto img =
            vxhost::readFloatTiff(scratch_.path() / "out" / (std::string(name) + ".tif"), error);
        ASSERT_TRUE(img) << error;
        EXPECT_EQ(img->width, data->sizeX);
        EXPECT_EQ(img->height, data->sizeY);
        ASSERT_EQ(img->values.size(), n);
        // A byte comparison, so every value must match bit for bit, NaNs included.
        EXPECT_EQ(std::memcmp(img->values.data(), values, n * sizeof(float)), 0) << name;
        EXPECT_EQ(img->tags.documentName, name);
        EXPECT_EQ(img->tags.software.rfind("vxbody ", 0), 0u);
        // 19 characters is the length of a TIFF DateTime value, "YYYY:MM:DD HH:MM:SS".
        EXPECT_EQ(img->tags.dateTime.size(), 19u);
        const json d = json::parse(img->tags.description, nullptr, false);
        ASSERT_FALSE(d.is_discarded());
        EXPECT_EQ(d["plane"], name);
        EXPECT_EQ(d["instrument"]["serialNo"], kDemoSerial);
        EXPECT_EQ(d["settings"]["resolutionIndex"], 0);
        // The rectangle holds inclusive corners, so 0..489 covers all 490 columns and rows.
        EXPECT_EQ(d["settings"]["calcRect"], json::array({0, 0, 489, 489}));
    }

    // The statistics of summary.json, worked out here from the values.
    std::size_t valid = 0, dark = 0, saturated = 0;
    double sum = 0.0, sumx = 0.0, sumy = 0.0;
    // lo starts at the largest double and hi at its negative, so the first valid point sets both.
    double lo = std::numeric_limits<double>::max(), hi = -lo;
    for (std::size_t i = 0; i < n; ++i) {
        const float lowest = std::min({data->X[i], data->Y[i], data->Z[i]});
        // Saturation is tested first, so a point whose lowest plane is at or below both marks
        // counts as saturated.
        if (lowest <= VX_OVER_LEVEL_MARK) {
            ++saturated;
        } else if (lowest <= VX_UNDER_LEVEL_MARK) {
            ++dark;
        } else {
            ++valid;
            const double Y = data->Y[i];
            sum += Y;
            lo = std::min(lo, Y);
            hi = std::max(hi, Y);
            // The sum is taken in double. The chromaticity checked is the mean of per-point x and
            // y, not the chromaticity of the mean XYZ.
            const double t = static_cast<double>(data->X[i]) + data->Y[i] + data->Z[i];
            sumx += data->X[i] / t;
            sumy += data->Y[i] / t;
        }
    }
    ASSERT_GT(valid, 0u);
    const json s = summary();
    ASSERT_FALSE(s.is_discarded());
    EXPECT_EQ(s["status"], "success");
    const json& st = s["statistics"];
    EXPECT_EQ(st["points"], n);
    EXPECT_EQ(st["validPoints"], valid);
    EXPECT_EQ(st["tooDarkPoints"], dark);
    EXPECT_EQ(st["saturatedPoints"], saturated);
    const double mean = sum / static_cast<double>(valid);
    // The mean is compared to a relative tolerance of 1e-9 of itself; min and max must match
    // exactly.
    EXPECT_NEAR(st["luminance"]["mean"].get<double>(), mean, 1e-9 * std::abs(mean));
    EXPECT_DOUBLE_EQ(st["luminance"]["min"].get<double>(), lo);
    EXPECT_DOUBLE_EQ(st["luminance"]["max"].get<double>(), hi);
    EXPECT_NEAR(st["luminance"]["uniformity"].get<double>(), lo / hi, 1e-12);
    EXPECT_NEAR(st["chromaticity"]["x"].get<double>(), sumx / static_cast<double>(valid), 1e-9);
    EXPECT_NEAR(st["chromaticity"]["y"].get<double>(), sumy / static_cast<double>(valid), 1e-9);

    EXPECT_EQ(s["instrument"]["serialNo"], kDemoSerial);
    EXPECT_EQ(s["instrument"]["kind"], "demo");
    EXPECT_EQ(s["result"]["sizeX"], 490);
    EXPECT_EQ(s["timing"]["darkFrames"], 20);
    EXPECT_TRUE(s["timing"]["measureSeconds"].is_number());
    // options() sets no exposure index, so the summary must match what the library reports it
    // used.
    EXPECT_EQ(s["exposure"]["index"], getBodySetting().exposureIndex);
    for (const json& step : s["steps"]) EXPECT_TRUE(step["ok"].get<bool>()) << step.dump();
    // The list is in the order the files are written, with summary.json last.
    EXPECT_EQ(s["files"],
              json::array({"X.tif", "Y.tif", "Z.tif", "luminance.png", "chromaticity.png",
                           "chromaticity-uv.png", "delta-uv.png", "cct.png", "points.csv",
                           "rois.csv", "report.pdf", "summary.json"}));
    EXPECT_TRUE(isPng(scratch_.path() / "out" / "luminance.png"));
    EXPECT_TRUE(isPng(scratch_.path() / "out" / "chromaticity.png"));
}

// The lines of a CSV file split into fields.
std::vector<std::vector<std::string>> readCsv(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = line.find(',', start);
            fields.push_back(
                line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        rows.push_back(fields);
    }
    return rows;
}

// A CSV field against a summary figure: both empty/null or equal to the
// nine digits the CSV keeps.
void expectField(const std::string& field, const json& figure, const std::string& what) {
    if (figure.is_null()) {
        EXPECT_TRUE(field.empty()) << what << ": " << field;
        return;
    }
    // The ASSERT only returns from this helper; the calling test goes on.
    ASSERT_FALSE(field.empty()) << what;
    const double want = figure.get<double>();
    // The tolerance is 1e-8 relative to the figure, with a floor of 1e-8 absolute. For a figure of
    // 250 it is 2.5e-6; for 0.3 it is 1e-8.
    EXPECT_NEAR(std::stod(field), want, 1e-8 * std::max(1.0, std::abs(want))) << what;
}

bool isPdf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char sig[5] = {};
    in.read(sig, sizeof sig);
    return in && std::memcmp(sig, "%PDF-", sizeof sig) == 0;
}

// pdftoppm renders each page of a PDF into a PNG; where it is installed the
// report must render as exactly one page.
void expectOnePageReport(const fs::path& pdf, const fs::path& scratch) {
    ASSERT_TRUE(isPdf(pdf)) << pdf;
    const fs::path pdftoppm = "/usr/bin/pdftoppm";
    // Without pdftoppm, only the PDF signature is checked.
    if (!fs::exists(pdftoppm)) return;
    std::string error;
    const fs::path prefix = scratch / "page";
    ASSERT_EQ(
        vxhost::runProgram(pdftoppm, {"-png", "-r", "20", pdf.string(), prefix.string()}, error), 0)
        << error;
    std::size_t pages = 0;
    // Counts every file in the scratch root whose name starts with "page"; the output folders do
    // not, so only rendered pages are counted.
    for (const auto& e : fs::directory_iterator(scratch))
        if (e.path().filename().string().rfind("page", 0) == 0) {
            ++pages;
            EXPECT_TRUE(isPng(e.path()));
        }
    EXPECT_EQ(pages, 1u);
}

TEST_F(MeasureDemo, AnalysisFilesAgreeWithTheSummaryAndTheResult) {
    vxhost::MeasureOptions o = options();
    o.analysis.pattern = 13;
    // Regions are x, y, width, height. The second one covers 60 × 30 = 1800 points.
    o.analysis.rois = {{10, 10, 20, 20}, {200, 150, 60, 30}};
    vxhost::Host* host = nullptr;
    const vxhost::MeasureReport r = run(host, o);
    ASSERT_EQ(r.outcome, vxhost::Outcome::Success) << r.message << "\n" << stream_->text();
    const fs::path out = scratch_.path() / "out";
    const json a = summary()["analysis"];
    ASSERT_TRUE(a.is_object());
    EXPECT_EQ(a["pattern"], 13);

    // points.csv: one line per sampled point, the figures of the summary.
    const auto points = readCsv(out / "points.csv");
    // One header line plus one line for each of the 13 points of pattern 13.
    ASSERT_EQ(points.size(), 14u);
    const std::vector<std::pair<std::size_t, const char*>> columns{
        {8, "Y"},           {9, "x"},    {10, "y"},   {11, "u"},
        {12, "v"},          {13, "cct"}, {14, "duv"}, {15, "deltaUvCentre"},
        {16, "deltaUvMean"}};
    for (std::size_t i = 1; i < points.size(); ++i) {
        ASSERT_EQ(points[i].size(), 17u);
        const json& p = a["points"][i - 1];
        EXPECT_EQ(std::stoi(points[i][0]), p["number"].get<int>());
        for (const auto& [col, key] : columns)
            expectField(points[i][col], p[key], "point " + points[i][0] + " " + key);
    }
    // The spot of a point, averaged here from the result set.
    const json& first = a["points"][0];
    double sum = 0.0;
    std::size_t n = 0;
    // top and left are inclusive and bottom and right exclusive, and points are stored row by row.
    for (int row = first["top"]; row < first["bottom"].get<int>(); ++row)
        for (int col = first["left"]; col < first["right"].get<int>(); ++col) {
            const std::size_t i = static_cast<std::size_t>(row) * r.result.sizeX + col;
            // Only valid points enter the mean, as in the summary's own validPoints.
            if (vxhost::classifyPoint(r.result.X[i], r.result.Y[i], r.result.Z[i]) !=
                vxhost::PointKind::Valid)
                continue;
            sum += r.result.Y[i];
            ++n;
        }
    ASSERT_GT(n, 0u);
    EXPECT_EQ(first["validPoints"], n);
    // The tolerance is relative to the sum, which here is at least as large as the mean.
    EXPECT_NEAR(first["Y"].get<double>(), sum / static_cast<double>(n), 1e-9 * sum);
    // 3 % of 490 points: a spot of 15 x 15 centred at a tenth of the width.
    EXPECT_EQ(first["right"].get<int>() - first["left"].get<int>(), 15);
    // A tenth of 490 is 49, and a 15-wide spot centred there starts at 49 − 7 = 42; 3 % of 490 is
    // 14.7, which gives 15.
    EXPECT_EQ(first["left"], 42);

    const auto rois = readCsv(out / "rois.csv");
    ASSERT_EQ(rois.size(), 3u);
    for (std::size_t i = 1; i < rois.size(); ++i) {
        const json& g = a["rois"][i - 1];
        // Columns 5, 6, 9 and 17 of rois.csv hold the figures compared here.
        EXPECT_EQ(std::stoi(rois[i][5]), g["validPoints"].get<int>());
        expectField(rois[i][6], g["meanY"], "roi mean");
        expectField(rois[i][9], g["minOverMax"], "roi min/max");
        expectField(rois[i][17], g["maxDeltaUvMean"], "roi delta u'v'");
    }
    EXPECT_EQ(a["rois"][1]["validPoints"], 1800);

    for (const char* png : {"chromaticity-uv.png", "delta-uv.png", "cct.png"})
        EXPECT_TRUE(isPng(out / png)) << png;
    expectOnePageReport(out / "report.pdf", scratch_.path());

    // vxbody analyse on the folder: the same result with another pattern.
    vxhost::AnalyseOptions ao;
    ao.folder = out;
    ao.outFolder = scratch_.path() / "again";
    ao.analysis.pattern = 25;
    vxtest::TriggerStream sink;
    // Both output and errors go to one sink, shown if the command fails.
    ASSERT_EQ(vxhost::runAnalyseCommand(ao, sink.file(), sink.file()), vxhost::kExitOk)
        << sink.text();
    std::ifstream in(ao.outFolder / "summary.json");
    const json again = json::parse(in, nullptr, false);
    ASSERT_FALSE(again.is_discarded());
    EXPECT_EQ(again["analysis"]["pattern"], 25);
    EXPECT_EQ(again["instrument"]["serialNo"], kDemoSerial);
    // The TIFFs are not in the list: analyse reads the planes but does not write them again.
    EXPECT_EQ(
        again["files"],
        json::array({"luminance.png", "chromaticity.png", "chromaticity-uv.png", "delta-uv.png",
                     "cct.png", "points.csv", "rois.csv", "report.pdf", "summary.json"}));
    std::string error;
    vxhost::AnalysisOptions same;
    same.pattern = 25;
    // The in-process analysis of the same result with pattern 25 must give the points that analyse
    // read back from the files.
    const auto expected = vxhost::analyse(r.result, same, error);
    ASSERT_TRUE(expected) << error;
    EXPECT_EQ(again["analysis"]["points"], vxhost::toJson(*expected)["points"]);
    // 26 lines are the header plus 25 points.
    EXPECT_EQ(readCsv(ao.outFolder / "points.csv").size(), 26u);
}

TEST_F(MeasureDemo, AnalyseRefusesWhatItCannotRead) {
    vxhost::Host* host = nullptr;
    vxhost::MeasureOptions o = options();
    // Resolution 2 gives a 196 × 196 result, the size the error messages below name.
    o.settings.resolutionIndex = 2;
    ASSERT_EQ(run(host, o).outcome, vxhost::Outcome::Success);
    const fs::path out = scratch_.path() / "out";
    auto analyse = [&](const vxhost::AnalyseOptions& ao, std::string& text) {
        vxtest::TriggerStream sink;
        const int rc = vxhost::runAnalyseCommand(ao, sink.file(), sink.file());
        // The sink is flushed before its text is read.
        std::fflush(sink.file());
        text = sink.text();
        return rc;
    };
    std::string text;
    vxhost::AnalyseOptions ao;
    ao.folder = out;
    ao.analysis.rois = {{190, 0, 10, 10}};  // the result is 196 wide
    // A region outside the result is a usage error (kExitUsage), unlike the unreadable folders
    // below, which end in kExitFailed.
    EXPECT_EQ(analyse(ao, text), vxhost::kExitUsage);
    EXPECT_NE(text.find("region 1 (190,0,10,10) lies outside the 196 x 196 result"),
              std::string::npos)
        << text;

    // A Z image of another size than X.
    const fs::path other = scratch_.path() / "other";
    fs::create_directories(other);
    for (const char* f : {"X.tif", "Y.tif"}) fs::copy_file(out / f, other / f);
    const std::vector<float> small(4, 1.0f);
    std::string error;
    // A 2 × 2 Z plane with empty tags beside the 196 × 196 X and Y planes.
    ASSERT_TRUE(vxhost::writeFloatTiff(other / "Z.tif", 2, 2, small, {}, error)) << error;
    // Resetting the options drops the region of the first check.
    ao = {};
    ao.folder = other;
    EXPECT_EQ(analyse(ao, text), vxhost::kExitFailed);
    EXPECT_NE(text.find("Z.tif is 2 x 2, X.tif 196 x 196"), std::string::npos) << text;

    // With Y.tif gone, the error names it and no report is written.
    fs::remove(other / "Y.tif");
    EXPECT_EQ(analyse(ao, text), vxhost::kExitFailed);
    EXPECT_NE(text.find("Y.tif"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(other / "report.pdf"));
}

// The matrix of a CCMX file reaches the library: every point of the result
// is the matrix times the point measured without it, and the applied matrix
// is written out again.
TEST_F(MeasureDemo, CcmxMatrixIsWhatTheLibraryApplies) {
    const vxhost::ColourMatrix m{1.05, 0.02, -0.01, 0.01, 0.98, 0.004, -0.002, 0.03, 1.1};
    vxhost::MeasureOptions o = options();
    // Both runs use a fixed exposure, so the plain and corrected values can be compared point for
    // point.
    o.settings.exposureIndex = 5;
    o.settings.resolutionIndex = 2;
    vxhost::Host* host = nullptr;
    const vxhost::MeasureReport plain = run(host, o);
    ASSERT_EQ(plain.outcome, vxhost::Outcome::Success) << plain.message;
    // Without user colours, no calibration file is written.
    EXPECT_FALSE(fs::exists(scratch_.path() / "out" / "user-calibration.ccmx"));

    std::string error;
    const auto colours = vxhost::userColoursOfMatrix(m, error);
    ASSERT_TRUE(colours) << error;
    o.settings.userColours = *colours;
    // Resetting first destroys the old body before run builds the next one.
    host_.reset();  // one body at a time
    const vxhost::MeasureReport corrected = run(host, o);
    ASSERT_EQ(corrected.outcome, vxhost::Outcome::Success) << corrected.message;
    ASSERT_EQ(corrected.result.points(), plain.result.points());
    std::size_t compared = 0;
    for (std::size_t i = 0; i < plain.result.points(); ++i) {
        const double v[3] = {plain.result.X[i], plain.result.Y[i], plain.result.Z[i]};
        // Points that were not valid in the plain run are skipped.
        if (vxhost::classifyPoint(plain.result.X[i], plain.result.Y[i], plain.result.Z[i]) !=
            vxhost::PointKind::Valid)
            continue;
        const float* got[3] = {&corrected.result.X[i], &corrected.result.Y[i],
                               &corrected.result.Z[i]};
        for (std::size_t r = 0; r < 3; ++r) {
            // The matrix is row-major: output plane r is row r times the plain (X, Y, Z).
            const double want = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
            // A relative tolerance of 1e-5, plus 1e-6 absolute for values near zero.
            ASSERT_NEAR(*got[r], want, 1e-5 * std::abs(want) + 1e-6)
                << "point " << i << " row " << r;
        }
        ++compared;
    }
    // More than half of the points must be compared, so the check cannot pass on a handful.
    EXPECT_GT(compared, plain.result.points() / 2);

    std::ifstream in(scratch_.path() / "out" / "user-calibration.ccmx");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto written = vxhost::parseCcmx(text, error);
    ASSERT_TRUE(written) << error;
    // The file written by the corrected run must hold the matrix the test started from.
    for (std::size_t k = 0; k < m.size(); ++k) EXPECT_NEAR(written->matrix[k], m[k], 1e-9) << k;
}

// Recorded ".HSG" frames in the working folder stand in for the instrument's
// planes: the run says so on its output and in the summary.
TEST_F(MeasureDemo, RecordedTestFramesAreReported) {
    const fs::path frames = scratch_.path() / "frames";
    fs::create_directories(frames);
    // Three bright planes of 3000 and two dark planes of 100, one value throughout each file.
    const char* names[5] = {"Y.HSG", "DY.HSG", "X.HSG", "Z.HSG", "DXZ.HSG"};
    const float counts[5] = {3000.0f, 100.0f, 3000.0f, 3000.0f, 100.0f};
    for (int i = 0; i < 5; ++i) {
        // 64 header words (word 5 shutter 1/64 s, 7 averaging 1, 10
        // temperature), then 1007 rows of 1028 values.
        std::vector<float> file(64 + 1007 * 1028, counts[i]);
        const int32_t header[11] = {0, 0, 0, 0, 0, 15625, 0, 1, 0, 0, 305};
        // The int32 header words are copied bit for bit over the first eleven float slots.
        std::memcpy(file.data(), header, sizeof header);
        std::ofstream(frames / names[i], std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size() * 4));
    }
    const fs::path previous = fs::current_path();
    fs::current_path(frames);
    struct Back {
        // The destructor restores the working folder even when an ASSERT leaves the test early.
        fs::path to;
        ~Back() { fs::current_path(to); }
    } back{previous};

    vxhost::Host* host = nullptr;
    const vxhost::MeasureReport r = run(host, options());
    ASSERT_EQ(r.outcome, vxhost::Outcome::Success) << r.message << "\n" << stream_->text();
    EXPECT_EQ(getTestFrameCount(), 5);
    EXPECT_EQ(r.testFramePlanes, 5);
    EXPECT_NE(stream_->text().find("warning: 5 of 5 count planes came from recorded test frames"),
              std::string::npos)
        << stream_->text();
    EXPECT_EQ(summary()["result"]["testFramePlanes"], 5);
}

TEST_F(MeasureDemo, RectangleResolutionAndSingleChannelShapeTheResult) {
    vxhost::MeasureOptions o = options();
    o.settings.resolutionIndex = 2;
    // Corners are inclusive and their order does not matter: |12 − 10| + 1 = 3 columns and |25 −
    // 20| + 1 = 6 rows.
    o.settings.calcRect = VXRect{12, 25, 10, 20};  // given the wrong way round: 3 x 6 points
    o.settings.singleChannel = 0;
    o.settings.exposureIndex = 5;
    vxhost::Host* host = nullptr;
    const vxhost::MeasureReport r = run(host, o);
    ASSERT_EQ(r.outcome, vxhost::Outcome::Success) << r.message << "\n" << stream_->text();
    EXPECT_EQ(r.result.sizeX, 3);
    EXPECT_EQ(r.result.sizeY, 6);
    // Single-channel Y: the other two planes are copies of Y.
    EXPECT_EQ(r.result.X, r.result.Y);
    EXPECT_EQ(r.result.Z, r.result.Y);
    std::string error;
    const auto img = vxhost::readFloatTiff(scratch_.path() / "out" / "Y.tif", error);
    ASSERT_TRUE(img) << error;
    EXPECT_EQ(img->width, 3);
    EXPECT_EQ(img->height, 6);
    const json s = summary();
    EXPECT_EQ(s["settings"]["yOnlyMode"], 1);
    EXPECT_EQ(s["exposure"]["index"], 5);
    // An exposure index was given, so the summary must show auto exposure off.
    EXPECT_EQ(s["exposure"]["autoExposure"], false);
    EXPECT_NE(stream_->text().find("measurement: 1/2 filter dark for Y"), std::string::npos)
        << stream_->text();
}

struct FailureCase {
    const char* name;
    std::optional<int32_t> serial;
    int32_t exposureIndex;
    int32_t resolutionIndex;
    VXRect rect;
    bool unusableUserColour;
    const char* failingStep;
    std::optional<int32_t> status;  // expected library status, when fixed
};

constexpr VXRect kSmallRect{0, 0, 10, 10};

// The failure cases reuse the MeasureDemo fixture with a parameter.
class MeasureFailure : public MeasureDemo, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MeasureFailure, IsReportedWithItsStatusAndStep) {
    const FailureCase c = GetParam();
    vxhost::MeasureOptions o = options();
    o.connection.serial = c.serial;
    o.settings.exposureIndex = c.exposureIndex;
    o.settings.resolutionIndex = c.resolutionIndex;
    o.settings.calcRect = c.rect;
    if (c.unusableUserColour)  // chromaticity y = 0 cannot be converted
        o.settings.userColours = {{{90, 0.3, 0.0}, {100, 0.3, 0.3}}};
    vxhost::Host* host = nullptr;
    const vxhost::MeasureReport r = run(host, o);
    EXPECT_EQ(r.outcome, vxhost::Outcome::Failed);
    EXPECT_EQ(vxhost::exitCodeOf(r), vxhost::kExitFailed);
    // Library statuses for failures are negative; cases without a fixed status only check this.
    EXPECT_LT(r.status, 0);
    if (c.status) {
        EXPECT_EQ(r.status, *c.status);
    }
    // The message must carry the status number as "status N: ".
    EXPECT_NE(r.message.find("status " + std::to_string(r.status) + ": "), std::string::npos)
        << r.message;

    const json s = summary();
    ASSERT_FALSE(s.is_discarded());
    EXPECT_EQ(s["status"], "failed");
    ASSERT_FALSE(s["steps"].empty());
    const json& last = s["steps"].back();
    // The last step in the summary is the one that failed.
    EXPECT_EQ(last["step"], c.failingStep);
    EXPECT_EQ(last["ok"], false);
    EXPECT_EQ(last["status"], r.status);
    EXPECT_FALSE(last["explanation"].get<std::string>().empty());
    // No plane image is written after a failure.
    EXPECT_FALSE(fs::exists(scratch_.path() / "out" / "X.tif"));
}

// The Rectangle case's right edge, 490, lies past the last column, 489, of a resolution 0 result.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeasureFailure,
    ::testing::Values(
        // The kit holds the calibration of the first demo instrument only.
        FailureCase{"OtherInstrument", 3640007, 5, 0, kSmallRect, false, "connect", std::nullopt},
        FailureCase{"ExposureIndex", std::nullopt, 99, 0, kSmallRect, false, "settings",
                    VX_ERR_EXPOSURE_INDEX},
        FailureCase{"Resolution", std::nullopt, 5, 7, kSmallRect, false, "settings",
                    VX_ERR_RESOLUTION},
        // The computation would skip such a rectangle silently; the tool refuses it.
        FailureCase{"Rectangle", std::nullopt, 5, 0, VXRect{0, 0, 490, 10}, false,
                    "calculation rectangle", VX_ERR_CALC_RECT},
        FailureCase{"UserColour", std::nullopt, 5, 0, kSmallRect, true, "user calibration",
                    VX_ERR_USER_CALIBRATION}),
    [](const auto& info) { return std::string(info.param.name); });

struct CancelCase {
    const char* name;
    const char* trigger;  // progress text at which Ctrl-C comes
    const char* where;    // the step it stops
};

class MeasureCancel : public MeasureDemo, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(MeasureCancel, StopsTheRunningOperation) {
    vxhost::MeasureOptions o = options();
    o.settings.exposureIndex = 5;
    vxhost::Host* host = nullptr;
    // The trigger text raises the interrupt when the progress output reaches it.
    const vxhost::MeasureReport r = run(host, o, GetParam().trigger);
    EXPECT_EQ(r.outcome, vxhost::Outcome::Cancelled) << r.message << "\n" << stream_->text();
    EXPECT_EQ(r.status, VX_ERR_CANCELLED);
    EXPECT_EQ(vxhost::exitCodeOf(r), vxhost::kExitCancelled);
    const json s = summary();
    EXPECT_EQ(s["status"], "cancelled");
    EXPECT_EQ(s["steps"].back()["step"], GetParam().where);
    EXPECT_EQ(s["steps"].back()["status"], VX_ERR_CANCELLED);
    EXPECT_FALSE(fs::exists(scratch_.path() / "out" / "X.tif"));
    // Only what was done is reported done.
    if (std::string(GetParam().where) == "dark frames") {
        EXPECT_EQ(stream_->text().find("done, 20 frames"), std::string::npos) << stream_->text();
        EXPECT_LT(r.darkFrames, 20);
        EXPECT_FALSE(r.darkFrameSeconds.has_value());
        EXPECT_NE(r.message.find(" of 20 dark frames taken"), std::string::npos) << r.message;
    }
}

// "dark frames: 3/20" cancels after the third dark frame; "filter dark for Y" cancels in the
// measurement step.
INSTANTIATE_TEST_SUITE_P(
    Points, MeasureCancel,
    ::testing::Values(CancelCase{"DuringDarkFrames", "dark frames: 3/20", "dark frames"},
                      CancelCase{"DuringFilters", "filter dark for Y", "measurement"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeasureDemo, OptionsOutsideTheLibrarysListsAreRefusedBeforeTheDarkFrames) {
    struct Case {
        const char* name;
        void (*spoil)(vxhost::MeasureOptions&, const fs::path& scratch);
        vxhost::Outcome outcome;
        const char* message;
    };
    // The averaging case checks only the start of its message.
    const Case cases[] = {
        {"resolution",
         [](vxhost::MeasureOptions& o, const fs::path&) { o.settings.resolutionIndex = 7; },
         vxhost::Outcome::Failed,
         "resolution must be 0 (490 * 490), 1 (980 * 980) or 2 (196 * 196); 7 was given"},
        {"averaging",
         [](vxhost::MeasureOptions& o, const fs::path&) { o.settings.averagingIndex = -1; },
         vxhost::Outcome::Failed, "averaging must be 0 (One shot   (1)), "},
        {"exposure",
         [](vxhost::MeasureOptions& o, const fs::path&) { o.settings.exposureIndex = 20; },
         vxhost::Outcome::Failed, "exposure step must be from 0 to 19; 20 was given"},
        {"calcMode", [](vxhost::MeasureOptions& o, const fs::path&) { o.settings.calcMode = 7; },
         vxhost::Outcome::Failed, "calculation mode must be 0, 1 or 2; 7 was given"},
        {"levelLimit",
         [](vxhost::MeasureOptions& o, const fs::path&) {
             o.settings.levelLimit = std::numeric_limits<float>::quiet_NaN();
         },
         vxhost::Outcome::Failed, "level limit must be a finite number"},
        {"output folder",
         [](vxhost::MeasureOptions& o, const fs::path& scratch) {
             // A plain file stands where the output folder's parent should be, so the folder
             // cannot be created; that outcome is OutputFailed, not Failed.
             std::ofstream(scratch / "plain-file") << "x";
             o.outFolder = scratch / "plain-file" / "out";
         },
         vxhost::Outcome::OutputFailed, "output folder failed: the output folder "},
    };
    for (const Case& c : cases) {
        vxhost::MeasureOptions o = options();
        c.spoil(o, scratch_.path());
        vxhost::Host* host = nullptr;
        const vxhost::MeasureReport r = run(host, o);
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        EXPECT_NE(r.message.find(c.message), std::string::npos) << c.name << ": " << r.message;
        // Each case is refused before any dark frame is taken.
        EXPECT_EQ(r.darkFrames, 0) << c.name;
        // The body is dropped between cases, so the next run does not build a second one beside
        // it.
        host_.reset();
    }
}

// A copy of the demo kit with every file whose name ends in suffix passed
// to damage; the measurement runs on the copy.
class DamagedKit : public MeasureDemo {
protected:
    template <class Damage>
    fs::path damagedCopy(const std::string& suffix, Damage damage) {
        const fs::path copy = scratch_.path() / "kit";
        fs::copy(kit_, copy, fs::copy_options::recursive);
        int damaged = 0;
        for (const auto& e : fs::recursive_directory_iterator(copy)) {
            const std::string name = e.path().filename().string();
            if (e.is_regular_file() && name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                damage(e.path());
                ++damaged;
            }
        }
        // A suffix that matches no file would make the case test nothing.
        EXPECT_GT(damaged, 0) << "no file ends in " << suffix;
        return copy;
    }
};

TEST_F(DamagedKit, MissingOrShortPerPixelMapsFailTheMeasurementAndSayWhichFile) {
    struct Case {
        const char* suffix;
        bool remove;  // else cut to 4000 bytes
        const char* fault;
    };
    const Case cases[] = {
        {"_CCD.CAL", true, ": missing"},
        {"_CCD.CAL", false, ": too short: 4000 bytes found, 4000000 expected"},
        {"_DMAP.CAL", true, ": missing"},
        {"_DMAP.CAL", false, ": too short: 4000 bytes found, 4000000 expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.suffix) + (c.remove ? " deleted" : " truncated"));
        // The scratch folder is emptied, so each case copies into a fresh kit folder with no
        // damage or outputs left from the last case.
        fs::remove_all(scratch_.path());
        fs::create_directories(scratch_.path());
        vxhost::MeasureOptions o = options();
        o.connection.kitFolder = damagedCopy(c.suffix, [&](const fs::path& f) {
            if (c.remove)
                fs::remove(f);
            else
                fs::resize_file(f, 4000);
        });
        vxhost::Host* host = nullptr;
        const vxhost::MeasureReport r = run(host, o);
        EXPECT_EQ(r.outcome, vxhost::Outcome::Failed) << stream_->text();
        // A damaged map fails with the calibration-file status, in the calibration step.
        EXPECT_EQ(r.status, VX_ERR_CALIB_FILE);
        ASSERT_FALSE(r.steps.empty());
        // The calibration check finds it before the dark frames.
        EXPECT_EQ(r.steps.back().name, "calibration");
        EXPECT_EQ(r.darkFrames, 0);
        // The library names the file, where it looked and what was wrong.
        EXPECT_NE(r.errorText.find(c.suffix), std::string::npos) << r.errorText;
        EXPECT_NE(r.errorText.find(c.fault), std::string::npos) << r.errorText;
        EXPECT_NE(r.errorText.find(o.connection.kitFolder.string()), std::string::npos)
            << r.errorText;
        // The summary records the library's error text unchanged.
        EXPECT_EQ(summary()["errorText"], r.errorText);
        host_.reset();
    }
}

TEST_F(DamagedKit, NonFiniteValuesAreCountedAndReported) {
    vxhost::MeasureOptions o = options();
    o.connection.kitFolder = damagedCopy("_CCD.CAL", [](const fs::path& f) {
        // Every tenth value of the flat map is not a number.
        std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // A write every 40 bytes hits every tenth 4-byte float: 100000 writes over the first
        // 4,000,000 bytes.
        for (std::streamoff p = 0; p < 4000000; p += 40) {
            io.seekp(p);
            io.write(reinterpret_cast<const char*>(&nan), sizeof nan);
        }
    });
    vxhost::Host* host = nullptr;
    const vxhost::MeasureReport r = run(host, o);
    ASSERT_EQ(r.outcome, vxhost::Outcome::Success) << r.message << "\n" << stream_->text();
    const sMesDataSet* data = getXYZData();
    ASSERT_NE(data, nullptr);
    int32_t expected = 0;
    // A point counts once if any of its three planes is not finite.
    for (int32_t p = 0; p < data->sizeX * data->sizeY; ++p)
        if (!std::isfinite(data->X[p]) || !std::isfinite(data->Y[p]) || !std::isfinite(data->Z[p]))
            ++expected;
    EXPECT_GT(expected, 0);
    EXPECT_EQ(getNonFiniteCount(), expected);
    EXPECT_EQ(r.nonFinitePoints, expected);
    EXPECT_EQ(summary()["result"]["nonFinitePoints"], expected);
    EXPECT_NE(stream_->text().find("warning: " + std::to_string(expected) +
                                   " points of the result are not finite"),
              std::string::npos)
        << stream_->text();
}

TEST_F(MeasureDemo, CleanResultHasNoNonFinitePointsAndNoErrorText) {
    vxhost::Host* host = nullptr;
    const vxhost::MeasureReport r = run(host, options());
    ASSERT_EQ(r.outcome, vxhost::Outcome::Success) << r.message;
    EXPECT_EQ(getNonFiniteCount(), 0);
    EXPECT_EQ(summary()["result"]["nonFinitePoints"], 0);
    // The buffer starts as "x", so an empty string afterwards shows the call wrote it.
    char text[16] = {'x'};
    EXPECT_EQ(getLastErrorText(text, sizeof text), 0);
    EXPECT_STREQ(text, "");
}

}  // namespace
