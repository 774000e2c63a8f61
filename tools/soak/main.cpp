// vxbody-soak N [demo|device|both]: N cycles of measure, cancel at a random
// point and (every fourth cycle) the finder, on the demo body and on the
// device body bound to the simulated instrument in this process.  Reports
// hangs (a final message that does not come within a minute), lost or
// doubled final messages, finder failures, and the resident memory at the
// start and at the end.  Exit status 0 when nothing went wrong.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "body/body_messages.h"
#include "calibration_kit.h"
#include "device/usb_lib.h"
#include "usb_simulator.h"
#include "vxbody/vxbody.hpp"

namespace {

namespace simusb = vx::sim::usb;
constexpr uint32_t kMessageId = 0x8001;
constexpr auto kHangLimit = std::chrono::seconds(60);
constexpr int kFinderEvery = 4;

// A host window on a thread of its own that counts the messages.
class Window {
public:
    // The mutex is held while the thread starts, and wait releases it, so run() cannot store the
    // handle and notify before the constructor is waiting. The constructor returns only once the
    // message window exists.
    Window() {
        std::unique_lock lock(mutex_);
        thread_ = std::thread([this] { run(); });
        changed_.wait(lock, [this] { return hwnd_ != 0; });
    }
    // The pump loop checks stop_ between VXPumpMessages calls, so join returns after the current
    // pump; the window is destroyed on the thread that created it.
    ~Window() {
        stop_.store(true);
        thread_.join();
    }
    uint32_t hwnd() const { return hwnd_; }
    int64_t count(int32_t code) {
        std::lock_guard lock(mutex_);
        return counts_[code];
    }
    // Done, error and cancelled each end one measurement, so their sum is the number of
    // measurements that have finished.
    int64_t finals() {
        std::lock_guard lock(mutex_);
        return counts_[vx::BM_MEASURE_DONE] + counts_[vx::BM_MEASURE_ERROR] +
               counts_[vx::BM_MEASURE_CANCELLED];
    }
    // Waits until pred holds; false after the hang limit.
    template <class P>
    bool waitUntil(P pred) {
        // pred gets the counts_ array while the lock is held, and it is checked again on every
        // notify from handle.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kHangLimit, [&] { return pred(counts_); });
    }
    // Holds the message code at which handle cancels the measurement; -1 matches nothing, because
    // handle drops negative codes before comparing.
    std::atomic<int32_t> cancelAt{-1};
    // Set before connecting, so handle can cancel through it.
    CVXBody* body = nullptr;

private:
    void run() {
        const uint32_t h = VXCreateMessageWindow(&Window::handle, this);
        {
            std::lock_guard lock(mutex_);
            hwnd_ = h;
        }
        changed_.notify_all();
        while (!stop_.load()) VXPumpMessages(h, 5);
        VXDestroyMessageWindow(h);
    }
    // Runs on the window thread. Messages with another id, or with a code outside 0..31, are
    // dropped because the code indexes counts_. The cancel is issued before the message is
    // counted, so a waiter that sees the count knows the cancel request has been made.
    static void handle(void* context, const VXHostMessage* m) {
        auto* self = static_cast<Window*>(context);
        if (m->message != kMessageId || m->wParam < 0 || m->wParam >= 32) return;
        if (m->wParam == self->cancelAt.load() && self->body != nullptr)
            self->body->setUserCancel();
        {
            std::lock_guard lock(self->mutex_);
            ++self->counts_[m->wParam];
        }
        self->changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t counts_[32] = {};
    uint32_t hwnd_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

long residentKiB() {
    long pages = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(f);
    // statm gives sizes in pages; with 4096-byte pages the factor is 4, so 1000 resident pages
    // report 4000 KiB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Result {
    int64_t hangs = 0, lost = 0, doubled = 0, errors = 0, finderFailures = 0;
    long rssStart = 0, rssEnd = 0;
};

Result soak(bool device, int cycles, const std::string& kitRoot) {
    Result r;
    Window window;
    std::unique_ptr<CVXBody> body;
    // The device body talks to the in-process USB simulator, with noise off and at time scale
    // 0.01; the simulator is configured before the body is built.
    if (device) {
        simusb::Settings s;
        s.noise = false;
        s.timeScale = 0.01;
        simusb::configure(s);
        auto d = std::make_unique<CVX480>();
        d->usbLib = std::make_unique<vx::CUSBLib>();
        d->usbLib->bindEntryPoints(simusb::simulatedEntryPoints());
        body = std::move(d);
    } else {
        body = std::make_unique<CVXDemo>();
    }
    window.body = body.get();
    // The serial is the simulator's default, the one main writes the kit for in kitRoot. On
    // failure the result carries one error and zero memory figures.
    const int32_t c = body->setConnectBody(static_cast<int32_t>(simusb::kDefaultSerial), kitRoot);
    if (c != 0) {
        std::fprintf(stderr, "connecting failed: %d\n", c);
        r.errors = 1;
        return r;
    }
    VXBodySettingStruct s = body->getBodySetting();
    s.hwndParent = window.hwnd();
    s.messageId = kMessageId;
    s.autoExposure = 0;
    s.resolutionIndex = 0;
    s.calcRect = VXRect{0, 0, 489, 489};
    body->setBodySetting(s);

    // The fixed seed makes every run with the same cycle count cancel at the same points.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> point(0, 7);
    int64_t expected = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const int p = point(random);
        // p is 0 to 7: 0 means no cancel, 1 cancels from this thread right after doMeasure
        // returns, 2 cancels on BM_MEASURE_BEGIN, and 3 to 7 cancel on the message with code 0 to
        // 4.
        window.cancelAt.store(p == 2 ? vx::BM_MEASURE_BEGIN : p >= 3 ? p - 3 : -1);
        // A refused start adds no expected final message.
        if (body->doMeasure() != 0) {
            ++r.errors;
            continue;
        }
        if (p == 1) body->setUserCancel();
        ++expected;
        // The totals are cumulative, so after k started measurements the wait needs at least k
        // final messages in all.
        if (!window.waitUntil([&](const int64_t* n) {
                return n[vx::BM_MEASURE_DONE] + n[vx::BM_MEASURE_ERROR] +
                           n[vx::BM_MEASURE_CANCELLED] >=
                       expected;
            })) {
            ++r.hangs;
            std::fprintf(stderr, "cycle %d: no final message within a minute\n", cycle);
            // After a hang the remaining cycles are skipped, and the tally below runs at once.
            break;
        }
        // Cleared so that the finder's messages cannot trigger a cancel.
        window.cancelAt.store(-1);
        // The buffers and calibration arrays are touched by the first
        // measurement; the growth that counts is from there on.
        if (cycle == 0) r.rssStart = residentKiB();
        // Runs on cycles 0, 4, 8 and so on. It passes when a new frame arrives or any finder error
        // has been counted; the finder thread is ended either way before the next measurement.
        if (cycle % kFinderEvery == 0) {
            const int64_t frames = window.count(vx::BM_FINDER_FRAME);
            if (body->doFinder(0) != 0 || !window.waitUntil([&](const int64_t* n) {
                    return n[vx::BM_FINDER_FRAME] > frames || n[vx::BM_FINDER_ERROR] > 0;
                })) {
                ++r.finderFailures;
            }
            body->endVXThread();
        }
        if ((cycle + 1) % 1000 == 0)
            std::fprintf(stderr, "%s: %d cycles, RSS %ld KiB\n", device ? "device" : "demo",
                         cycle + 1, residentKiB());
    }
    // The threads are stopped before the counts are read for the tally.
    body->stopAllThreads();
    const int64_t finals = window.finals();
    // A hang already stands for one missing final, so it is taken off the lost count: 10 expected,
    // 9 finals and 1 hang give 0 lost.
    if (finals < expected) r.lost = expected - finals - r.hangs;
    if (finals > expected) r.doubled = finals - expected;
    // Error messages from the body are added to the refused starts.
    r.errors += window.count(vx::BM_MEASURE_ERROR);
    r.finderFailures += window.count(vx::BM_FINDER_ERROR);
    r.rssEnd = residentKiB();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi returns 0 for text that is not a number, and the check below refuses 0.
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 1000;
    const std::string which = argc > 2 ? argv[2] : "both";
    if (cycles <= 0 || (which != "demo" && which != "device" && which != "both")) {
        std::fprintf(stderr, "usage: vxbody-soak CYCLES [demo|device|both]\n");
        return 2;
    }
    ::setenv("VX_DEMO_TIME_SCALE", "0.01", 0);
    char pattern[] = "/tmp/vxsoak.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 2;
    const std::filesystem::path folder = pattern;
    vx::sim::KitOptions o;
    // The kit uses the simulator's default serial, the one soak connects with.
    o.serial = static_cast<int32_t>(simusb::kDefaultSerial);
    o.calibrationRoot = (folder / "cal/").string();
    o.tableFolder = (folder / "tables/").string();
    const vx::sim::KitReport kit = vx::sim::writeCalibrationKit(o);
    if (!kit.ok) {
        std::fprintf(stderr, "kit: %s\n", kit.error.c_str());
        return 2;
    }
    ::setenv("VX_TABLE_DIR", o.tableFolder.c_str(), 1);

    bool clean = true;
    // The demo body runs before the device body; the second argument can skip either one.
    for (const bool device : {false, true}) {
        if ((device && which == "demo") || (!device && which == "device")) continue;
        const auto start = std::chrono::steady_clock::now();
        const Result r = soak(device, cycles, o.calibrationRoot);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf(
            "%-6s cycles %d  hangs %lld  lost %lld  doubled %lld  measurement errors %lld  finder "
            "failures %lld  "
            "RSS after the first cycle %ld KiB, at the end %ld KiB  %.1f s\n",
            device ? "device" : "demo", cycles, static_cast<long long>(r.hangs),
            static_cast<long long>(r.lost), static_cast<long long>(r.doubled),
            static_cast<long long>(r.errors), static_cast<long long>(r.finderFailures), r.rssStart,
            r.rssEnd, seconds);
        std::fflush(stdout);
        // Exit 0 needs all five counters at zero in every run.
        clean = clean && r.hangs == 0 && r.lost == 0 && r.doubled == 0 && r.errors == 0 &&
                r.finderFailures == 0;
    }
    std::error_code ignored;
    // A failure to remove the folder is ignored and does not change the exit status.
    std::filesystem::remove_all(folder, ignored);
    return clean ? 0 : 1;
}
