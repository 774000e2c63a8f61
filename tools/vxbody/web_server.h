// The HTTP side of vxbody serve: the page, the JSON interface and the
// event stream, on a small thread pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vxhost {

class EventHub;
class InstrumentService;

struct WebLimits {
    std::size_t maxBodyBytes = 64 * 1024;       // larger requests get 413
    std::size_t httpThreads = 16;               // more than the event streams may hold
    std::chrono::milliseconds streamWait{500};  // keep-alive comment on a quiet stream
};

// True for 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackAddress(const std::string& address);

class WebServer {
public:
    WebServer(InstrumentService& service, EventHub& events, WebLimits limits = {});
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds the address; port 0 takes any free port.  False with error set.
    bool bind(const std::string& address, int32_t port, std::string& error);
    int32_t port() const { return port_; }

    // Serves until stop(); false when serving could not start.
    bool run();
    // Thread-safe; the open event streams end within streamWait.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int32_t port_ = 0;
};

}  // namespace vxhost
