// The connection's counters as its users read them (statsOf, statRows):
// they agree with the bytes and records that really moved, count bad
// frames, and the first sync is marked once.

#include <Kiv/AttrLogStats.h>
#include <Kiv/AttrLogTransport.h>
#include <Kiv/Exception.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Counter.h"

namespace {

using counter::Counter;
using Kiv::Ptr;
using namespace Kiv::NboAttrLog;

std::map<std::string, double> byName(std::vector<StatRow> const& rows) {
  std::map<std::string, double> m;
  for (auto const& r : rows) m[r.name] = r.value;
  return m;
}

TEST(Stats, CountersAgreeWithWhatMovedOnBothSides) {
  LoopbackPair link;
  Ptr<Counter> x = Kiv::make<Counter>("x");
  link.a().mount(x);
  EXPECT_EQ(statsOf(link.a()).owed, 1u) << "the mount owes every attribute until serviced";
  EXPECT_FALSE(statsOf(link.a()).firstSync);
  link.pump();
  // The first-sync mark went: the sender marks it once sent, the receiver
  // once decoded.
  auto const first = link.a().firstSync();
  ASSERT_TRUE(first);
  EXPECT_TRUE(link.b().firstSync());
  x->valueIs(7);
  link.pump();

  ConnectionStats const a = statsOf(link.a());
  ConnectionStats const b = statsOf(link.b());
  EXPECT_EQ(a.peer, Kiv::String8("b"));
  EXPECT_GE(a.recordsSent, 2u);
  EXPECT_EQ(a.recordsSent, b.recordsReceived);
  EXPECT_EQ(a.bytesSent, b.bytesReceived);
  EXPECT_GT(a.bytesSent, 0u);
  EXPECT_EQ(a.owed, 0u);
  EXPECT_EQ(a.unsentBytes, 0u);
  EXPECT_EQ(b.badFrames, 0u);
  link.a().firstSyncIs();
  EXPECT_EQ(link.a().firstSync(), first) << "only the first mark counts";

  auto const rows = byName(statRows(statsOf(link.a())));
  EXPECT_EQ(rows.at("records_sent_total"), static_cast<double>(a.recordsSent));
  EXPECT_EQ(rows.at("sent_bytes_total"), static_cast<double>(a.bytesSent));
  EXPECT_EQ(rows.count("first_sync_seconds"), 1u);
  EXPECT_EQ(byName(statRows(statsOf(LoopbackPair().a()))).count("first_sync_seconds"), 0u)
      << "no row before the first sync";
}

TEST(Stats, AMalformedOrTruncatedFrameIsCountedOnceAsBad) {
  unsigned char const garbage[] = {0, 0, 0, 3, 1, 2, 3};  // a length below the header
  for (bool truncated : {false, true}) {
    SCOPED_TRACE(truncated);
    LoopbackPair link;
    if (truncated) {
      unsigned char const part[] = {0, 0, 0, 40, 1};
      link.b().in()->append(part, sizeof part);
      EXPECT_THROW(link.b().demuxer()->endOfFramesIs(), Kiv::StreamException);
    } else {
      EXPECT_THROW(link.b().receive(garbage, sizeof garbage), Kiv::StreamException);
      EXPECT_EQ(statsOf(link.b()).bytesReceived, sizeof garbage);
    }
    EXPECT_EQ(statsOf(link.b()).badFrames, 1u);
    EXPECT_THROW(link.b().receive(garbage, 1), Kiv::StreamException) << "a broken input stays broken";
    EXPECT_EQ(statsOf(link.b()).badFrames, 1u);
  }
}

}  // namespace

// A write the peer may not make is counted as refused and as an error (a
// record that fails otherwise counts only as an error: flows_test).
TEST(Stats, ARefusedWriteIsCountedAsRefusedAndAsAnError) {
  LoopbackPair link;
  Demuxer& b = *link.b().demuxer();
  Kiv::PtrInterface::NotifieeConst::Kiv_BitSet checked(1u << Kiv::StreamAdapter::kWeakRefBit);
  checked.set(Kiv::StreamAdapter::kCheckPeerWritableBit);
  b.settings().orphanAdapterFlags = checked;
  link.b().out()->readOnlyIs(true);
  link.a().mount(Kiv::make<Counter>("x"));
  EXPECT_THROW(link.deliverAll(link.a()), Kiv::InternalException) << "the orphan is refused";
  auto const rows = byName(statRows(statsOf(link.b())));
  EXPECT_EQ(rows.at("refused_writes_total"), 1.0);
  EXPECT_EQ(rows.at("record_errors_total"), 1.0);
}
