// The parts of vxbody serve that need no server: its command line, the
// loopback check behind the warning, and the event hub of the streams.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "cli.h"
#include "event_hub.h"
#include "web_server.h"

namespace {

using namespace std::chrono_literals;

// Parses a whole serve command line and checks that each option reaches the serve options. The
// short options -p, -o, -r and -e land in the port, output folder, resolution index and exposure
// index. Port 0 is accepted.
TEST(ServeCommandLine, OptionsReachTheServer) {
    vxhost::CommandLine cmd;
    std::ostringstream out, err;
    const auto r = vxhost::parseCommandLine(
        {"serve", "--demo", "--listen", "0.0.0.0", "-p", "0", "-o", "res", "-r", "2", "-e", "4"},
        cmd, out, err);
    ASSERT_TRUE(r.run) << err.str();
    EXPECT_EQ(cmd.kind, vxhost::CommandKind::Serve);
    EXPECT_TRUE(cmd.serve.connection.demo);
    EXPECT_EQ(cmd.serve.listenAddress, "0.0.0.0");
    EXPECT_EQ(cmd.serve.port, 0);
    EXPECT_EQ(cmd.serve.outFolder, "res");
    EXPECT_EQ(cmd.serve.settings.resolutionIndex, 2);
    EXPECT_EQ(cmd.serve.settings.exposureIndex, 4);

    vxhost::CommandLine defaults;
    ASSERT_TRUE(vxhost::parseCommandLine({"serve"}, defaults, out, err).run);
    EXPECT_EQ(defaults.serve.listenAddress, "127.0.0.1");
    EXPECT_EQ(defaults.serve.port, 8480);

    // A port above 65535, a negative port and a non-number are each refused. Each gives the usage
    // exit code instead of running.
    for (const char* port : {"65536", "-1", "http"}) {
        vxhost::CommandLine bad;
        std::ostringstream o, e;
        const auto b = vxhost::parseCommandLine({"serve", "--port", port}, bad, o, e);
        EXPECT_FALSE(b.run) << port;
        EXPECT_EQ(b.exitCode, vxhost::kExitUsage) << port;
    }
}

TEST(ServeListenAddress, OnlyLoopbackAddressesCountAsLocal) {
    const struct {
        const char* address;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true}, {"127.1.2.3", true},   {"::1", true},          {"localhost", true},
        {"0.0.0.0", false},  {"::", false},         {"10.0.0.1", false},    {"128.0.0.1", false},
        {"", false},         {"127.0.0.1 ", false}, {"example.org", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vxhost::isLoopbackAddress(c.address), c.loopback) << c.address;
}

TEST(ServerEvents, OneEventIsOneBlockWithItsIdAndName) {
    // An event is its id, event and data lines followed by one blank line. The second case shows
    // that LF and CR in the data each become a space, so the data stays on one line.
    EXPECT_EQ(vxhost::formatServerEvent({7, "state", R"({"a":1})"}),
              "id: 7\nevent: state\ndata: {\"a\":1}\n\n");
    // A line break in the data would end the event early.
    EXPECT_EQ(vxhost::formatServerEvent({8, "x", "a\nb\rc"}), "id: 8\nevent: x\ndata: a b c\n\n");
}

TEST(EventHub, StreamsHearWhatCameAfterTheirStartAndResumeFromTheBacklog) {
    // As these tests show, the first argument caps the open streams and the second is the backlog
    // size, so here three events are kept.
    vxhost::EventHub hub(2, 3);
    hub.publish("a", "1");
    // A stream opened without an id hears only what is published later. Event "a" with id 1 is not
    // delivered; "b" with id 2 is.
    auto fromNow = hub.open();
    ASSERT_TRUE(fromNow);
    hub.publish("b", "2");
    // A zero wait returns at once with whatever is pending. The events are consumed, so the
    // following call comes back empty.
    auto batch = fromNow->next(0ms);
    ASSERT_EQ(batch.events.size(), 1u);
    EXPECT_EQ(batch.events[0].type, "b");
    EXPECT_EQ(batch.events[0].id, 2u);
    EXPECT_TRUE(fromNow->next(0ms).events.empty());

    // Resuming after id 1 gives 2 onwards; the backlog keeps the last three.
    for (int i = 0; i < 3; ++i) hub.publish("c", std::to_string(i));
    // Releasing the pointer closes the stream and frees its place under the cap of 2. Ids 3, 4 and
    // 5 now fill the three-event backlog and id 2 has been dropped, so resuming after 1 yields 3
    // to 5, not 2 to 5.
    fromNow.reset();
    auto resumed = hub.open(1);
    ASSERT_TRUE(resumed);
    const auto kept = resumed->next(0ms).events;
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept.front().id, 3u);
    EXPECT_EQ(kept.back().id, 5u);

    // An id from another run of the server counts as "from now on".
    auto future = hub.open(1000);
    // An id past the last one published (1000 against 5) gets no replay, only events still to
    // come.
    ASSERT_TRUE(future);
    EXPECT_TRUE(future->next(0ms).events.empty());
}

TEST(EventHub, OpenStreamsAreCappedAndAClosedStreamFreesItsPlace) {
    // With a cap of 2, a third open returns an empty pointer instead of a stream.
    vxhost::EventHub hub(2, 8);
    auto a = hub.open();
    auto b = hub.open();
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(hub.open());
    EXPECT_EQ(hub.openStreams(), 2u);
    // Dropping a stream's owner lowers the count from 2 to 1, which lets the next open succeed.
    b.reset();
    EXPECT_EQ(hub.openStreams(), 1u);
    EXPECT_TRUE(hub.open());
}

TEST(EventHub, ClosingWakesAWaitingStreamAndRefusesNewOnes) {
    vxhost::EventHub hub(4, 8);
    auto s = hub.open();
    ASSERT_TRUE(s);
    // The closer calls close about 50 ms in, while the main thread is blocked in next with a
    // 30-second wait.
    std::thread closer([&hub] {
        std::this_thread::sleep_for(50ms);
        hub.close();
    });
    const auto start = std::chrono::steady_clock::now();
    const auto batch = s->next(30s);
    closer.join();
    EXPECT_TRUE(batch.closed);
    // Finishing well under 20 s shows that close woke the waiting next rather than letting it run
    // out its wait. After close, every open is refused.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_FALSE(hub.open());
}

}  // namespace
