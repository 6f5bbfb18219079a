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

// A piece may be written when the bound is free, or the whole capacity
// when that is smaller (a small log makes progress once drained).
TEST(AdapterCore, APieceIsWrittenWhenItsRoomOrTheWholeLogIsFree) {
  auto out = Kiv::make<Out>(4096);
  writeBytes(out, 3000);
  std::size_t const free = out->bytesFree();
  struct Case {
    char const* what;
    std::size_t bound;
    bool expected;
  };
  Case const cases[] = {
      {"the bound is free", free, true},
      {"one byte short", free + 1, false},
      {"a bound above the capacity needs the whole log", 100000, false},
  };
  for (Case const& c : cases) EXPECT_EQ(Kiv::NboAttrLog::pieceRoom(*out, c.bound), c.expected) << c.what;
  auto empty = Kiv::make<Out>(4096);
  EXPECT_TRUE(Kiv::NboAttrLog::pieceRoom(*empty, 100000)) << "a drained log takes a piece of any bound";
}

}  // namespace
