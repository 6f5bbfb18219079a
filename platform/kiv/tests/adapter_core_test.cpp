// The adapter core every attribute-log adapter shares (<Kiv/AttrLogAdapterCore.h>):
// the record writer's rollback and retry, and the one piece-room rule.
#include <Kiv/AttrLogAdapterCore.h>
#include <Kiv/Exception.h>
#include <Kiv/NboAttrLog.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>

namespace {

using Kiv::NboAttrLog::MsgHeader;
using Kiv::NboAttrLog::Out;

MsgHeader header() {
  MsgHeader h;
  h.entityId = Kiv::EntityId(3);
  h.attrId = 261;
  return h;
}

// Writes one record of `n` payload bytes.
void writeBytes(Kiv::Ptr<Out> const& out, std::size_t n) {
  Kiv::NboAttrLog::writeRecord(out, header(), [n](Kiv::Ptr<Out> const& o) {
    for (std::size_t i = 0; i < n; ++i) o << static_cast<unsigned char>(i);
  });
}

TEST(AdapterCore, ARecordTheLogRolledBackIsWrittenAgainAndAnyOtherFailureLeavesNothing) {
  auto out = Kiv::make<Out>(4096);
  std::size_t const freeBefore = out->bytesFree();
  int calls = 0;
  Kiv::NboAttrLog::writeRecord(out, header(), [&](Kiv::Ptr<Out> const& o) {
    o << 1u;
    if (++calls < 3) Kiv::throwAttrLogRecordException(Kiv::String8("rolled back"));
  });
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(out->records(), 1u) << "one whole record, not three partial ones";

  std::size_t const freeAfterOne = out->bytesFree();
  EXPECT_LT(freeAfterOne, freeBefore);
  EXPECT_THROW(Kiv::NboAttrLog::writeRecord(out, header(),
                                            [](Kiv::Ptr<Out> const& o) {
                                              o << 2u;
                                              throw std::runtime_error("payload failed");
                                            }),
               std::runtime_error);
  EXPECT_EQ(out->records(), 1u);
  EXPECT_EQ(out->bytesFree(), freeAfterOne) << "the failed record is rolled back whole";

  calls = 0;
  EXPECT_THROW(Kiv::NboAttrLog::writeRecord(out, header(),
                                            [&](Kiv::Ptr<Out> const&) {
                                              ++calls;
                                              Kiv::throwAttrLogRecordException(Kiv::String8("always"));
                                            }),
               Kiv::AttrLogRecordException);
  EXPECT_EQ(calls, 1 + Kiv::NboAttrLog::kRecordRetries);
  EXPECT_EQ(out->bytesFree(), freeAfterOne);
}

// A piece may be written when a full piece fits (the bound, or half the
// capacity when that is smaller), or when the rest of the value fits whole.
TEST(AdapterCore, APieceIsWrittenWhenAFullPieceOrTheRestFits) {
  constexpr std::size_t kOverhead = Kiv::NboAttrLog::kFrameOverhead + Kiv::NboAttrLog::kPieceOverhead;
  auto out = Kiv::make<Out>(4096);
  writeBytes(out, 3000);
  std::size_t const free = out->bytesFree();
  ASSERT_LT(free, 4096u / 2) << "the log is more than half full";
  struct Case {
    char const* what;
    std::size_t bound;
    std::size_t remaining;
    bool expected;
  };
  Case const cases[] = {
      {"a full piece fits", free, 100000, true},
      {"neither a full piece nor the rest fits", free + 1, free - kOverhead + 1, false},
      {"the rest fits whole", free + 1, free - kOverhead, true},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(Kiv::NboAttrLog::pieceRoom(*out, c.bound, c.remaining), c.expected) << c.what;
  }
  // Half the capacity free is a full piece, whatever the bound: a small log
  // that always holds other records still takes strings.
  auto roomy = Kiv::make<Out>(4096);
  writeBytes(roomy, 1000);
  ASSERT_GE(roomy->bytesFree(), 4096u / 2);
  EXPECT_TRUE(Kiv::NboAttrLog::pieceRoom(*roomy, 100000, 100000));
}

}  // namespace
