/*
 * Fans server-sent events out to a bounded number of streams. publish numbers each event under the
 * shared mutex, trims the deque to the backlog and wakes every waiting stream. Each Stream
 * remembers the last id it has handed out, and next returns the kept events after that id. The
 * state sits behind a shared_ptr held by the hub and by every stream. A stream's destructor gives
 * its slot back.
 */
#include "event_hub.h"

namespace vxhost {

std::string formatServerEvent(const ServerEvent& e) {
    // The data is one line of JSON, so it needs a single "data:" field.
    std::string text = "id: " + std::to_string(e.id) + "\nevent: " + e.type + "\ndata: ";
    // Line breaks become spaces, so the data stays within the single data: field.
    for (char c : e.data) text += (c == '\n' || c == '\r') ? ' ' : c;
    text += "\n\n";
    return text;
}

EventHub::EventHub(std::size_t maxStreams, std::size_t backlog)
    : shared_(std::make_shared<Shared>()) {
    shared_->maxStreams = maxStreams;
    shared_->backlog = backlog;
}

void EventHub::publish(std::string type, std::string data) {
    {
        std::lock_guard lock(shared_->mutex);
        // Ids start at 1, so an afterId of 0 can mean "from now on".
        shared_->events.push_back({++shared_->lastId, std::move(type), std::move(data)});
        while (shared_->events.size() > shared_->backlog) shared_->events.pop_front();
    }
    shared_->changed.notify_all();
}

std::shared_ptr<EventHub::Stream> EventHub::open(uint64_t afterId) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed || shared_->streams >= shared_->maxStreams) return nullptr;
    // An id from the future (another server run) counts as "from now on".
    if (afterId == 0 || afterId > shared_->lastId) afterId = shared_->lastId;
    ++shared_->streams;
    return std::shared_ptr<Stream>(new Stream(shared_, afterId));
}

void EventHub::close() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
    }
    shared_->changed.notify_all();
}

std::size_t EventHub::openStreams() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->streams;
}

uint64_t EventHub::lastId() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->lastId;
}

EventHub::Stream::Stream(std::shared_ptr<Shared> shared, uint64_t afterId)
    : shared_(std::move(shared)), seen_(afterId) {}

EventHub::Stream::~Stream() {
    std::lock_guard lock(shared_->mutex);
    --shared_->streams;
}

EventHub::Stream::Batch EventHub::Stream::next(std::chrono::milliseconds wait) {
    Batch b;
    std::unique_lock lock(shared_->mutex);
    // Returns on a new event, on close or when wait runs out; the predicate also covers spurious
    // wakeups.
    shared_->changed.wait_for(lock, wait,
                              [this] { return shared_->closed || shared_->lastId > seen_; });
    b.closed = shared_->closed;
    for (const ServerEvent& e : shared_->events)
        if (e.id > seen_) b.events.push_back(e);
    // seen_ moves to lastId even when some events between had already been trimmed.
    seen_ = shared_->lastId;
    return b;
}

}  // namespace vxhost
