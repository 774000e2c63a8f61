// vxbody serve on the demo instrument, in-process, against a server on an
// ephemeral loopback port: every endpoint's good path and its refusals, a
// measurement over HTTP against the measure command, cancel and the event
// stream, bad input by the hundred, and Ctrl-C.
#include "serve.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli.h"
#include "kit_support.h"
#include "measure.h"
#include "session.h"
#include "tool_test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The serial number the demo instrument reports; the info and settings answers are checked against
// it.
constexpr int32_t kDemoSerial = 1001006;
// The limits for the server to report its port, for one read of the event stream, and for the
// server to end after an interrupt. Passing the stop limit aborts the whole test process.
constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kEventLimit = std::chrono::seconds(60);
constexpr auto kStopLimit = std::chrono::seconds(30);

// One parsed event: its event name, and its data lines joined and parsed as JSON. Data that is not
// JSON parses to a discarded value instead of throwing.
struct Event {
    std::string type;
    json data;
};

// True only when the bytes begin with the PNG file signature. rfind at position 0 tests for a
// prefix.
bool isPng(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

// A raw request over its own connection and the answer to it (empty when
// the server closed without answering).  hangUp: the client goes away right
// after sending, as one that stops mid-request.
std::string rawExchange(int32_t port, const std::string& request, bool hangUp) {
    // Gives an empty reply if the socket cannot be made or the connection fails.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    // A ten-second receive timeout stops recv from blocking for ever on a server that neither
    // answers nor closes.
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        // Shutting the write side tells the server that nothing more is coming, while the answer
        // can still be read.
        if (hangUp) shutdown(fd, SHUT_WR);
        char buf[4096];
        // Reading ends on close, error or timeout (recv at or below 0), or once a whole answer has
        // arrived.
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) {
            reply.append(buf, static_cast<std::size_t>(n));
            // A whole answer: its head and as much body as it announced.
            const std::size_t head = reply.find("\r\n\r\n");
            if (head == std::string::npos) continue;
            // Content-Length counts only when it appears inside the head. Without it the body is
            // taken as empty. For example, a head ending at offset 100 with length 12 stops
            // reading once 116 bytes are held.
            const std::size_t cl = reply.find("Content-Length: ");
            const std::size_t length =
                cl != std::string::npos && cl < head ? std::stoul(reply.substr(cl + 16)) : 0;
            if (reply.size() >= head + 4 + length) break;
        }
    }
    close(fd);
    return reply;
}

// An open connection that asked for the event stream and reads nothing.
class RawStream {
public:
    // Connects to loopback, asks for /api/events and reads only the start of the answer, then
    // leaves the connection open without reading further.
    explicit RawStream(int32_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // If the connection fails, head() stays empty and the destructor still closes the socket.
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        const std::string req =
            "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        (void)!send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
        // The head of the answer, and the body of a refusal.
        char buf[512];
        for (ssize_t n; (n = recv(fd_, buf, sizeof buf, 0)) > 0;) {
            status_.append(buf, static_cast<std::size_t>(n));
            const std::size_t head = status_.find("\r\n\r\n");
            if (head == std::string::npos) continue;
            // An accepted stream never ends, so reading stops at the end of its head. A refusal
            // carries a JSON body, so reading goes on until a closing brace shows up after the
            // head.
            if (status_.rfind("HTTP/1.1 200", 0) == 0 ||
                status_.find("}", head) != std::string::npos)
                break;
        }
    }
    // Closing the socket is how a client that goes away mid-stream is simulated.
    ~RawStream() {
        if (fd_ >= 0) close(fd_);
    }
    RawStream(const RawStream&) = delete;
    RawStream& operator=(const RawStream&) = delete;
    // The first bytes of the answer.
    const std::string& head() const { return status_; }

private:
    int fd_ = -1;
    std::string status_;
};

// Runs runServe with the demo instrument on a thread of its own and offers HTTP helpers against
// it. A test starts the server at most once; TearDown stops any server still running.
class Serve : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A small time scale keeps the demo instrument's steps short. Tests that raise it get it
        // set back in TearDown. The calibration kit is made once for the whole suite.
        setenv("VX_DEMO_TIME_SCALE", "0.01", 1);
        kit_ = vxtest::sharedDemoKit();
    }

    void SetUp() override {
        // An empty path means the shared kit could not be written.
        ASSERT_FALSE(kit_.empty()) << "the calibration kit could not be written";
        // Clearing the interrupt stops a request left over from an earlier test from ending this
        // server at once.
        vxhost::clearInterrupt();
    }

    void TearDown() override {
        // A running server is stopped through the interrupt and must exit with the cancelled code.
        // The thread must be joined before it is destroyed, or std::terminate is called.
        if (thread_.joinable()) {
            EXPECT_EQ(stop(), vxhost::kExitCancelled) << err_.text();
        }
        vxhost::clearInterrupt();
        setenv("VX_DEMO_TIME_SCALE", "0.01", 1);
    }

    vxhost::ServeOptions options() const {
        vxhost::ServeOptions o;
        o.connection.demo = true;
        o.connection.kitFolder = kit_;
        // Port 0 lets the system choose a free port, which runServe reports through the ready
        // callback.
        o.port = 0;
        o.outFolder = scratch_.path() / "out";
        return o;
    }

    void start(const vxhost::ServeOptions& o) {
        // The promise is shared because both the thread and the callback inside it hold copies. It
        // is set once, when the server listens.
        auto ready = std::make_shared<std::promise<int32_t>>();
        auto port = ready->get_future();
        thread_ = std::thread([this, o, ready] {
            exit_ = vxhost::runServe(o, out_.file(), err_.file(),
                                     [ready](int32_t p) { ready->set_value(p); });
            done_.store(true);
        });
        // Polls every 20 ms. It fails if the thread has already ended without reporting a port, or
        // if the start limit passes.
        const auto deadline = Clock::now() + kStartLimit;
        while (port.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
            ASSERT_FALSE(done_.load()) << "the server ended before it listened: " << err_.text();
            ASSERT_LT(Clock::now(), deadline) << "the server did not start";
        }
        port_ = port.get();
        // The shared client talks to the reported port with a 60-second read timeout.
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        client_->set_read_timeout(60, 0);
    }
    void start() { start(options()); }

    // Ctrl-C: the server's exit code.
    int stop() {
        // Raises the interrupt the server watches, then checks done_ every 10 ms until the stop
        // limit.
        vxhost::requestInterrupt();
        const auto deadline = Clock::now() + kStopLimit;
        while (!done_.load() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done_.load()) {
            ADD_FAILURE() << "the server did not stop after Ctrl-C";
            // Joining a thread that never ends would hang the test binary, so the process aborts
            // instead.
            std::abort();  // a hung server thread cannot be joined
        }
        thread_.join();
        return exit_;
    }

    // Checks the status and returns the parsed body. A body that is not JSON gives a discarded
    // value; a transport failure gives an empty value.
    json getJson(const std::string& path, int expectStatus = 200) {
        auto r = client_->Get(path.c_str());
        EXPECT_TRUE(r) << path << ": " << httplib::to_string(r.error());
        if (!r) return {};
        EXPECT_EQ(r->status, expectStatus) << path << ": " << r->body;
        return json::parse(r->body, nullptr, false);
    }

    httplib::Result post(const std::string& path, const std::string& body = "") {
        return client_->Post(path.c_str(), body, "application/json");
    }

    // Reads the event stream after the event id after, handing each event to
    // onEvent until it returns false; false when the limit passed first.
    bool readEvents(uint64_t after, const std::function<bool(const Event&)>& onEvent) {
        // A client of its own keeps the stream off client_, which event callbacks use to post
        // while the stream is open.
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(10, 0);
        std::string pending;
        bool finished = false;
        const auto deadline = Clock::now() + kEventLimit;
        // The after query resumes the stream after that event id, as the hub's open with an id
        // does.
        c.Get(("/api/events?after=" + std::to_string(after)).c_str(),
              [&](const char* data, size_t n) {
                  pending.append(data, n);
                  for (std::size_t end; (end = pending.find("\n\n")) != std::string::npos;) {
                      const std::string block = pending.substr(0, end);
                      pending.erase(0, end + 2);
                      Event e;
                      std::string payload;
                      std::size_t pos = 0;
                      while (pos < block.size()) {
                          std::size_t eol = block.find('\n', pos);
                          if (eol == std::string::npos) eol = block.size();
                          const std::string line = block.substr(pos, eol - pos);
                          // Only event and data lines are used. Several data lines are joined
                          // before parsing.
                          if (line.rfind("event: ", 0) == 0) e.type = line.substr(7);
                          if (line.rfind("data: ", 0) == 0) payload += line.substr(6);
                          pos = eol + 1;
                      }
                      // Skipping blocks without a type means keep-alive comments never reach
                      // onEvent.
                      if (e.type.empty()) continue;  // a keep-alive comment
                      e.data = json::parse(payload, nullptr, false);
                      if (!onEvent(e)) {
                          finished = true;
                          return false;
                      }
                  }
                  // The deadline is checked only when a chunk arrives. A silent stream is ended by
                  // the 10-second read timeout instead.
                  return Clock::now() < deadline;
              });
        return finished;
    }

    // The id of the newest event, or 0 when absent. Reading after it yields only what happens
    // next, so start this before the request that causes the events.
    uint64_t lastEventId() { return getJson("/api/state").value("lastEventId", uint64_t{0}); }

    // Waits for the result event of the measurement started after the event
    // id after.
    json waitForResult(uint64_t after) {
        // Stays an empty value when no result event arrives before the limit.
        json result;
        EXPECT_TRUE(readEvents(after, [&](const Event& e) {
            if (e.type != "result") return true;
            result = e.data;
            return false;
        })) << "no result event";
        return result;
    }

    // kit_ is shared by the suite; the scratch folder, the captured output and the thread are per
    // test. done_ is set by the server thread, and exit_ is read only after the join.
    static fs::path kit_;
    vxtest::ScratchFolder scratch_{"serve"};
    vxtest::TriggerStream out_, err_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    int exit_ = -1;
    int32_t port_ = 0;
    std::unique_ptr<httplib::Client> client_;
};

fs::path Serve::kit_;

TEST_F(Serve, ReadOnlyEndpointsAnswerWithTheInstrumentTheListsAndThePage) {
    start();
    // The server prints its address with the chosen port, so the port must already be known here.
    EXPECT_NE(out_.text().find("http://127.0.0.1:" + std::to_string(port_) + "/"),
              std::string::npos)
        << out_.text();

    const json info = getJson("/api/info");
    EXPECT_EQ(info["instrument"]["serialNo"], kDemoSerial);
    EXPECT_EQ(info["instrument"]["kind"], "demo");

    const json lists = getJson("/api/lists")["lists"];
    ASSERT_TRUE(lists.is_array());
    bool exposureSteps = false;
    // The list of kind 8 must have items. If several lists have that kind, the last one decides.
    for (const json& l : lists)
        if (l["kind"] == 8) exposureSteps = !l["items"].empty();
    EXPECT_TRUE(exposureSteps) << lists.dump();

    const json state = getJson("/api/state");
    EXPECT_EQ(state["activity"], "idle");
    EXPECT_EQ(state["finder"]["running"], false);
    EXPECT_TRUE(state["lastResult"].is_null());

    const json settings = getJson("/api/settings");
    // The options set no exposure index, so the settings answer shows null until one is chosen.
    EXPECT_TRUE(settings["settings"]["exposureIndex"].is_null());
    EXPECT_EQ(settings["body"]["serialNo"], kDemoSerial);

    // Nothing measured, no finder frame yet.
    EXPECT_EQ(getJson("/api/result/summary.json", 404)["error"], "no measurement yet");
    // The frame is 404 until the finder has produced one.
    getJson("/api/finder/frame.png", 404);

    const struct {
        const char* path;
        const char* type;
        const char* contains;
    } pages[] = {{"/", "text/html", "<title>"},
                 {"/app.js", "text/javascript", "EventSource"},
                 {"/style.css", "text/css", "body"}};
    // The Content-Type is checked as a prefix, so a charset suffix is allowed.
    for (const auto& p : pages) {
        auto r = client_->Get(p.path);
        ASSERT_TRUE(r) << p.path;
        EXPECT_EQ(r->status, 200) << p.path;
        EXPECT_EQ(r->get_header_value("Content-Type").rfind(p.type, 0), 0u) << p.path;
        EXPECT_NE(r->body.find(p.contains), std::string::npos) << p.path;
    }
}

TEST_F(Serve, SettingsAreValidatedAndTheLibraryRefusalComesWithItsStatusText) {
    start();
    // Codes are 200 for accepted changes, 422 for the library's refusals and 400 for validation.
    // Null clears singleChannel and syncFrequency. 1e999 overflows a double, so the parser refuses
    // the whole body as not valid JSON.
    const struct {
        const char* body;
        int status;
        int32_t libraryStatus;  // 0: none expected
        const char* errorPart;
    } cases[] = {
        {R"({"resolutionIndex": 2, "exposureIndex": 3})", 200, 0, nullptr},
        {R"({"singleChannel": "X", "syncFrequency": 60})", 200, 0, nullptr},
        {R"({"singleChannel": null, "syncFrequency": null, "calcRect": [0, 0, 100, 100]})", 200, 0,
         nullptr},
        {R"({"resolutionIndex": 7})", 422, -39000, "refused"},
        {R"({"exposureIndex": 999})", 422, -22000, "refused"},
        {R"({"resolutionIndex": 2, "calcRect": [0, 0, 300, 300]})", 422, -85000,
         "outside the result grid"},
        {R"({"nonsense": 1})", 400, 0, "unknown setting 'nonsense'"},
        {R"({"averagingIndex": "two"})", 400, 0, "whole number"},
        {R"({"averagingIndex": 1.5})", 400, 0, "whole number"},
        {R"({"singleChannel": "W"})", 400, 0, "singleChannel"},
        {R"({"calcRect": [1, 2, 3]})", 400, 0, "calcRect"},
        {R"({"syncFrequency": -5})", 400, 0, "syncFrequency"},
        {R"({"levelLimit": 1e999})", 400, 0, "not valid JSON"},
        {R"([1, 2, 3])", 400, 0, "JSON object"},
        {R"({"resolutionIndex": )", 400, 0, "not valid JSON"},
        {"", 400, 0, "not valid JSON"},
    };
    // Each PUT stands alone, and every answer, refusals included, must be a JSON object.
    for (const auto& c : cases) {
        auto r = client_->Put("/api/settings", c.body, "application/json");
        ASSERT_TRUE(r) << c.body;
        EXPECT_EQ(r->status, c.status) << c.body << " -> " << r->body;
        const json body = json::parse(r->body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << r->body;
        // A library refusal carries its status number, and the status text names that same number,
        // for example -39000.
        if (c.libraryStatus != 0) {
            EXPECT_EQ(body["status"], c.libraryStatus) << r->body;
            EXPECT_NE(body.value("statusText", "").find(std::to_string(c.libraryStatus)),
                      std::string::npos)
                << r->body;
        }
        if (c.errorPart != nullptr) {
            EXPECT_NE(body.value("error", "").find(c.errorPart), std::string::npos)
                << c.body << " -> " << r->body;
        }
    }
    // The last accepted change holds; the refused ones left it alone.
    const json s = getJson("/api/settings");
    // Resolution 2 and exposure 3 come from the first case and calcRect from the third. The
    // refused cases changed nothing. Resolution 2 also appears under body and applied is true.
    EXPECT_EQ(s["settings"]["resolutionIndex"], 2);
    EXPECT_EQ(s["settings"]["exposureIndex"], 3);
    EXPECT_EQ(s["settings"]["calcRect"], json::array({0, 0, 100, 100}));
    EXPECT_EQ(s["body"]["resolutionIndex"], 2);
    EXPECT_EQ(s["applied"], true);
}

// The summary without what differs from run to run.
json comparable(json summary) {
    // Drops the creation time and timing so the rest can be compared exactly.
    summary.erase("created");
    summary.erase("timing");
    return summary;
}

TEST_F(Serve, AMeasurementOverHttpGivesTheSameSummaryAsTheMeasureCommand) {
    // The measure command's way first, with the same settings.
    json expected;
    {
        // The measure command runs in-process with the same demo kit and resolution. It writes to
        // its own folder so its files do not mix with the server's.
        vxhost::MeasureOptions mo;
        mo.connection.demo = true;
        mo.connection.kitFolder = kit_;
        mo.settings.resolutionIndex = 2;
        mo.outFolder = scratch_.path() / "measure";
        // A Progress with no stream, so the reference run prints nothing.
        vxhost::Progress quiet(nullptr, false);
        std::string error;
        auto prepared = vxhost::prepareConnection(mo.connection, quiet, error);
        ASSERT_TRUE(prepared) << error;
        vxhost::Host host(vxhost::BodyKind::Demo);
        const vxhost::MeasureReport r =
            vxhost::runMeasure(host, mo, prepared->calibrationRoot, quiet);
        ASSERT_EQ(r.outcome, vxhost::Outcome::Success) << r.message;
        expected = r.summary;
    }

    vxhost::ServeOptions o = options();
    o.settings.resolutionIndex = 2;
    start(o);
    // The id is taken before posting, so the read neither misses the result nor sees older events.
    const uint64_t after = lastEventId();
    auto started = post("/api/measure");
    ASSERT_TRUE(started);
    // 202 only means started; the outcome arrives later as a result event.
    EXPECT_EQ(started->status, 202) << started->body;

    const json result = waitForResult(after);
    ASSERT_EQ(result.value("status", ""), "success") << result.dump();
    EXPECT_EQ(result["statistics"], expected["statistics"]);

    auto summary = client_->Get("/api/result/summary.json");
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->status, 200);
    // Apart from creation time and timing, the HTTP summary equals the command's.
    EXPECT_EQ(comparable(json::parse(summary->body)), comparable(expected));

    // The pictures and images are the files written into the output folder.
    for (const char* name : {"luminance.png", "chromaticity.png", "X.tif", "Y.tif", "Z.tif"}) {
        // Each file served must match, byte for byte, the file written in the server's output
        // folder.
        auto r = client_->Get((std::string("/api/result/") + name).c_str());
        ASSERT_TRUE(r) << name;
        ASSERT_EQ(r->status, 200) << name;
        std::ifstream in(scratch_.path() / "out" / name, std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        EXPECT_EQ(r->body, file) << name;
        if (std::string(name).ends_with(".png")) {
            EXPECT_TRUE(isPng(r->body)) << name;
            EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
        }
    }
    EXPECT_EQ(getJson("/api/result/secret.txt", 404)["error"],
              "the last measurement has no file secret.txt");
    // An encoded path that climbs out of the folder is answered with 404.
    getJson("/api/result/..%2F..%2Fetc%2Fpasswd", 404);
    const json state = getJson("/api/state");
    // Exactly one measurement has been counted.
    EXPECT_EQ(state["measurements"], 1);
    EXPECT_EQ(state["lastResult"]["status"], "success");
}

TEST_F(Serve, ASecondStartWhileOneRunsIsRefusedAndACancelEndsItAsCancelled) {
    // Slow dark frames keep the first measurement busy.
    setenv("VX_DEMO_TIME_SCALE", "0.2", 1);
    start();
    // A cancel with nothing running is refused with 409.
    EXPECT_EQ(post("/api/cancel")->status, 409);  // nothing runs yet
    const uint64_t after = lastEventId();
    auto first = post("/api/measure");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 202) << first->body;

    bool refused = false, cancelSent = false;
    json result;
    EXPECT_TRUE(readEvents(after, [&](const Event& e) {
        // At the first dark-step message, a second measure and a settings change are each refused
        // with 409, then a cancel is accepted with 202. refused limits this to one pass.
        if (!refused && e.type == "message" && e.data["code"] == VX_BM_DARK_STEP) {
            auto second = post("/api/measure");
            EXPECT_TRUE(second);
            EXPECT_EQ(second->status, 409);
            EXPECT_NE(second->body.find("already running"), std::string::npos) << second->body;
            auto settings =
                client_->Put("/api/settings", R"({"averagingIndex": 1})", "application/json");
            EXPECT_EQ(settings->status, 409) << settings->body;
            refused = true;
            auto cancel = post("/api/cancel");
            EXPECT_EQ(cancel->status, 202) << cancel->body;
            cancelSent = true;
        }
        if (e.type == "result") {
            result = e.data;
            return false;
        }
        return true;
    }));
    EXPECT_TRUE(refused);
    EXPECT_TRUE(cancelSent);
    // The cancelled run ends with a result event whose status is cancelled and whose code is
    // VX_ERR_CANCELLED.
    EXPECT_EQ(result.value("status", ""), "cancelled") << result.dump();
    EXPECT_EQ(result.value("statusCode", 0), VX_ERR_CANCELLED) << result.dump();

    // The server is free again and measures once more.
    setenv("VX_DEMO_TIME_SCALE", "0.01", 1);
    // After the cancel the server takes a new measurement and completes it.
    const uint64_t again = lastEventId();
    ASSERT_EQ(post("/api/measure")->status, 202);
    EXPECT_EQ(waitForResult(again).value("status", ""), "success");
}

TEST_F(Serve, TheFinderStreamsFramesUntilStoppedAndAMeasurementStopsIt) {
    start();
    const uint64_t after = lastEventId();
    auto r = post("/api/finder/start");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    // Reading stops once a finder event reports at least three frames.
    EXPECT_TRUE(readEvents(after, [](const Event& e) {
        return !(e.type == "finder" && e.data.value("frames", 0) >= 3);
    }));
    auto frame = client_->Get("/api/finder/frame.png");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->status, 200);
    EXPECT_TRUE(isPng(frame->body));
    EXPECT_EQ(getJson("/api/state")["finder"]["running"], true);
    // Starting a running finder is answered with 200 and running still true.
    auto again = post("/api/finder/start");  // already running: nothing to do
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(json::parse(again->body)["running"], true);

    EXPECT_EQ(post("/api/finder/stop")->status, 200);
    EXPECT_EQ(getJson("/api/state")["finder"]["running"], false);
    EXPECT_EQ(post("/api/finder/stop")->status, 200);  // stopping twice is harmless

    // A measurement stops a running finder first.
    ASSERT_EQ(post("/api/finder/start")->status, 200);
    // A measurement started while the finder runs succeeds, and afterwards the finder is no longer
    // running.
    const uint64_t measured = lastEventId();
    ASSERT_EQ(post("/api/measure")->status, 202);
    EXPECT_EQ(waitForResult(measured).value("status", ""), "success");
    EXPECT_EQ(getJson("/api/state")["finder"]["running"], false);
}

TEST_F(Serve, TheZeroCalibrationRunsToItsEndOrIsCancelledAndItsLimitsAreChecked) {
    start();
    // Each body is refused with 400 and names the faulty limit: a missing or extra key, a string,
    // a fraction, a number too large, or an array.
    const struct {
        const char* body;
        const char* errorPart;
    } refused[] = {
        {"", "limit1"},
        {"{}", "limit1"},
        {R"({"limit1": 100})", "limit2"},
        {R"({"limit1": 100, "limit2": 200, "limit3": 1})", "limit1"},
        {R"({"limit1": "100", "limit2": 200})", "'limit1' must be a whole number"},
        {R"({"limit1": 100, "limit2": 2.5})", "'limit2' must be a whole number"},
        {R"({"limit1": 100, "limit2": 99999999999})", "'limit2' must be a whole number"},
        {R"([100, 200])", "limit1"},
    };
    for (const auto& c : refused) {
        auto r = post("/api/zerocal", c.body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << c.body;
        EXPECT_NE(r->body.find(c.errorPart), std::string::npos) << c.body << " -> " << r->body;
    }

    // Optionally, at the first progress message, checks that a measure is refused with 409 and a
    // cancel accepted with 202, then waits for the zerocal event. The flag is a copy cleared after
    // use, so this happens once.
    auto zeroCalEvent = [this](uint64_t after, bool cancelAtFirstStep) {
        json done;
        EXPECT_TRUE(readEvents(after, [&](const Event& e) {
            if (cancelAtFirstStep && e.type == "message" && e.data["code"] == VX_BM_ZERO_PROGRESS) {
                EXPECT_EQ(post("/api/measure")->status, 409);
                EXPECT_EQ(post("/api/cancel")->status, 202);
                cancelAtFirstStep = false;
            }
            if (e.type != "zerocal") return true;
            done = e.data;
            return false;
        }));
        return done;
    };
    uint64_t after = lastEventId();
    ASSERT_EQ(post("/api/zerocal", R"({"limit1": 100, "limit2": 200})")->status, 202);
    EXPECT_EQ(zeroCalEvent(after, false).value("status", ""), "done");

    setenv("VX_DEMO_TIME_SCALE", "0.1", 1);  // half a second a step
    after = lastEventId();
    ASSERT_EQ(post("/api/zerocal", R"({"limit1": 100, "limit2": 200})")->status, 202);
    const json cancelled = zeroCalEvent(after, true);
    EXPECT_EQ(cancelled.value("status", ""), "cancelled") << cancelled.dump();
    EXPECT_EQ(cancelled.value("statusCode", 0), VX_ERR_CANCELLED);
    // After the cancel the server is idle again.
    EXPECT_EQ(getJson("/api/state")["activity"], "idle");
}

TEST_F(Serve, TwoHundredMalformedRequestsLeaveTheServerAnswering) {
    start();
    // Requests carry a Host with the real port. Other cases use another Host or Origin and expect
    // 403.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    const std::string huge(200 * 1024, 'x');
    auto put = [&host](const std::string& body) {
        return "PUT /api/settings HTTP/1.1\r\n" + host +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const struct {
        std::string request;
        const char* expect;   // the status line starts so; empty: any answer or none
        bool hangUp = false;  // the client goes away after sending
    } cases[] = {
        {"garbage\r\n\r\n", "HTTP/1.1 400"},
        {"\r\n\r\n", "", true},
        {"GET\r\n\r\n", "HTTP/1.1 400"},
        {"GET / HTTP/9.9\r\n" + host + "\r\n", ""},
        {"BREW /api/measure HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400"},
        {"GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 414"},
        {"GET / HTTP/1.1\r\n" + host + "X: " + std::string(20000, 'b') + "\r\n\r\n", ""},
        {"GET /api/info HTTP/1.1\r\nHost: attacker.example\r\n\r\n", "HTTP/1.1 403"},
        {"POST /api/measure HTTP/1.1\r\n" + host +
             "Origin: http://attacker.example\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 403"},
        {"PUT /api/settings HTTP/1.1\r\n" + host + "Content-Length: 12\r\n\r\n{\"a\":", "", true},
        {put("{{{{{"), "HTTP/1.1 400"},
        {put("\"string\""), "HTTP/1.1 400"},
        {put("null"), "HTTP/1.1 400"},
        {put("{\"lensType\":\"\xff\xfe\"}"), "HTTP/1.1 400"},
        {"PUT /api/settings HTTP/1.1\r\n" + host + "Content-Length: 99999999999999999999\r\n\r\n{}",
         "", true},
        {"PUT /api/settings HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n{}", "", true},
        {"PUT /api/settings HTTP/1.1\r\n" + host +
             "Content-Length: " + std::to_string(huge.size()) + "\r\n\r\n" + huge,
         "HTTP/1.1 413"},
        {"PUT /api/settings HTTP/1.1\r\n" + host +
             "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
         "", true},
        {"POST /api/measure HTTP/1.1\r\n" + host + "Content-Length: 7\r\n\r\n{\"a\":1}",
         "HTTP/1.1 400"},
        {"POST /api/cancel HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\n[1]", "HTTP/1.1 400"},
        {"POST /api/finder/start HTTP/1.1\r\n" + host + "Content-Length: 4\r\n\r\n}{}{",
         "HTTP/1.1 400"},
        {"GET /api/result/%00%ff HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404"},
        {"GET /api/events?after=abc HTTP/1.1\r\n" + host + "Last-Event-ID: -5\r\n\r\n", "", true},
        {"DELETE /api/settings HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404"},
        {"GET /../../etc/passwd HTTP/1.1\r\n" + host + "\r\n", ""},
    };
    // The 25 cases are sent round after round until 200 requests have gone, which makes exactly
    // eight full rounds.
    int sent = 0;
    for (int round = 0; sent < 200; ++round) {
        for (const auto& c : cases) {
            if (sent == 200) break;
            const std::string reply = rawExchange(port_, c.request, c.hangUp);
            ++sent;
            // An empty expectation accepts any answer or none at all.
            if (*c.expect != '\0') {
                EXPECT_EQ(reply.rfind(c.expect, 0), 0u) << "request: " << c.request.substr(0, 120)
                                                        << "\nreply: " << reply.substr(0, 200);
            }
            // Only the event stream request may be answered with a success status.
            if (reply.find("HTTP/1.1 2") == 0 && c.request.rfind("GET /api/events", 0) != 0)
                ADD_FAILURE() << "accepted: " << c.request.substr(0, 120);
        }
        // After each round the server must still answer and be idle.
        const json state = getJson("/api/state");
        ASSERT_EQ(state["activity"], "idle") << "round " << round;
    }
    EXPECT_EQ(getJson("/api/info")["instrument"]["serialNo"], kDemoSerial);
    // A null last result shows that no malformed request started a measurement.
    EXPECT_TRUE(getJson("/api/state")["lastResult"].is_null()) << "a malformed request measured";
}

TEST_F(Serve, EventStreamsAreCappedAndAClientThatGoesAwayFreesItsPlace) {
    start();
    {
        std::vector<std::unique_ptr<RawStream>> streams;
        // Eight streams are accepted; the ninth must get 503 with the too-many-streams text.
        for (int i = 0; i < 8; ++i) {
            streams.push_back(std::make_unique<RawStream>(port_));
            EXPECT_EQ(streams.back()->head().rfind("HTTP/1.1 200", 0), 0u)
                << streams.back()->head();
        }
        RawStream ninth(port_);
        EXPECT_EQ(ninth.head().rfind("HTTP/1.1 503", 0), 0u) << ninth.head();
        EXPECT_NE(ninth.head().find("too many open event streams"), std::string::npos);
        // The other requests are still served meanwhile.
        EXPECT_EQ(getJson("/api/state")["activity"], "idle");
    }
    // The clients went away mid-stream; their places come free.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // Leaving the block destroyed the streams and closed their sockets. The server notices this on
    // its own time, so the check retries every 100 ms for up to 20 s.
    bool reopened = false;
    while (!reopened && Clock::now() < deadline) {
        RawStream s(port_);
        reopened = s.head().rfind("HTTP/1.1 200", 0) == 0;
        if (!reopened) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(reopened);
}

TEST_F(Serve, CtrlCDuringAMeasurementCancelsItAndExitsWith130) {
    setenv("VX_DEMO_TIME_SCALE", "0.2", 1);
    start();
    const uint64_t after = lastEventId();
    ASSERT_EQ(post("/api/measure")->status, 202);
    // Ctrl-C once the dark frames are under way.
    EXPECT_TRUE(readEvents(after, [](const Event& e) {
        return !(e.type == "message" && e.data["code"] == VX_BM_DARK_STEP);
    }));
    // The interrupt during a measurement ends the server with the cancelled exit code and a
    // stopped message.
    EXPECT_EQ(stop(), vxhost::kExitCancelled);
    EXPECT_NE(out_.text().find("stopped"), std::string::npos) << out_.text();
    // The instrument was closed and the body destroyed: a new one may start.
    vxhost::Host next(vxhost::BodyKind::Demo);
    // A new demo host starting with a non-negative status shows that the previous instrument was
    // released.
    EXPECT_GE(next.initStatus(), 0);
}

TEST_F(Serve, AListenAddressThatIsNotThisMachineIsRefused) {
    vxhost::ServeOptions o = options();
    o.listenAddress = "192.0.2.1";  // a documentation address, never local
    // Called directly on this thread, since it should return without listening and give the
    // environment exit code.
    const int code = vxhost::runServe(o, out_.file(), err_.file());
    EXPECT_EQ(code, vxhost::kExitEnvironment);
    EXPECT_NE(err_.text().find("cannot listen on 192.0.2.1"), std::string::npos) << err_.text();
}

}  // namespace
