// The byte level of the attribute log: every primitive writer read back by
// its reader in network byte order, every reader's refusal of a short input,
// and the encodings of the platform value types this module carries.

#include <Hardware/Mdio/PortAddr.h>
#include <Hardware/SmbusDeviceId.h>
#include <Inventory/Requirement.h>
#include <Inventory/SlotId.h>
#include <Kiv/Exception.h>
#include <Kiv/NboAttrLog.h>
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Kiv::Connection::Out;

class BytesTest : public ::testing::Test {
 protected:
  // Takes what was written so far as the input of a new inbound log.
  Kiv::Ptr<Kiv::NboAttrLog::In> written() { return Kiv::make<Kiv::NboAttrLog::In>(out_->take()); }
  Bytes bytes() const { return Bytes(out_->bytes().begin(), out_->bytes().end()); }

  Kiv::Ptr<Kiv::NboAttrLog::Out> out_ = Kiv::make<Kiv::NboAttrLog::Out>();
};

TEST_F(BytesTest, FixedSizePrimitivesAreBigEndianAndReadBack) {
  out_ << true << false;
  out_ << static_cast<unsigned char>(0) << static_cast<unsigned char>(0xff);
  out_ << INT32_MIN << -1 << 0x01020304;
  out_ << 0xfeedfaceu;
  out_ << Kiv::EntityId(0x0102030405060708ull);
  Bytes const expected[] = {
      {1, 0},                    // bools
      {0x00, 0xff},              // unsigned chars
      {0x80, 0, 0, 0},           // INT32_MIN
      {0xff, 0xff, 0xff, 0xff},  // -1
      {1, 2, 3, 4},              // 0x01020304
      {0xfe, 0xed, 0xfa, 0xce},  // unsigned
      {1, 2, 3, 4, 5, 6, 7, 8},  // entity id
  };
  Bytes all;
  for (Bytes const& b : expected) all.insert(all.end(), b.begin(), b.end());
  EXPECT_EQ(bytes(), all);
  auto in = written();
  EXPECT_TRUE(in->nextbool());
  EXPECT_FALSE(in->nextbool());
  EXPECT_EQ(in->nextU8(), 0x00);
  EXPECT_EQ(in->nextU8(), 0xff);
  EXPECT_EQ(in->nextint(), INT32_MIN);
  EXPECT_EQ(in->nextint(), -1);
  EXPECT_EQ(in->nextU32(), 0x01020304u);
  EXPECT_EQ(in->nextU32(), 0xfeedfaceu);
  EXPECT_EQ(Kiv::EntityId(in->nextU64()), Kiv::EntityId(0x0102030405060708ull));
  EXPECT_TRUE(in->atEnd());
}

TEST_F(BytesTest, ABoolByteOtherThanZeroOrOneIsRefusedWhereItStands) {
  for (unsigned char bad : {2, 0x80, 0xc7, 0xff}) {
    SCOPED_TRACE(unsigned{bad});
    auto in = Kiv::make<Kiv::NboAttrLog::In>(Bytes{1, bad, 0});
    EXPECT_TRUE(in->nextbool());
    EXPECT_THROW(in->nextbool(), Kiv::StreamException);
    EXPECT_EQ(in->position(), 1u) << "the refused byte is not consumed";
    EXPECT_EQ(in->nextU8(), bad);
    EXPECT_FALSE(in->nextbool());
  }
}

TEST_F(BytesTest, FloatsTravelAsTheirExactBits) {
  std::uint32_t const patterns[] = {
      0x3fc00000u,  // 1.5
      0x80000000u,  // -0.0
      0x7fc00001u,  // quiet NaN with a payload
      0xff800000u,  // -infinity
      0x00000001u,  // smallest subnormal
  };
  for (std::uint32_t bits : patterns) out_ << std::bit_cast<float>(bits);
  Bytes const b = bytes();
  ASSERT_EQ(b.size(), 4 * std::size(patterns));
  EXPECT_EQ((Bytes{b[4], b[5], b[6], b[7]}), (Bytes{0x80, 0, 0, 0}));
  auto in = written();
  for (std::uint32_t bits : patterns) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(in->nextfloat()), bits);
  }
}

TEST_F(BytesTest, StringsAreLengthPrefixed) {
  Kiv::String8 const withNul("a\0b", 3);
  out_ << Kiv::String8() << Kiv::String8("xyz") << withNul;
  EXPECT_EQ(bytes(), (Bytes{0, 0, 0, 0, 0, 0, 0, 3, 'x', 'y', 'z', 0, 0, 0, 3, 'a', 0, 'b'}));
  auto in = written();
  EXPECT_EQ(in->nextString(), Kiv::String8());
  EXPECT_EQ(in->nextString(), Kiv::String8("xyz"));
  EXPECT_EQ(in->nextString(), withNul);
  EXPECT_TRUE(in->atEnd());
}

TEST_F(BytesTest, ChunkedStringsRejoinFromTheirPieces) {
  Kiv::String8 const text("abcdefgh");
  // Through the log itself and through its connection base.
  Kiv::Ptr<Out> const base = out_;
  for (bool viaBase : {false, true}) {
    SCOPED_TRACE(viaBase);
    out_->maxChunkSizeIs(3);
    Kiv::String8::IteratorConst it = text.begin();
    int chunks = 0;
    while (!it.atEnd()) {
      if (viaBase) {
        base << it;
      } else {
        out_ << it;
      }
      ++chunks;
    }
    EXPECT_EQ(chunks, 3);
    // A first piece carries the total, a later one its offset.
    EXPECT_EQ(bytes(), (Bytes{1, 0, 0, 0, 8, 0, 0, 0, 3, 'a', 'b', 'c',  //
                              2, 0, 0, 0, 3, 0, 0, 0, 3, 'd', 'e', 'f',  //
                              2, 0, 0, 0, 6, 0, 0, 0, 2, 'g', 'h'}));
    auto in = written();
    Kiv::String8::Iterator joined;
    while (!in->atEnd()) in >> joined;
    EXPECT_EQ(joined.pending(), 0u);
    EXPECT_EQ(joined.string(), text);
  }
}

TEST_F(BytesTest, ChunkIsLimitedByTheRoomLeftInTheBuffer) {
  out_->bufferSizeIs(16);  // 9 bytes of piece header and the closing token leave room for 6 characters
  Kiv::String8 const text("abcdefghij");
  Kiv::String8::IteratorConst it = text.begin();
  out_ << it;
  EXPECT_EQ(it.offset(), 6u);
  out_ << it;  // buffer full: still at least one character, so a sender always advances
  EXPECT_EQ(it.offset(), 7u);
}

TEST_F(BytesTest, TransactionTokensAreOneByteEach) {
  out_ << Out::kBeginPayload << Out::kBeginTransaction << Out::kEndPayload << Out::kEndTransaction;
  EXPECT_EQ(bytes(), (Bytes{1, 2, 3, 4}));
  auto in = written();
  EXPECT_EQ(in->nextToken(), Out::kBeginPayload);
  EXPECT_EQ(in->nextToken(), Out::kBeginTransaction);
  EXPECT_EQ(in->nextToken(), Out::kEndPayload);
  EXPECT_EQ(in->nextToken(), Out::kEndTransaction);
}

// Every reader, given too few bytes, raises StreamException and leaves the
// read position where it was, so the input is still readable from there.
TEST_F(BytesTest, EveryReaderRefusesAShortInputAndKeepsItsPosition) {
  struct {
    char const* reader;
    Bytes rest;  // what follows one byte already read
    std::function<void(Kiv::NboAttrLog::In&)> read;
  } const cases[] = {
      {"nextbool", {}, [](auto& in) { in.nextbool(); }},
      {"nextU8", {}, [](auto& in) { in.nextU8(); }},
      {"nextU16", {1}, [](auto& in) { in.nextU16(); }},
      {"nextU32", {1, 2, 3}, [](auto& in) { in.nextU32(); }},
      {"nextint", {1, 2, 3}, [](auto& in) { in.nextint(); }},
      {"nextU64", {1, 2, 3, 4, 5, 6, 7}, [](auto& in) { in.nextU64(); }},
      {"nextfloat", {1, 2, 3}, [](auto& in) { in.nextfloat(); }},
      {"nextString, short length", {0, 0, 0}, [](auto& in) { in.nextString(); }},
      {"nextString, short body", {0, 0, 0, 5, 'a', 'b', 'c', 'd'}, [](auto& in) { in.nextString(); }},
      {"nextString, huge length", {0xff, 0xff, 0xff, 0xff, 'a'}, [](auto& in) { in.nextString(); }},
      {"nextToken", {}, [](auto& in) { in.nextToken(); }},
      {"nextBytes",
       {1, 2, 3},
       [](auto& in) {
         unsigned char sink[4];
         in.nextBytes(sink, sizeof sink);
       }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.reader);
    Bytes input{0xaa};
    input.insert(input.end(), c.rest.begin(), c.rest.end());
    auto in = Kiv::make<Kiv::NboAttrLog::In>(input);
    ASSERT_EQ(in->nextU8(), 0xaa);
    try {
      c.read(*in);
      ADD_FAILURE() << "no exception";
    } catch (Kiv::StreamException const& e) {
      EXPECT_TRUE(e.ids().test(Kiv::StreamException::kId));
    }
    EXPECT_EQ(in->position(), 1u);
    Bytes rest(in->remaining());
    if (!rest.empty()) in->nextBytes(rest.data(), rest.size());
    EXPECT_EQ(rest, c.rest);
  }
}

// Reads of nothing succeed anywhere, the end of an empty input included,
// and touch no buffer (both may be null there).
TEST_F(BytesTest, EmptyReadsSucceedEvenOnAnEmptyInput) {
  auto in = Kiv::make<Kiv::NboAttrLog::In>(Bytes{});
  in->nextBytes(nullptr, 0);
  EXPECT_EQ(in->position(), 0u);
  in->dataIs(Bytes{0, 0, 0, 0});
  EXPECT_EQ(in->nextString(), Kiv::String8());
  in->nextBytes(nullptr, 0);
  EXPECT_TRUE(in->atEnd());
}

TEST_F(BytesTest, HardwareValuesAndSlotIdEncodeAndDecode) {
  out_ << Hardware::SmbusDeviceId(0xab) << Hardware::Mdio::PortAddr(0x1f) << Inventory::SlotId(1024)
       << Inventory::SlotId(1);
  EXPECT_EQ(bytes(), (Bytes{0xab, 0x1f, 0, 0, 4, 0, 0, 0, 0, 1}));
  auto in = written();
  EXPECT_EQ(Hardware::SmbusDeviceId(in.ptr(), Kiv::StreamBogon{}), Hardware::SmbusDeviceId(0xab));
  EXPECT_EQ(Hardware::Mdio::PortAddr(in.ptr(), Kiv::StreamBogon{}), Hardware::Mdio::PortAddr(0x1f));
  EXPECT_EQ(Inventory::SlotId(in->nextU32()), Inventory::SlotId(1024));
  EXPECT_EQ(Inventory::SlotId(in->nextU32()), Inventory::SlotId());  // the default is the smallest
  EXPECT_TRUE(in->atEnd());
}

TEST(RequirementTest, KnownNumbersConvertAndOthersRaiseTheRangeException) {
  EXPECT_EQ(Inventory::RequirementInstance(0), Inventory::requirementUnknown);
  EXPECT_EQ(Inventory::RequirementInstance(1), Inventory::required);
  EXPECT_EQ(Inventory::RequirementInstance(2), Inventory::optional);
  EXPECT_EQ(Inventory::RequirementInstance(3), Inventory::notRequired);
  for (unsigned int n : {4u, UINT_MAX}) {
    try {
      Inventory::RequirementInstance(n);
      ADD_FAILURE() << n << " accepted";
    } catch (Kiv::RangeException const& e) {
      EXPECT_EQ(e.message().view(), "Requirement");
    }
  }
}

}  // namespace
