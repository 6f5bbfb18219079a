// Records on the wire: frames written by the log read back by the frame
// reader and by the record loop, every way a frame can be cut or damaged,
// rollback, sections, and string pieces.

#include <Kiv/AttrLogTransport.h>
#include <Kiv/Exception.h>
#include <Kiv/NboAttrLog.h>
#include <Kiv/StreamAdapter.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Kiv::Ptr;
using Kiv::String8;
using Kiv::Connection::Out;
using namespace Kiv::NboAttrLog;

Kiv::Ptr<Kiv::NboAttrLog::Out> newLog() { return Kiv::make<Kiv::NboAttrLog::Out>(); }

// Writes one record: header, token 1, `payload` (raw bytes), token 3.
void record(Ptr<Kiv::NboAttrLog::Out> const& out, MsgHeader const& h, Bytes const& payload) {
  out->nextHeaderIs(h);
  out << Out::kBeginPayload;
  out->putBytes(payload.data(), payload.size());
  out << Out::kEndPayload;
}

Bytes closed(Ptr<Kiv::NboAttrLog::Out> const& out) {
  auto c = out->closedBytes();
  return Bytes(c.begin(), c.end());
}

TEST(Frames, HeaderFieldsAndPayloadRoundTripInTheDocumentedLayout) {
  auto out = newLog();
  MsgHeader const h{Kiv::EntityId(0x0102030405060708ull), -264, false, 3, 151, true};
  record(out, h, {0xaa, 0xbb, 0xcc});
  Bytes const expected = {0,    0,    0,    27,                // frame length: 24 + 3
                          1,    2,    3,    4,    5, 6, 7, 8,  // entity id
                          0xff, 0xff, 0xfe, 0xf8,              // -264
                          0,                                   // sizeVaries
                          0,    0,    0,    3,                 // fixedSize
                          0,    0,    0,    151,               // childCode
                          1,                                   // lastFlag
                          1,    0xaa, 0xbb, 0xcc, 3};          // token 1, payload, token 3
  EXPECT_EQ(closed(out), expected);
  auto frames = readFrames(out->closedBytes());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].header.entityId, h.entityId);
  EXPECT_EQ(frames[0].header.attrId, -264);
  EXPECT_FALSE(frames[0].header.sizeVaries);
  EXPECT_EQ(frames[0].header.fixedSize, 3u);
  EXPECT_EQ(frames[0].header.childCode, 151u);
  EXPECT_TRUE(frames[0].header.lastFlag);
  EXPECT_EQ(frames[0].payload, (Bytes{0xaa, 0xbb, 0xcc}));
  EXPECT_EQ(out->records(), 1u);
  EXPECT_EQ(out->recordBytes(), expected.size());
}

// The header block and the inline writers give the same big-endian bytes
// whether the buffer has room or must grow inside the record.
TEST(Frames, ARecordHasTheSameBytesWhateverRoomTheBufferHas) {
  MsgHeader const h{Kiv::EntityId(0x1122334455667788ull), 261, true, 0, 0, false};
  auto writeFields = [](Ptr<Kiv::NboAttrLog::Out> const& out) {
    out << static_cast<unsigned short>(0xa1b2) << 0xc1d2e3f4u << 1.0f << Kiv::EntityId(0x0102030405060708ull)
        << Out::kEndPayload;
  };
  auto reference = newLog();
  reference->nextHeaderIs(h);
  reference << Out::kBeginPayload;
  writeFields(reference);
  Bytes const expected = closed(reference);
  Bytes const payload = {0xa1, 0xb2, 0xc1, 0xd2, 0xe3, 0xf4, 0x3f, 0x80, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(readFrames(reference->closedBytes()).at(0).payload, payload);
  for (std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{27}, std::size_t{4096}}) {
    SCOPED_TRACE(capacity);
    auto out = Kiv::make<Kiv::NboAttrLog::Out>(capacity);
    out << static_cast<unsigned char>(9);  // not at the buffer's start
    out->nextHeaderIs(h);
    out << Out::kBeginPayload;
    EXPECT_TRUE(out->recordOpen());
    writeFields(out);
    Bytes const bytes = closed(out);
    ASSERT_EQ(bytes.size(), expected.size() + 1);
    EXPECT_EQ(Bytes(bytes.begin() + 1, bytes.end()), expected);
  }
}

// Every proper prefix of a valid frame is "not yet a frame": never an
// error, never a read past what is there.
TEST(Frames, EveryTruncationWaitsForMoreBytes) {
  auto out = newLog();
  record(out, {Kiv::EntityId(5), 261, true, 0, 0, false}, {1, 2, 3, 4, 5});
  Bytes const whole = closed(out);
  for (std::size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    Bytes const cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    FrameInfo info;
    EXPECT_FALSE(parseFrame(cut, info));
    if (n > 0) {
      EXPECT_THROW(readFrames(cut), Kiv::StreamException) << "trailing partial frame";
    }
  }
  FrameInfo info;
  EXPECT_TRUE(parseFrame(whole, info));
  EXPECT_EQ(info.payloadSize, 5u);
}

TEST(Frames, DamagedFramesAreRefused) {
  auto out = newLog();
  record(out, {Kiv::EntityId(5), 6, false, 1, 0, false}, {1});
  Bytes const good = closed(out);
  struct Case {
    char const* what;
    std::function<void(Bytes&)> damage;
  } const cases[] = {
      {"length below the header", [](Bytes& b) { b[3] = 23; }},
      {"length above the limit", [](Bytes& b) { b[0] = 0x7f; }},
      {"token 1 wrong", [](Bytes& b) { b[26] = 2; }},
      {"token 3 wrong", [](Bytes& b) { b.back() = 4; }},
      {"sizeVaries not a bool", [](Bytes& b) { b[16] = 2; }},
      {"lastFlag not a bool", [](Bytes& b) { b[25] = 7; }},
      {"fixedSize differs from the payload", [](Bytes& b) { b[20] = 2; }},
      {"frame length names more than the payload and tokens",
       [](Bytes& b) {
         b[3] = 26;  // one byte more: token 3 is now read where the payload ends
         b.push_back(9);
       }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    c.damage(bad);
    FrameInfo info;
    EXPECT_THROW(parseFrame(bad, info), Kiv::StreamException);
  }
}

TEST(Frames, ReopeningARecordRollsTheOpenOneBackAndOnlyClosedRecordsAreDelivered) {
  auto out = newLog();
  record(out, {Kiv::EntityId(5), 6, false, 1, 0, false}, {1});
  std::size_t const one = out->closedBytes().size();
  out->nextHeaderIs({Kiv::EntityId(5), 265, true, 0, 0, false});
  out << Out::kBeginPayload << 7u;
  EXPECT_TRUE(out->recordOpen());
  EXPECT_EQ(out->closedBytes().size(), one) << "the open record is not deliverable";
  // Written again from its header: the half-written one disappears.
  out->nextHeaderIs({Kiv::EntityId(5), 265, true, 0, 0, false});
  out << Out::kBeginPayload << 8u << Out::kEndPayload;
  EXPECT_EQ(out->rollbacks(), 1u);
  auto frames = readFrames(out->closedBytes());
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].payload, (Bytes{0, 0, 0, 8}));
  out->nextHeaderIs({Kiv::EntityId(5), 6, false, 1, 0, false});
  out->rollback();
  EXPECT_FALSE(out->recordOpen());
  EXPECT_EQ(readFrames(out->closedBytes()).size(), 2u);
}

TEST(Frames, MisplacedTokensAreMisuseAndLeaveNoHalfRecord) {
  auto out = newLog();
  out->nextHeaderIs({Kiv::EntityId(5), 6, false, 1, 0, false});
  EXPECT_THROW(out << Out::kEndPayload, Kiv::InternalException) << "token 3 before token 1";
  EXPECT_FALSE(out->recordOpen());
  out->nextHeaderIs({Kiv::EntityId(5), 6, false, 1, 0, false});
  out << true;
  EXPECT_THROW(out << Out::kBeginPayload, Kiv::InternalException) << "token 1 after payload bytes";
  EXPECT_TRUE(out->closedBytes().empty());
  EXPECT_TRUE(out->bytes().empty());
}

TEST(Frames, PayloadSectionsCarryTheirLengths) {
  auto out = newLog();
  out->nextHeaderIs({kOrphanEntityId, kOrphanAttrId, true, 0, 0, false});
  out << Out::kBeginPayload;
  out->currentPayloadSectionIs(kTypesSection);
  out << Kiv::TypeId(0x11223344);
  out->currentPayloadSectionIs(kArgumentsSection);
  out->currentPayloadSectionIs(kIdentitySection);
  out << Kiv::EntityId(5);
  out << Out::kEndPayload;
  auto frames = readFrames(out->closedBytes());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload, (Bytes{1, 0, 0, 0, 4, 0x11, 0x22, 0x33, 0x44,  //
                                      3, 0, 0, 0, 0,                          //
                                      4, 0, 0, 0, 8, 0,    0,    0,    0,    0, 0, 0, 5}));
}

// --- string pieces -------------------------------------------------------------------

// Writes `text` as records of at most `chunk` characters each, the way a
// string attribute travels, and returns the pieces' payloads.
std::vector<Bytes> piecesOf(String8 const& text, std::size_t maxMessage) {
  auto out = newLog();
  out->maxMessageSizeIs(maxMessage);
  String8::IteratorConst it = text.begin();
  do {
    out->nextHeaderIs({Kiv::EntityId(5), 260, true, 0, 0, false});
    out << Out::kBeginPayload;
    out << it;
    out << Out::kEndPayload;
  } while (!it.atEnd());
  std::vector<Bytes> payloads;
  for (auto& f : readFrames(out->closedBytes())) payloads.push_back(f.payload);
  return payloads;
}

// Reads the pieces into one iterator the way a receiver does: one piece
// per record, limited to the record's payload.
String8::Iterator join(std::vector<Bytes> const& pieces) {
  String8::Iterator it;
  for (Bytes const& p : pieces) {
    auto in = Kiv::make<Kiv::NboAttrLog::In>(p);
    if (!p.empty()) in >> it;
    EXPECT_TRUE(in->atEnd());
  }
  return it;
}

TEST(Pieces, ALongStringTravelsInPiecesNoLargerThanTheMessageSize) {
  String8 const text(std::string(100, 'x') + "end");
  auto pieces = piecesOf(text, 40);
  ASSERT_EQ(pieces.size(), 4u);  // 31 characters a piece
  for (Bytes const& p : pieces) EXPECT_LE(p.size(), 40u);
  EXPECT_EQ(pieces[0][0], 1) << "first piece";
  EXPECT_EQ(pieces[1][0], 2) << "later piece";
  // Partway the value is pending; after the last piece it is complete.
  auto partial = join({pieces[0], pieces[1]});
  EXPECT_EQ(partial.pending(), 103u - 62u);
  EXPECT_EQ(partial.string(), String8(std::string(62, 'x')));
  auto whole = join(pieces);
  EXPECT_EQ(whole.pending(), 0u);
  EXPECT_EQ(whole.string(), text);
}

TEST(Pieces, TheEmptyStringIsAnEmptyPayloadAndAOnePieceValueCompletesAtOnce) {
  auto empty = piecesOf(String8(), 40);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(empty[0].empty());
  auto it = join(empty);
  EXPECT_EQ(it.pending(), 0u);
  EXPECT_TRUE(it.string().empty());
  auto one = join(piecesOf(String8("abc"), 40));
  EXPECT_EQ(one.pending(), 0u);
  EXPECT_EQ(one.string(), String8("abc"));
}

TEST(Pieces, AFirstPieceStartsAFreshValue) {
  auto a = piecesOf(String8(std::string(50, 'a')), 20);
  auto b = piecesOf(String8("bb"), 20);
  auto it = join({a[0], b[0]});  // the peer restarted with another value
  EXPECT_EQ(it.pending(), 0u);
  EXPECT_EQ(it.string(), String8("bb"));
}

TEST(Pieces, MalformedPiecesAreRefusedAndLeaveTheValueAsItWas) {
  auto pieces = piecesOf(String8(std::string(30, 'q')), 20);
  ASSERT_EQ(pieces.size(), 3u);
  struct Case {
    char const* what;
    Bytes piece;
    bool afterFirst;  // read after the first genuine piece
  } const cases[] = {
      {"a later piece with nothing pending", pieces[1], false},
      {"a later piece that skips bytes", pieces[2], true},
      {"an unknown kind", {9, 0, 0, 0, 1, 0, 0, 0, 1, 'x'}, false},
      {"bytes beyond the record", {1, 0, 0, 0, 5, 0, 0, 0, 5, 'a', 'b'}, false},
      {"more bytes than the total", {1, 0, 0, 0, 1, 0, 0, 0, 2, 'a', 'b'}, false},
      {"a total above the cap", {1, 0x7f, 0xff, 0xff, 0xff, 0, 0, 0, 1, 'a'}, false},
      {"an empty first piece", {1, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"a short piece header", {1, 0, 0}, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    String8::Iterator it = c.afterFirst ? join({pieces[0]}) : String8::Iterator();
    String8 const before = it.string();
    std::size_t const pending = it.pending();
    auto in = Kiv::make<Kiv::NboAttrLog::In>(c.piece);
    EXPECT_THROW(in >> it, Kiv::StreamException);
    EXPECT_EQ(in->position(), 0u);
    EXPECT_EQ(it.string(), before);
    EXPECT_EQ(it.pending(), pending);
  }
}

TEST(Pieces, TheCapOnADeclaredTotalIsSettable) {
  auto pieces = piecesOf(String8(std::string(10, 'z')), 100);
  auto in = Kiv::make<Kiv::NboAttrLog::In>(pieces[0]);
  in->maxStringSizeIs(9);
  String8::Iterator it;
  EXPECT_THROW(in >> it, Kiv::StreamException);
  in->maxStringSizeIs(10);
  in >> it;
  EXPECT_EQ(it.string(), String8(std::string(10, 'z')));
}

TEST(Pieces, OneRecordAlwaysFitsAnEmptyLog) {
  auto out = newLog();
  EXPECT_EQ(out->maxMessageSize(), Kiv::NboAttrLog::Out::kDefaultMaxMessageSize);
  out->capacityIs(1500);  // smaller than the setting: a piece still fits
  EXPECT_EQ(out->maxMessageSize(), 1500 - kFrameOverhead);
  EXPECT_LE(out->maxMessageSize(), out->bytesFree());
  out->capacityIs(0);
  EXPECT_EQ(out->maxMessageSize(), Kiv::NboAttrLog::Out::kMinMessageSize);
}

TEST(MsgChannel, DeserializingAnchorsNestAndRestore) {
  using Anchor = Kiv::MsgChannel::DeserializingEidAnchor;
  auto parent = Kiv::make<Kiv::Entity>(Kiv::Name("p"));
  EXPECT_FALSE(Anchor::currentEntityId().isAssigned());
  {
    Anchor outer(Kiv::EntityId(5), parent.ptr());
    {
      Anchor inner(Kiv::EntityId(7), nullptr);
      EXPECT_EQ(Anchor::currentEntityId(), Kiv::EntityId(7));
      EXPECT_EQ(Anchor::currentParent(), nullptr);
    }
    EXPECT_EQ(Anchor::currentEntityId(), Kiv::EntityId(5));
    EXPECT_EQ(Anchor::currentParent(), parent.ptr());
  }
  EXPECT_EQ(Anchor::currentEntityId(), Kiv::EntityId());
  auto entry = Kiv::make<Kiv::MsgChannel::Constrainer::KivEntry>();
  entry->modeIs(1);
  entry->modeIs(3);
  EXPECT_EQ(entry->mode(), 3u);
  EXPECT_EQ(entry->modeChanges(), 2u);
}

// --- the read limit and the input's positions ------------------------------------------

TEST(InputLimits, ASizeAnchorEndsTheInputForItsScopeOnly) {
  auto in = Kiv::make<Kiv::NboAttrLog::In>(Bytes{0, 0, 0, 1, 0, 0, 0, 2});
  {
    Kiv::ConnectionInSizeAnchor limit(in, 4);
    EXPECT_EQ(in->nextU32(), 1u);
    EXPECT_THROW(in->nextU8(), Kiv::StreamException);
    {
      Kiv::ConnectionInSizeAnchor wider(in, 100);  // never widens
      EXPECT_TRUE(in->atEnd());
    }
  }
  EXPECT_EQ(in->nextU32(), 2u);
  in->positionIs(2);
  in->nextBytes(2u);
  EXPECT_EQ(in->position(), 4u);
  EXPECT_THROW(in->positionIs(9), Kiv::StreamException);
  EXPECT_THROW(in->require(5), Kiv::StreamException);
}

}  // namespace
