// The first-sync mark: the sending side says when everything mounted on
// the log has been sent once, so that a peer under continuous change can
// still tell when it holds a complete state.
#include <Kiv/AttrLogTransport.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Counter.h"

namespace {

using counter::Counter;
using Kiv::Ptr;
using Kiv::String8;
using namespace Kiv::NboAttrLog;

Counter* mirrorNamed(Endpoint& e, char const* name) {
  for (auto const& o : e.demuxer()->orphans()) {
    if (o->name() == Kiv::Name(name)) return dynamic_cast<Counter*>(o.ptr());
  }
  return nullptr;
}

TEST(FirstSync, TheMarkFollowsTheWholeFirstSyncOnceUnderContinuousChange) {
  LoopbackPair link;
  link.capacityIs(2000);                  // the sync is paced by the scheduler
  link.a().out()->maxMessageSizeIs(300);  // and the labels go in pieces
  String8 const label(std::string(5000, 'q'));
  std::vector<Ptr<Counter>> xs;
  for (char const* n : {"x1", "x2", "x3"}) {
    xs.push_back(Kiv::make<Counter>(n));
    xs.back()->labelIs(label);
  }
  int marks = 0;
  bool completeAtMark = false;
  std::uint64_t recordsAtMark = 0;
  link.b().demuxer()->firstSyncHandlerIs([&](FirstSyncMark const& m) {
    ++marks;
    Counter* x3 = mirrorNamed(link.b(), "x3");
    completeAtMark = mirrorNamed(link.b(), "x1") && mirrorNamed(link.b(), "x2") && x3 &&
                     x3->label() == label && link.b().demuxer()->flowsIn() == 0;
    recordsAtMark = link.b().demuxer()->counters().records;
    EXPECT_EQ(m.roots, 3u);
    EXPECT_EQ(m.recordsBefore + 1, recordsAtMark) << "every record written before it, then the mark";
  });
  for (auto const& x : xs) link.a().mount(x);
  EXPECT_FALSE(link.b().demuxer()->firstSyncComplete());
  // Changes all along: x1's value on every turn, x2's label now and then.
  for (int i = 1; i <= 400; ++i) {
    xs[0]->valueIs(i);
    if (i % 50 == 0) xs[1]->labelIs(String8(std::string(3000, static_cast<char>('a' + i / 50))));
    link.a().out()->service();
    link.deliverOne(link.a());
  }
  EXPECT_EQ(marks, 1) << "while the changes went on";
  link.pump();
  EXPECT_EQ(marks, 1);
  EXPECT_TRUE(completeAtMark) << "the mark came before the state it speaks for";
  EXPECT_TRUE(link.b().demuxer()->firstSyncComplete());
  EXPECT_TRUE(link.a().out()->firstSyncWritten());
  EXPECT_EQ(mirrorNamed(link.b(), "x1")->value(), 400);

  // A root mounted later is not part of the first sync: no second mark.
  link.a().mount(Kiv::make<Counter>("x4"));
  link.pump();
  EXPECT_TRUE(mirrorNamed(link.b(), "x4"));
  EXPECT_EQ(marks, 1);
  EXPECT_EQ(link.b().demuxer()->counters().firstSyncMarks, 1u);
}

TEST(FirstSync, ASideSetNotToMarkWritesNoMark) {
  LoopbackPair link;
  link.a().demuxer()->settings().firstSyncMark = false;
  link.a().mount(Kiv::make<Counter>("x"));
  link.pump();
  EXPECT_TRUE(mirrorNamed(link.b(), "x"));
  EXPECT_FALSE(link.b().demuxer()->firstSyncComplete());
  EXPECT_FALSE(link.a().out()->firstSyncWritten());
}

// What a capture decoder reads: the mark's frame and its payload, and a
// payload of another size refused.
TEST(FirstSync, TheMarkReadsBackFromTheBytesAndAMalformedOneIsRefused) {
  LoopbackPair link;
  link.a().mount(Kiv::make<Counter>("x"));
  link.a().out()->service();
  std::vector<unsigned char> const bytes = link.a().out()->takeClosed();
  std::vector<Frame> const frames = readFrames(bytes);
  ASSERT_FALSE(frames.empty());
  ASSERT_TRUE(isFirstSyncMark(frames.back().header)) << "the last record of the first sync";
  FirstSyncMark const m = readFirstSyncMark(frames.back().payload);
  EXPECT_EQ(m.roots, 1u);
  EXPECT_EQ(m.recordsBefore, frames.size() - 1);
  for (std::size_t size : {0u, 11u, 13u}) {
    EXPECT_THROW(readFirstSyncMark(std::vector<unsigned char>(size)), Kiv::StreamException) << size;
  }

  // A mark of the wrong size through the record loop: that record is
  // refused, the connection goes on.
  Ptr<Out> const o = Kiv::make<Out>();
  o->nextHeaderIs({kOrphanEntityId, kFirstSyncAttrId, false, 4, 0, false});
  o << Kiv::Connection::Out::kBeginPayload << 7u << Kiv::Connection::Out::kEndPayload;
  std::vector<unsigned char> bad = o->takeClosed();
  EXPECT_THROW(link.b().receive(bad.data(), bad.size()), Kiv::StreamException);
  EXPECT_FALSE(link.b().demuxer()->firstSyncComplete());
  EXPECT_FALSE(link.b().demuxer()->broken());
  link.b().receive(bytes.data(), bytes.size());
  EXPECT_TRUE(link.b().demuxer()->firstSyncComplete());
}

}  // namespace
