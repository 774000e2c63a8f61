/*
 * Runs the web server over the instrument until it stops or Ctrl-C arrives. runServe prepares the
 * connection, starts the instrument service that feeds an event hub, binds the web server and
 * prints its address. It then runs the server while a watcher thread polls the interrupt flag and
 * stops both the service and the server. SIGPIPE is ignored for the whole call and restored at
 * return. Each failure point maps to its own exit code, and at the end an interrupt takes
 * precedence over the server's own result.
 */
#include "serve.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>

#include "cli.h"
#include "event_hub.h"
#include "instrument_service.h"
#include "kit_support.h"
#include "progress.h"
#include "session.h"
#include "web_server.h"

namespace vxhost {
namespace {

constexpr std::size_t kMaxEventStreams = 8;
constexpr std::size_t kEventBacklog = 256;
constexpr auto kInterruptPoll = std::chrono::milliseconds(50);

// A client that goes away mid-answer must not end the server by SIGPIPE.
class IgnoreBrokenPipes {
public:
    IgnoreBrokenPipes() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        // The previous action is kept so that the destructor can put it back.
        sigaction(SIGPIPE, &ignore, &previous_);
    }
    ~IgnoreBrokenPipes() { sigaction(SIGPIPE, &previous_, nullptr); }
    IgnoreBrokenPipes(const IgnoreBrokenPipes&) = delete;
    IgnoreBrokenPipes& operator=(const IgnoreBrokenPipes&) = delete;

private:
    struct sigaction previous_ {};
};

// Watches for Ctrl-C while the server runs and stops it then.
class InterruptWatch {
public:
    InterruptWatch(WebServer& web, InstrumentService& service)
        : thread_([this, &web, &service] {
              std::unique_lock lock(mutex_);
              while (!done_) {
                  // The server may not be listening yet: ask again each slice.
                  if (interruptRequested()) {
                      service.requestStop();
                      web.stop();
                  }
                  // Returns early when the destructor notifies, so shutdown does not wait out a
                  // full slice.
                  wake_.wait_for(lock, kInterruptPoll);
              }
          }) {}
    ~InterruptWatch() {
        {
            std::lock_guard lock(mutex_);
            // Set under the lock so that the thread cannot miss it between its check of done_ and
            // its wait.
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

std::string urlOf(const std::string& address, int32_t port) {
    const bool v6 = address.find(':') != std::string::npos;
    const std::string shown = address == "0.0.0.0" ? "127.0.0.1"
                              : address == "::"    ? "::1"
                                                   : address;
    return "http://" + (v6 ? "[" + shown + "]" : shown) + ":" + std::to_string(port) + "/";
}

}  // namespace

int runServe(const ServeOptions& o, std::FILE* out, std::FILE* err,
             const std::function<void(int32_t port)>& listening) {
    IgnoreBrokenPipes pipes;
    Progress setup(err, false);
    std::string error;
    auto prepared = prepareConnection(o.connection, setup, error);
    if (!prepared) {
        std::fprintf(err, "vxbody: %s\n", error.c_str());
        std::fflush(err);
        // A Ctrl-C during preparation is reported as a cancellation rather than as an environment
        // failure.
        return interruptRequested() ? kExitCancelled : kExitEnvironment;
    }

    EventHub events(kMaxEventStreams, kEventBacklog);
    InstrumentService service(o, *prepared, events);
    if (!service.start(error)) {
        std::fprintf(err, "vxbody: %s\n", error.c_str());
        std::fflush(err);
        return kExitFailed;
    }
    WebServer web(service, events);
    if (!web.bind(o.listenAddress, o.port, error)) {
        std::fprintf(err, "vxbody: %s\n", error.c_str());
        std::fflush(err);
        return kExitEnvironment;
    }
    if (!isLoopbackAddress(o.listenAddress))
        std::fprintf(err,
                     "vxbody: warning: listening on %s, not a loopback address: anyone who reaches "
                     "this machine can drive the instrument and read its results\n",
                     o.listenAddress.c_str());
    std::fflush(err);
    std::fprintf(out, "vxbody: serving %s at %s\n", service.instrumentLine().c_str(),
                 urlOf(o.listenAddress, web.port()).c_str());
    std::fprintf(out, "vxbody: press Ctrl-C to stop\n");
    std::fflush(out);

    bool served;
    {
        // Leaving this block joins the watcher thread before web.stop and service.stop run below,
        // so none of its stop calls overlap them.
        InterruptWatch watch(web, service);
        if (listening) listening(web.port());
        served = web.run();
    }
    web.stop();
    service.stop();
    // The interrupt is checked before served, so a run that ended by Ctrl-C reports a cancellation
    // even when run returned false.
    if (interruptRequested()) {
        std::fprintf(out, "vxbody: stopped\n");
        std::fflush(out);
        return kExitCancelled;
    }
    if (!served) {
        std::fprintf(err, "vxbody: the server stopped unexpectedly\n");
        std::fflush(err);
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace vxhost
