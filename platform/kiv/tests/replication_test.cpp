// End to end: a counter mounted on one peer appears on the other from the
// orphan record alone and follows every change, through the loopback and
// through real AF_UNIX sockets (a socket pair, and a listener with a
// connecting child process).

#include <Kiv/AttrLogTransport.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "Counter.h"

namespace {

using counter::Counter;
using Kiv::Ptr;
using Kiv::String8;
using namespace Kiv::NboAttrLog;

Counter* onlyMirror(Endpoint& e) {
  auto const& orphans = e.demuxer()->orphans();
  return orphans.size() == 1 ? dynamic_cast<Counter*>(orphans[0].ptr()) : nullptr;
}

TEST(Replication, TheMirrorComesFromTheOrphanRecordAndFollowsChanges) {
  LoopbackPair link;
  auto x = Kiv::make<Counter>("x");
  x->valueIs(41);
  link.a().mount(x);
  EXPECT_EQ(onlyMirror(link.b()), nullptr) << "nothing before delivery";
  link.pump();
  Counter* m = onlyMirror(link.b());
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m, x.ptr());
  EXPECT_EQ(m->name(), x->name());
  EXPECT_EQ(m->value(), 41);
  x->valueIs(42);
  x->labelIs(String8("hello"));
  link.pump();
  EXPECT_EQ(m->value(), 42);
  EXPECT_EQ(m->label(), String8("hello"));
  // The mirror's adapter applied the change without echoing it back.
  EXPECT_EQ(link.b().out()->records(), 0u);
  // The mirror is bound to the sender's id.
  auto sa = x->kivNboAttrLogSa(link.a().out());
  EXPECT_EQ(m->kivNboAttrLogSa(link.b().out())->entityId(), sa->entityId());
}

// A counter `x` mounted on endpoint a, its orphan record delivered: `m` is
// its mirror on endpoint b.
class MountedCounter : public ::testing::Test {
 protected:
  void SetUp() override {
    link.a().mount(x);
    link.pump();
    m = onlyMirror(link.b());
    ASSERT_NE(m, nullptr);
  }

  LoopbackPair link;
  Ptr<Counter> const x = Kiv::make<Counter>("x");
  Counter* m = nullptr;
};

TEST_F(MountedCounter, ChangesOnTheMirrorTravelBack) {
  m->valueIs(7);
  link.pump();
  EXPECT_EQ(x->value(), 7);
}

TEST_F(MountedCounter, RecordsWrittenWhileDisconnectedGoOutAfterReconnect) {
  x->valueIs(1);
  link.disconnect();  // the record in flight is lost
  x->valueIs(2);
  EXPECT_EQ(link.pump(), 0u);
  EXPECT_EQ(m->value(), 0);
  link.reconnect();
  link.pump();
  EXPECT_EQ(m->value(), 2);
}

TEST_F(MountedCounter, AFullLogOwesTheChangeUntilItHasRoom) {
  link.capacityIs(0);  // short: every change is owed
  x->valueIs(5);
  EXPECT_TRUE(link.a().out()->closedBytes().empty());
  EXPECT_EQ(link.pump(), 0u) << "no room, nothing serviced";
  link.capacityIs(Kiv::Connection::Out::kDefaultBufferSize);
  link.pump();
  EXPECT_EQ(m->value(), 5);
}

// Runs both endpoints' poll loops until `done` or the time runs out.
template <class Done>
bool pollUntil(std::initializer_list<UnixSocketEndpoint*> ends, Done done) {
  auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    for (auto* e : ends) e->poll(5);
  }
  return true;
}

TEST(Replication, ThroughASocketPair) {
  auto ends = UnixSocketEndpoint::socketPair(Kiv::Name("sa"), Kiv::Name("sb"));
  Ptr<UnixSocketEndpoint> const a = ends.first;
  Ptr<UnixSocketEndpoint> const b = ends.second;
  EXPECT_NE(a->demuxer()->sideTag(), b->demuxer()->sideTag()) << "the hello agreed distinct sides";
  auto x = Kiv::make<Counter>("x");
  a->out()->maxMessageSizeIs(1000);
  x->labelIs(String8(std::string(20000, 'w')));  // pieces, partial writes
  a->mount(x);
  ASSERT_TRUE(pollUntil({a.ptr(), b.ptr()}, [&] {
    Counter* m = onlyMirror(*b);
    return m && m->label() == x->label();
  }));
  x->valueIs(9);
  ASSERT_TRUE(pollUntil({a.ptr(), b.ptr()}, [&] { return onlyMirror(*b)->value() == 9; }));
  EXPECT_GT(a->bytesSent(), 20000u);
  EXPECT_EQ(a->bytesSent(), b->bytesReceived());
}

TEST(Replication, BetweenTwoProcessesThroughAListener) {
  std::string const path = "/tmp/kiv_replication_test." + std::to_string(::getpid());
  UnixSocketListener listener(String8(path.c_str()));
  pid_t const child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The mirror process: exit status 0 once its mirror holds 1234.
    int status = 1;
    counter::CounterType::instance();  // the type the orphan record names
    try {
      auto e = UnixSocketEndpoint::connect(String8(path.c_str()), Kiv::Name("mirror"), 5000);
      auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < until && e->poll(5)) {
        Counter* m = onlyMirror(*e);
        if (m && m->value() == 1234) {
          m->valueIs(4321);  // and answers
          while (e->unsent() != 0 && e->poll(5)) {
          }
          status = 0;
          break;
        }
      }
    } catch (...) {
      status = 2;
    }
    ::_exit(status);
  }
  auto e = listener.accept(Kiv::Name("source"), 5000);
  ASSERT_NE(e, nullptr);
  auto x = Kiv::make<Counter>("x");
  x->valueIs(1234);
  e->mount(x);
  bool const answered = pollUntil({e.ptr()}, [&] { return x->value() == 4321 || !e->connected(); });
  int status = -1;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(answered);
  EXPECT_EQ(x->value(), 4321);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Replication, AListenerReplacesOnlyAStaleSocket) {
  std::string const path = "/tmp/kiv_replication_file." + std::to_string(::getpid());
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_THROW(UnixSocketListener(String8(path.c_str())), Kiv::InternalException);
  EXPECT_EQ(::access(path.c_str(), F_OK), 0) << "the file is left alone";
  ::unlink(path.c_str());
  EXPECT_THROW(UnixSocketListener(String8(std::string(200, 'p').c_str())), Kiv::RangeException);
  {
    UnixSocketListener listener(String8(path.c_str()));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "owner only";
  }
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "removed with the listener";
}

}  // namespace
