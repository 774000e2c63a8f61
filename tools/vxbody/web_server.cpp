/*
 * Serves the built-in page, a JSON interface over InstrumentService and a server-sent event stream
 * from EventHub, using cpp-httplib on a fixed thread pool. The constructor registers the handlers
 * through Impl::setup. bind then picks the port and fills the set of accepted Host headers, and
 * run serves until stop. Each request first passes a pre-routing check on Host and Origin, and
 * httplib errors and exceptions become JSON {"error": ...} bodies. Action endpoints refuse bodies
 * with parameters, and settings changes are parsed on top of the current settings.
 */
#include "web_server.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "event_hub.h"
#include "instrument_service.h"
#include "settings_json.h"
#include "web_assets.h"

namespace vxhost {
using nlohmann::json;

namespace {

// Idle keep-alive connections close after 2 seconds and a stalled request read after 5, which
// bounds how long a slow client holds a pool thread.
constexpr time_t kKeepAliveSeconds = 2;
constexpr time_t kReadTimeoutSeconds = 5;
constexpr const char* kJsonType = "application/json";

void sendJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    // Invalid UTF-8 in strings is replaced instead of throwing, so a bad text cannot turn a reply
    // into an exception; the output is compact with a trailing newline.
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace) + "\n", kJsonType);
}

void sendError(httplib::Response& res, int status, const std::string& text) {
    sendJson(res, status, {{"error", text}});
}

void sendAnswer(httplib::Response& res, const ServiceAnswer& a) {
    sendJson(res, a.httpStatus, a.body);
}

// The actions take no parameters: an empty body or an empty JSON object.
bool emptyRequest(const httplib::Request& req, httplib::Response& res) {
    // A body of only whitespace counts as no body.
    const auto first = req.body.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return true;
    // With exceptions off, bad JSON yields a discarded value instead of throwing.
    const json doc = json::parse(req.body, nullptr, false);
    if (doc.is_discarded()) {
        sendError(res, 400, "the request body is not valid JSON");
        return false;
    }
    // Only an empty object passes: [], 0 or {"a":1} are refused with 400.
    if (!doc.is_object() || !doc.empty()) {
        sendError(res, 400, "this request takes no parameters: send no body or {}");
        return false;
    }
    return true;
}

// {"limit1": n, "limit2": n}, both whole numbers, nothing else.
bool zeroCalLimits(const httplib::Request& req, httplib::Response& res, int32_t& limit1,
                   int32_t& limit2) {
    const json doc = json::parse(req.body, nullptr, false);
    const char* usage = "send the two limits of defective pixels as {\"limit1\": n, \"limit2\": n}";
    // Exactly two members, both of them the limits; any extra key is refused.
    if (doc.is_discarded() || !doc.is_object() || doc.size() != 2 || !doc.contains("limit1") ||
        !doc.contains("limit2")) {
        sendError(res, 400, usage);
        return false;
    }
    for (auto [key, target] : {std::pair{"limit1", &limit1}, std::pair{"limit2", &limit2}}) {
        const json& v = doc[key];
        // The range is checked through int64 first, so 3000000000 is refused rather than narrowed;
        // 1.5 fails is_number_integer.
        if (!v.is_number_integer() || v.get<int64_t>() < std::numeric_limits<int32_t>::min() ||
            v.get<int64_t>() > std::numeric_limits<int32_t>::max()) {
            sendError(res, 400, std::string("'") + key + "' must be a whole number; " + usage);
            return false;
        }
        *target = v.get<int32_t>();
    }
    return true;
}

uint64_t lastEventIdOf(const httplib::Request& req) {
    std::string text = req.get_header_value("Last-Event-ID");
    // The header a reconnecting client sends takes precedence over the after query parameter.
    // Anything that is not plain decimal, such as "12x" or an empty text, gives 0.
    if (text.empty() && req.has_param("after")) text = req.get_param_value("after");
    uint64_t id = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    return ec == std::errc{} && end == text.data() + text.size() ? id : 0;
}

// Texts for the bodies that the error handler fills; any other status gets the generic text.
const char* statusText(int status) {
    switch (status) {
        case 400: return "malformed request";
        case 403: return "forbidden";
        case 404: return "no such page";
        case 405: return "method not allowed here";
        case 413: return "the request body is too large";
        case 414: return "the request line is too long";
        default: return "the request failed";
    }
}

}  // namespace

bool isLoopbackAddress(const std::string& address) {
    if (address == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

struct WebServer::Impl {
    Impl(InstrumentService& s, EventHub& e, WebLimits l) : service(s), events(e), limits(l) {}

    InstrumentService& service;
    EventHub& events;
    WebLimits limits;
    httplib::Server server;
    std::set<std::string> hosts;  // accepted Host headers; empty: any
    // Set by a successful bind; run will not serve without it.
    bool bound = false;

    void setup();
    bool hostAccepted(const httplib::Request& req) const {
        // The Host header must match one entry exactly, port included.
        return hosts.empty() || hosts.count(req.get_header_value("Host")) != 0;
    }
    void streamEvents(const httplib::Request& req, httplib::Response& res);
};

void WebServer::Impl::setup() {
    const std::size_t threads = limits.httpThreads;
    // The pool size from the limits replaces httplib's default task queue.
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server.set_payload_max_length(limits.maxBodyBytes);
    server.set_keep_alive_timeout(kKeepAliveSeconds);
    server.set_read_timeout(kReadTimeoutSeconds, 0);

    // A page elsewhere must not drive the instrument through the user's
    // browser: the Host header must name this server (no DNS rebinding),
    // and a request that changes something must come from this origin.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (!hostAccepted(req)) {
            sendError(res, 403, "unexpected Host header; open the address the server printed");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD" && req.has_header("Origin") &&
            req.get_header_value("Origin") != "http://" + req.get_header_value("Host")) {
            sendError(res, 403, "requests from another site are refused");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // A body already written by a handler is kept; only httplib's own failures, such as 404 or
        // 413, get a JSON body here.
        if (res.body.empty()) {
            const int status = res.status;
            sendError(res, status, statusText(status));
        }
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
            std::string what = "unknown error";
            // Rethrowing is how the message is read from an exception_ptr; an exception not
            // derived from std::exception keeps the generic text.
            try {
                if (ep) std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            sendError(res, 500, "internal error: " + what);
        });

    for (const WebAsset& a : webAssets()) {
        // Each asset gets its own exact route; no-cache makes the browser check with the server
        // before it uses a stored copy.
        server.Get(std::string(a.path), [a](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-cache");
            res.set_content(a.body.data(), a.body.size(), std::string(a.contentType).c_str());
        });
    }

    server.Get("/api/info", [this](const httplib::Request&, httplib::Response& res) {
        sendJson(res, 200, service.info());
    });
    server.Get("/api/lists", [this](const httplib::Request&, httplib::Response& res) {
        sendJson(res, 200, service.lists());
    });
    server.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
        sendJson(res, 200, service.state());
    });
    server.Get("/api/settings", [this](const httplib::Request&, httplib::Response& res) {
        sendJson(res, 200, service.settings());
    });
    server.Put("/api/settings", [this](const httplib::Request& req, httplib::Response& res) {
        std::string error;
        // The change applies on top of the settings the server holds now.
        auto changed = parseSettingsChange(req.body, service.currentSettings(), error);
        if (!changed) {
            sendError(res, 400, error);
            return;
        }
        sendAnswer(res, service.changeSettings(*changed));
    });
    server.Post("/api/measure", [this](const httplib::Request& req, httplib::Response& res) {
        // emptyRequest sends the 400 itself, so nothing more is written when it fails.
        if (emptyRequest(req, res)) sendAnswer(res, service.startMeasurement());
    });
    server.Post("/api/cancel", [this](const httplib::Request& req, httplib::Response& res) {
        if (emptyRequest(req, res)) sendAnswer(res, service.cancel());
    });
    server.Post("/api/zerocal", [this](const httplib::Request& req, httplib::Response& res) {
        int32_t limit1 = 0, limit2 = 0;
        if (zeroCalLimits(req, res, limit1, limit2))
            sendAnswer(res, service.startZeroCalibration(limit1, limit2));
    });
    server.Post("/api/finder/start", [this](const httplib::Request& req, httplib::Response& res) {
        if (emptyRequest(req, res)) sendAnswer(res, service.startFinder());
    });
    server.Post("/api/finder/stop", [this](const httplib::Request& req, httplib::Response& res) {
        if (emptyRequest(req, res)) sendAnswer(res, service.stopFinder());
    });
    server.Get("/api/finder/frame.png", [this](const httplib::Request&, httplib::Response& res) {
        uint64_t number = 0;
        std::string error;
        const auto frame = service.finderFrame(&number, &error);
        // An empty error means no frame exists yet (404); a message means producing the frame
        // failed (500).
        if (!frame) {
            if (error.empty())
                sendError(res, 404, "no finder frame yet: start the finder");
            else
                sendError(res, 500, "the finder frame cannot be shown: " + error);
            return;
        }
        res.set_header("Cache-Control", "no-store");
        // The number comes from the same call as the frame, so the header matches the image sent.
        res.set_header("X-Frame-Number", std::to_string(number));
        // The response keeps its own copy; the frame may be replaced meanwhile.
        res.set_content(*frame, "image/png");
    });
    // The pattern admits only letters, digits, underscore, dot and hyphen, so a name never holds a
    // slash. It is looked up among the last result's files, not on disk.
    server.Get(R"(/api/result/([A-Za-z0-9_.-]+))", [this](const httplib::Request& req,
                                                          httplib::Response& res) {
        // The file and the X-Measurement number both come from this one result.
        const auto result = service.lastResult();
        if (!result) {
            sendError(res, 404, "no measurement yet");
            return;
        }
        const auto it = result->files.find(req.matches[1].str());
        if (it == result->files.end()) {
            sendError(res, 404, "the last measurement has no file " + req.matches[1].str());
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Measurement", std::to_string(result->number));
        res.set_content(it->second.bytes, it->second.contentType.c_str());
    });
    server.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
        streamEvents(req, res);
    });
}

void WebServer::Impl::streamEvents(const httplib::Request& req, httplib::Response& res) {
    // open gives nothing when the hub refuses another stream, and the reply is then 503.
    auto stream = events.open(lastEventIdOf(req));
    if (!stream) {
        sendError(res, 503, "too many open event streams; close another page of this server");
        return;
    }
    res.set_header("Cache-Control", "no-store");
    // Copied into the provider because it runs after this function has returned.
    const auto wait = limits.streamWait;
    res.set_chunked_content_provider("text/event-stream",
                                     [stream, wait](size_t, httplib::DataSink& sink) {
                                         const EventHub::Stream::Batch b = stream->next(wait);
                                         if (b.closed) {
                                             sink.done();
                                             return true;
                                         }
                                         std::string text;
                                         for (const ServerEvent& e : b.events)
                                             text += formatServerEvent(e);
                                         // A comment on a quiet stream finds a client that has
                                         // gone.
                                         if (text.empty()) text = ":\n\n";
                                         return sink.write(text.data(), text.size());
                                     });
}

// The routes are registered here, before bind, so the server has its handlers by the time it
// listens.
WebServer::WebServer(InstrumentService& service, EventHub& events, WebLimits limits)
    : impl_(std::make_unique<Impl>(service, events, limits)) {
    impl_->setup();
}

// Destruction stops the server as well, so open streams are told to end before Impl goes away.
WebServer::~WebServer() { stop(); }

bool WebServer::bind(const std::string& address, int32_t port, std::string& error) {
    int bound = 0;
    // Port 0 lets httplib choose and return a free port. A fixed port maps success to itself and
    // failure to -1, so bound at or below 0 means failure.
    if (port == 0) {
        bound = impl_->server.bind_to_any_port(address);
    } else {
        bound = impl_->server.bind_to_port(address, port) ? port : -1;
    }
    if (bound <= 0) {
        error = "cannot listen on " + address + " port " + std::to_string(port) +
                " (in use, or not an address of this machine)";
        return false;
    }
    port_ = bound;
    impl_->bound = true;
    const std::string p = ":" + std::to_string(port_);
    const bool anyAddress = address == "0.0.0.0" || address == "::";
    if (!anyAddress) {
        impl_->hosts = {"127.0.0.1" + p, "localhost" + p, "[::1]" + p};
        impl_->hosts.insert(
            (address.find(':') != std::string::npos ? "[" + address + "]" : address) + p);
    }
    return true;
}

// listen_after_bind blocks until stop; without a successful bind, run returns false at once.
bool WebServer::run() { return impl_->bound && impl_->server.listen_after_bind(); }

void WebServer::stop() {
    // The event hub is closed first so open streams see a closed batch and finish their responses;
    // then the listener stops.
    impl_->events.close();
    impl_->server.stop();
}

}  // namespace vxhost
