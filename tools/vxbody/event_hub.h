// Server-sent events: what the server tells every open event stream, with a
// short backlog so that a stream that reconnects misses nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vxhost {

struct ServerEvent {
    uint64_t id = 0;
    std::string type;  // the event name
    std::string data;  // one line of JSON
};

// The text of one event on the wire.
std::string formatServerEvent(const ServerEvent& e);

class EventHub {
public:
    // At most maxStreams open streams; the last backlog events are kept.
    EventHub(std::size_t maxStreams, std::size_t backlog);
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

    // Thread-safe; data is JSON text.
    void publish(std::string type, std::string data);

    class Stream;
    // A stream that hears the events after afterId (0: from now on); null
    // when maxStreams are open or the hub is closed.  The slot is free again
    // when the last copy of the pointer goes.
    std::shared_ptr<Stream> open(uint64_t afterId = 0);

    // Wakes every stream and ends them; later opens fail.
    void close();

    std::size_t openStreams() const;
    uint64_t lastId() const;

private:
    friend class Stream;
    struct Shared {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::deque<ServerEvent> events;
        uint64_t lastId = 0;
        std::size_t streams = 0;
        std::size_t maxStreams = 0;
        std::size_t backlog = 0;
        bool closed = false;
    };
    std::shared_ptr<Shared> shared_;
};

class EventHub::Stream {
public:
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    struct Batch {
        std::vector<ServerEvent> events;  // empty on time-out
        bool closed = false;              // the hub was closed
    };
    // The events not yet taken, waiting up to wait for the first.
    Batch next(std::chrono::milliseconds wait);

private:
    friend class EventHub;
    Stream(std::shared_ptr<Shared> shared, uint64_t afterId);
    std::shared_ptr<Shared> shared_;
    uint64_t seen_;
};

}  // namespace vxhost
