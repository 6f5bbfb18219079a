// The servicing loop against peers that misbehave: every failure costs the
// one connection it happened on, is reported with the peer's name, and
// every other connection goes on being served.
#include <Kiv/AttrLogService.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Counter.h"

namespace {

using counter::Counter;
using Kiv::Ptr;
using Kiv::String8;
using namespace Kiv::NboAttrLog;
using Clock = std::chrono::steady_clock;
using Event = SocketService::Event;
using EventType = SocketService::EventType;

Counter* onlyMirror(Endpoint& e) {
  auto const& orphans = e.demuxer()->orphans();
  return orphans.size() == 1 ? dynamic_cast<Counter*>(orphans[0].ptr()) : nullptr;
}

std::string tempPath(char const* what) {
  static unsigned n = 0;
  return "/tmp/kiv_" + std::string(what) + "." + std::to_string(::getpid()) + "." + std::to_string(++n);
}

// A raw client socket: what a hostile or broken peer holds.
int rawConnect(std::string const& path) {
  int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::vector<unsigned char> helloBytes(std::uint32_t version, std::uint64_t nonce) {
  std::vector<unsigned char> b = {0x4b, 0x69, 0x76, 0x4c};
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(version >> s));
  for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(nonce >> s));
  return b;
}

void sendAll(int fd, std::vector<unsigned char> const& b) {
  ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
}

// A source: a counter served to every connection of a listener at a
// temporary path, each event kept.
class Served : public ::testing::Test {
 protected:
  void start(ListenerOptions options = {}) {
    path = tempPath("service");
    svc.handlerIs([this](Event const& e) {
      events.push_back(e);
      if (e.type == EventType::connected) e.endpoint->mount(x);
    });
    svc.listen(String8(path.c_str()), String8("mirror"), options);
    x->valueIs(1);
  }

  // A well-behaved mirror in this process, polled between the service's
  // turns.
  Ptr<UnixSocketEndpoint> mirror(char const* name) {
    Ptr<UnixSocketEndpoint> m =
        UnixSocketEndpoint::connectStart(String8(path.c_str()), Kiv::Name(name), 10000);
    EXPECT_TRUE(m);
    mirrors.push_back(m);
    return m;
  }

  // Turns of the service and of the mirrors until `done` (at most 10 s).
  bool runUntil(std::function<bool()> const& done) {
    auto const until = Clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (Clock::now() > until) return false;
      svc.poll(2);
      for (auto& m : mirrors) {
        try {
          m->poll(0);
        } catch (Kiv::Exception const&) {
        }
      }
    }
    return true;
  }

  bool inStep(UnixSocketEndpoint& m) {
    Counter* c = onlyMirror(m);
    return c && c->value() == x->value();
  }

  std::vector<Event> eventsOf(EventType t) const {
    std::vector<Event> v;
    for (Event const& e : events) {
      if (e.type == t) v.push_back(e);
    }
    return v;
  }

  std::string path;
  Ptr<Counter> x = Kiv::make<Counter>("x");
  std::vector<Event> events;
  std::vector<Ptr<UnixSocketEndpoint>> mirrors;
  SocketService svc;  // last: it goes first
};

TEST_F(Served, EachMisbehavingPeerCostsOnlyItsOwnConnection) {
  // Each peer's behaviour, run while a good mirror is being served, and
  // what the service must report for it.
  struct Peer {
    char const* what;
    // Called on every turn with the time since the peers connected and
    // the peer's own step counter; returns the fd to keep (-1 once closed).
    std::function<int(int fd, int ms, int& step)> act;
    EventType outcome;
    char const* reason;
    int fd = -1;
    int step = 0;
  };
  auto const valid = helloBytes(kFrameVersion, 0x1234567890abcdefull);
  std::vector<Peer> peers = {
      {"never says hello", [](int fd, int, int&) { return fd; }, EventType::refused, "hello timed out"},
      {"closes at once",
       [](int fd, int, int&) {
         ::close(fd);
         return -1;
       },
       EventType::refused, "peer closed during the hello"},
      {"sends what is not a hello",
       [](int fd, int, int& step) {
         if (step++ == 0) sendAll(fd, {'G', 'E', 'T', ' ', '/', '\r', '\n', '\r', '\n'});
         return fd;
       },
       EventType::refused, "not this protocol's"},
      // A late hello, still in time, is taken (the peer is dropped, not
      // refused, for what it sends next).
      {"says hello after 100 ms, then a frame that cannot be decoded",
       [valid](int fd, int ms, int& step) {
         if (ms >= 100 && step == 0) sendAll(fd, valid), ++step;
         if (ms >= 150 && step == 1) sendAll(fd, std::vector<unsigned char>(64, 0xff)), ++step;
         return fd;
       },
       EventType::dropped, "attribute log frame rejected"},
      {"says hello, reads nothing and closes",
       [valid](int fd, int ms, int& step) {
         if (step++ == 0) sendAll(fd, valid);
         if (ms >= 100) {
           ::close(fd);
           return -1;
         }
         return fd;
       },
       EventType::dropped, ""},
  };
  ListenerOptions options;
  options.helloTimeoutMs = 400;
  start(options);

  Ptr<UnixSocketEndpoint> good = mirror("good");
  ASSERT_TRUE(runUntil([&] { return inStep(*good); }));
  auto const t0 = Clock::now();
  for (Peer& p : peers) {
    p.fd = rawConnect(path);
    ASSERT_GE(p.fd, 0) << p.what;
  }
  int change = 1;
  ASSERT_TRUE(runUntil([&] {
    int const ms =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
    for (Peer& p : peers) {
      if (p.fd >= 0) p.fd = p.act(p.fd, ms, p.step);
    }
    x->valueIs(++change);  // the good mirror is served all along
    return eventsOf(EventType::refused).size() + eventsOf(EventType::dropped).size() >= peers.size();
  }));
  ASSERT_TRUE(runUntil([&] { return inStep(*good); }));
  EXPECT_TRUE(good->connected());
  EXPECT_EQ(svc.connectionCount(), 1u) << "only the good mirror is left";
  EXPECT_EQ(svc.pendingCount(), 0u);

  // Every peer accounted for once, with its reason and its name.
  std::vector<Event> outcomes = eventsOf(EventType::refused);
  for (Event const& e : eventsOf(EventType::dropped)) outcomes.push_back(e);
  for (Peer const& p : peers) {
    SCOPED_TRACE(p.what);
    auto it = std::find_if(outcomes.begin(), outcomes.end(), [&](Event const& e) {
      return e.type == p.outcome && e.reason.view().find(p.reason) != std::string_view::npos;
    });
    ASSERT_NE(it, outcomes.end());
    EXPECT_NE(it->peer.view().find("pid "), std::string_view::npos) << it->peer.c_str();
    EXPECT_TRUE(it->endpoint && it->endpoint->closed()) << "its descriptor is gone";
    outcomes.erase(it);
  }
  EXPECT_TRUE(outcomes.empty());
  EXPECT_EQ(svc.counters().helloTimeouts, 1u);
  for (Peer& p : peers) {
    if (p.fd >= 0) ::close(p.fd);
  }
}

TEST(SocketEndpoint, ABrokenStreamClosesTheConnectionInsteadOfRaisingForever) {
  auto [a, b] = UnixSocketEndpoint::socketPair(Kiv::Name("a"), Kiv::Name("b"));
  std::vector<unsigned char> junk(64, 0xff);  // a frame length above any limit
  ASSERT_EQ(::send(a->fd(), junk.data(), junk.size(), MSG_NOSIGNAL), 64);
  EXPECT_THROW(b->poll(100), Kiv::StreamException);
  EXPECT_TRUE(b->closed());
  EXPECT_LT(b->fd(), 0) << "the descriptor is closed at once";
  EXPECT_FALSE(b->closeReason().empty());
  EXPECT_FALSE(b->poll(0)) << "afterwards: closed, not raising again";
  // And the other side sees the end of its stream.
  auto const until = Clock::now() + std::chrono::seconds(5);
  while (a->poll(5) && Clock::now() < until) {
  }
  EXPECT_TRUE(a->closed());
  EXPECT_EQ(a->closeReason(), String8("peer closed"));
}

TEST(SocketEndpoint, APeerOfAnotherFrameVersionIsRefusedWithAMessageOnBothSides) {
  // This side as the listener: a peer announcing another version.
  {
    std::string const path = tempPath("version");
    std::vector<Event> events;
    SocketService svc([&](Event const& e) { events.push_back(e); });
    svc.listen(String8(path.c_str()), String8("peer"));
    int const fd = rawConnect(path);
    ASSERT_GE(fd, 0);
    sendAll(fd, helloBytes(kFrameVersion + 1, 77));
    ASSERT_TRUE(svc.pollUntil([&] { return !events.empty(); }, 5000));
    EXPECT_EQ(events[0].type, EventType::refused);
    EXPECT_EQ(events[0].reason,
              Kiv::format("the peer speaks attribute-log frame version %u; this side speaks "
                          "version %u",
                          kFrameVersion + 1, kFrameVersion));
    // The peer got this side's hello first: it can tell for itself.
    unsigned char got[16] = {};
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    ASSERT_EQ(::recv(fd, got, sizeof got, 0), 16);
    auto const expected = helloBytes(kFrameVersion, 0);
    EXPECT_TRUE(std::equal(got, got + 8, expected.begin())) << "magic and version";
    ::close(fd);
  }
  // This side connecting to a listener of another version.
  std::string const path = tempPath("version");
  int const lfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(lfd, 1), 0);
  std::thread other([&] {
    int const c = ::accept(lfd, nullptr, nullptr);
    auto const h = helloBytes(kFrameVersion + 1, 99);
    [[maybe_unused]] auto w = ::send(c, h.data(), h.size(), MSG_NOSIGNAL);
    unsigned char sink[64];
    while (::recv(c, sink, sizeof sink, 0) > 0) {
    }
    ::close(c);
  });
  try {
    UnixSocketEndpoint::connect(String8(path.c_str()), Kiv::Name("me"), 5000);
    ADD_FAILURE() << "connected to a peer of another version";
  } catch (Kiv::InternalException const& e) {
    EXPECT_NE(std::string(e.what()).find("the peer speaks attribute-log frame version"), std::string::npos)
        << e.what();
  }
  other.join();
  ::close(lfd);
  ::unlink(path.c_str());
}

// What is owed goes out in the same turn while the socket takes it: the
// loop does not wait on the socket between one log's worth and the next.
TEST(SocketEndpoint, OneTurnWritesAllThatIsOwedWhileTheSocketTakesIt) {
  for (bool throughService : {false, true}) {
    SCOPED_TRACE(throughService ? "SocketService::poll" : "SocketEndpoint::poll");
    auto [a, b] = UnixSocketEndpoint::socketPair(Kiv::Name("a"), Kiv::Name("b"));
    a->out()->capacityIs(4096);  // a tenth of what is owed, far less than the socket holds
    std::vector<Ptr<Counter>> xs;
    for (int i = 0; i < 40; ++i) {
      xs.push_back(Kiv::make<Counter>(Kiv::format("x%d", i).c_str()));
      xs.back()->labelIs(String8(std::string(1000, 'l')));
      a->mount(xs.back());
    }
    ASSERT_TRUE(a->owes());
    SocketService svc;
    if (throughService) {
      svc.add(a);
      svc.poll(0);
    } else {
      a->poll(0);
    }
    EXPECT_FALSE(a->owes()) << a->out()->flowsQueued() << " flows still queued";
    EXPECT_GT(a->bytesSent(), 40000u);
  }
}

TEST_F(Served, ConnectionsOverTheCapAreRefusedWithAMessageAndTheOthersServed) {
  ListenerOptions options;
  options.maxConnections = 2;
  start(options);
  Ptr<UnixSocketEndpoint> m1 = mirror("m1"), m2 = mirror("m2");
  ASSERT_TRUE(runUntil([&] { return inStep(*m1) && inStep(*m2); }));
  Ptr<UnixSocketEndpoint> m3 = mirror("m3");
  ASSERT_TRUE(runUntil([&] { return m3->closed(); }));
  EXPECT_EQ(m3->closeReason(),
            Kiv::format("refused by the peer: %s serves at most 2 connections", path.c_str()));
  ASSERT_EQ(eventsOf(EventType::refused).size(), 1u);
  EXPECT_EQ(svc.counters().overCap, 1u);
  x->valueIs(77);
  ASSERT_TRUE(runUntil([&] { return inStep(*m1) && inStep(*m2); })) << "the others are served";
  // A place freed is a place taken again.
  m1->close(String8("done"));
  ASSERT_TRUE(runUntil([&] { return svc.connectionCount() == 1; }));
  Ptr<UnixSocketEndpoint> m4 = mirror("m4");
  ASSERT_TRUE(runUntil([&] { return inStep(*m4); }));
}

TEST(UnixSocketListener, APathInUseIsRefusedAndOnlyTheListenersOwnSocketIsRemoved) {
  std::string const path = tempPath("inuse");
  auto first = std::make_unique<UnixSocketListener>(String8(path.c_str()));
  try {
    UnixSocketListener second{String8(path.c_str())};
    ADD_FAILURE() << "a second listener took the path";
  } catch (Kiv::InternalException const& e) {
    EXPECT_EQ(std::string(e.what()), "attribute log socket: " + path + " is in use by a running source");
  }
  // The first still serves.
  std::thread client([&] {
    try {
      UnixSocketEndpoint::connect(String8(path.c_str()), Kiv::Name("c"), 5000);
    } catch (...) {
    }
  });
  Ptr<UnixSocketEndpoint> served;
  for (int i = 0; i < 10 && !served; ++i) {
    try {
      served = first->accept(Kiv::Name("s"), 1000);
    } catch (Kiv::InternalException const&) {
      // the refused probe of the second listener, when it is the one waiting
    }
  }
  client.join();
  EXPECT_TRUE(served);

  // Another process takes the path over (this one's socket was removed
  // from under it): this listener must not remove the newcomer's.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  auto newcomer = std::make_unique<UnixSocketListener>(String8(path.c_str()));
  first.reset();
  EXPECT_EQ(::access(path.c_str(), F_OK), 0) << "the newcomer's socket is left alone";
  newcomer.reset();
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "its own socket is removed";

  // A stale socket (nobody accepts on it) is taken over.
  int const fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
  EXPECT_NO_THROW(UnixSocketListener{String8(path.c_str())});
}

// Out of descriptors at accept: a source in a child process under a low
// descriptor limit (emfile_source.cpp) keeps serving, backs off, and takes
// the waiting peers once descriptors are free again.
TEST(SocketService, RunningOutOfDescriptorsAtAcceptBacksOffAndKeepsServing) {
  std::string const path = tempPath("emfile");
  constexpr int kRoom = 3;  // connections the child can hold at once
  constexpr int kMirrors = kRoom + 3;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t const child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    std::string const fd = std::to_string(ready[1]);
    std::string const room = std::to_string(kRoom), mirrors = std::to_string(kMirrors);
    ::execl(KIV_EMFILE_SOURCE, KIV_EMFILE_SOURCE, path.c_str(), fd.c_str(), room.c_str(), mirrors.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  char r = 0;
  bool const started = ::read(ready[0], &r, 1) == 1;
  ::close(ready[0]);
  if (!started) {
    ::waitpid(child, nullptr, 0);
    FAIL() << "the source did not start";
  }
  counter::CounterType::instance();  // the type the orphan record names
  std::vector<Ptr<UnixSocketEndpoint>> ms;
  for (int i = 0; i < kMirrors; ++i) {
    ms.push_back(UnixSocketEndpoint::connectStart(String8(path.c_str()), Kiv::Name("m"), 20000));
    ASSERT_TRUE(ms.back());
  }
  auto pollAll = [&](std::function<bool()> const& done) {
    auto const until = Clock::now() + std::chrono::seconds(20);
    while (!done() && Clock::now() < until) {
      for (auto& m : ms) {
        try {
          m->poll(0);
        } catch (Kiv::Exception const&) {
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  };
  auto synced = [](Ptr<UnixSocketEndpoint> const& m) {
    Counter* c = onlyMirror(*m);
    return c && c->value() == 5;
  };
  // The first kRoom are served; the rest wait in the backlog.
  EXPECT_TRUE(pollAll([&] { return std::count_if(ms.begin(), ms.end(), synced) == kRoom; }));
  for (auto& m : ms) {
    if (synced(m)) m->close(String8("done"));
  }
  // Then the others, as descriptors come free.
  EXPECT_TRUE(pollAll([&] {
    return std::count_if(ms.begin(), ms.end(), [&](auto const& m) { return m->closed() || synced(m); }) ==
           kMirrors;
  }));
  int status = -1;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the source served every mirror and saw the failures";
}

}  // namespace
