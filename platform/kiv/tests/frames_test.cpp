// Records on the wire: frames written by the log read back by the frame
// reader and by the record loop, every way a frame can be cut or damaged,
// rollback, sections, and string pieces.

#include <Kiv/AttrLogTransport.h>
#include <Kiv/Exception.h>
#include <Kiv/NboAttrLog.h>
#include <Kiv/StreamAdapter.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Kiv::Ptr;
using Kiv::String8;
using Kiv::Connection::Out;
using namespace Kiv::NboAttrLog;

// `Out` alone means `Kiv::Connection::Out` in these tests, which supplies the payload tokens: the
// using-declaration hides the name that the using-directive would bring in. The log's own type is
// therefore written out in full.
Kiv::Ptr<Kiv::NboAttrLog::Out> newLog() { return Kiv::make<Kiv::NboAttrLog::Out>(); }

// Writes one record: header, token 1, `payload` (raw bytes), token 3.
void record(Ptr<Kiv::NboAttrLog::Out> const& out, MsgHeader const& h, Bytes const& payload) {
  // The header opens the record and token 3 closes it; until then its bytes do not count as
  // closed. For a fixed-size header the caller has to pass exactly `fixedSize` bytes, since the
  // reader refuses a frame where the two differ.
  out->nextHeaderIs(h);
  out << Out::kBeginPayload;
  out->putBytes(payload.data(), payload.size());
  out << Out::kEndPayload;
}

Bytes closed(Ptr<Kiv::NboAttrLog::Out> const& out) {
  // Copies the bytes, because `closedBytes` is a view into the log's buffer and a test may go on
  // writing to the log.
  auto c = out->closedBytes();
  return Bytes(c.begin(), c.end());
}

TEST(Frames, HeaderFieldsAndPayloadRoundTripInTheDocumentedLayout) {
  auto out = newLog();
  MsgHeader const h{Kiv::EntityId(0x0102030405060708ull), -264, false, 3, 151, true};
  record(out, h, {0xaa, 0xbb, 0xcc});
  record(out, {h.entityId, 261, true, 0, 0, false}, {7});
  // The first body is 1 flag byte, 9 of entity id, 2 of attribute id, 1 of fixed size and 3 of
  // payload, 16 in all. Zigzag turns -264 into 2 * 264 - 1 = 527, written low seven bits first as
  // 0x8f 0x04. The second body is 1 + 2 + 1 = 4 bytes, because it leaves out both the repeated
  // entity id and a size.
  Bytes const expected = {16,    // length of the body
                          0x0e,  // lastFlag, entity id, childCode 151
                          0x88, 0x8e, 0x98, 0xa8, 0xc0, 0xe0, 0x80, 0x81, 0x01,  // entity id
                          0x8f, 0x04,                                            // -264 zigzagged: 527
                          3,                                                     // fixedSize
                          0xaa, 0xbb, 0xcc,                                      // payload
                          4,                                                     // the next record:
                          0x01,        // sizeVaries, the same entity
                          0x8a, 0x04,  // 261 zigzagged: 522
                          7};
  EXPECT_EQ(closed(out), expected);
  auto frames = readFrames(out->closedBytes());
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].header.entityId, h.entityId);
  EXPECT_EQ(frames[0].header.attrId, -264);
  EXPECT_FALSE(frames[0].header.sizeVaries);
  EXPECT_EQ(frames[0].header.fixedSize, 3u);
  EXPECT_EQ(frames[0].header.childCode, 151u);
  EXPECT_TRUE(frames[0].header.lastFlag);
  EXPECT_EQ(frames[0].payload, (Bytes{0xaa, 0xbb, 0xcc}));
  EXPECT_EQ(frames[1].header.entityId, h.entityId) << "left out, taken from the frame before";
  EXPECT_EQ(frames[1].payload, (Bytes{7}));
  EXPECT_EQ(out->records(), 2u);
  // The count covers whole frames, lengths included: 17 bytes for the first and 5 for the second,
  // 22 together.
  EXPECT_EQ(out->recordBytes(), expected.size());
}

// Every header the log may be given comes back as it was, each field at
// the edges of its short and long forms.
TEST(Frames, EveryHeaderRoundTrips) {
  using Kiv::EntityId;
  // The attribute ids 63 and -64 zigzag to 126 and 127, the last values that fit one byte, while
  // 64 becomes 128 and needs two. The ids 0x7f and 0x80 sit on the same edge. The child codes 150
  // and 153 lie just outside 151 and 152, which have short forms in the flags.
  MsgHeader const headers[] = {
      {EntityId(1), 0, true, 0, 0, false},
      {EntityId(1), 136, true, 0, 0, false},  // the same entity: left out
      {EntityId(~0ull), std::numeric_limits<Kiv::AttributeId>::min(), false, 0, 0, false},
      {EntityId(~0ull), std::numeric_limits<Kiv::AttributeId>::max(), true, 0, 152, true},
      {EntityId(0), -1, false, 0, 0xffffffffu, false},
      {EntityId(0x7f), 63, false, 0, 1, true},
      {EntityId(0x80), -64, true, 0, 150, false},
      {EntityId(0x80), 64, false, 0, 153, false},
  };
  auto out = newLog();
  // A varying record gets two bytes; a fixed one gets as many as its header states, which is none
  // in this table.
  for (MsgHeader const& h : headers) record(out, h, Bytes(h.sizeVaries ? 2 : h.fixedSize, 0x5a));
  auto frames = readFrames(out->closedBytes());
  ASSERT_EQ(frames.size(), std::size(headers));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    MsgHeader const& h = headers[i];
    MsgHeader const& got = frames[i].header;
    EXPECT_EQ(got.entityId, h.entityId);
    EXPECT_EQ(got.attrId, h.attrId);
    EXPECT_EQ(got.sizeVaries, h.sizeVaries);
    EXPECT_EQ(got.fixedSize, h.fixedSize);
    EXPECT_EQ(got.childCode, h.childCode);
    EXPECT_EQ(got.lastFlag, h.lastFlag);
  }
}

// The length's varint is minimal whatever the body's size: the body is
// moved when the room reserved for the length was too much or too little.
TEST(Frames, PayloadsOfEverySizeClassRoundTrip) {
  auto out = newLog();
  // The length counts the header as well, so its width changes before the payload reaches a power
  // of two. At 110 the body is 110 + 5 = 115 bytes and the length takes one byte; at 125 it is 130
  // and takes two. The sizes 16384 and 2100000 need three and four bytes.
  std::vector<std::size_t> const sizes = {0, 1, 110, 125, 126, 127, 128, 300, 16370, 16384, 20000, 2100000};
  for (std::size_t n : sizes) {
    Bytes payload(n);
    // The pattern depends on the position and on the size, so a body moved by one byte, or mixed
    // up with its neighbour's, doesn't compare equal.
    for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<unsigned char>(i * 7 + n);
    record(out, {Kiv::EntityId(n * 2 + 1), 260, true, 0, 0, false}, payload);
  }
  auto frames = readFrames(out->closedBytes());
  ASSERT_EQ(frames.size(), sizes.size());
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    SCOPED_TRACE(sizes[k]);
    ASSERT_EQ(frames[k].payload.size(), sizes[k]);
    // `FAIL` returns from the test at the first wrong byte. An expectation for each byte could
    // print millions of failures for the largest payload.
    for (std::size_t i = 0; i < sizes[k]; ++i)
      if (frames[k].payload[i] != static_cast<unsigned char>(i * 7 + sizes[k])) FAIL() << "byte " << i;
    EXPECT_EQ(frames[k].header.entityId, Kiv::EntityId(sizes[k] * 2 + 1));
  }
}

TEST(Frames, AHeaderWithSizeVariesAndAFixedSizeIsMisuse) {
  auto out = newLog();
  // Varying size and a fixed size of 4 contradict each other. The header is refused before a byte
  // is written, so the log has no open record to roll back.
  EXPECT_THROW(out->nextHeaderIs({Kiv::EntityId(5), 6, true, 4, 0, false}), Kiv::InternalException);
  EXPECT_FALSE(out->recordOpen());
  EXPECT_TRUE(out->bytes().empty());
}

// Handing bytes on makes the next record state its entity id, so the bytes
// after the hand-over read on their own.
TEST(Frames, TheEntityIdIsStatedAgainAfterTheBytesAreHandedOn) {
  MsgHeader const h{Kiv::EntityId(5), 261, true, 0, 0, false};
  // Each case is one way in which bytes leave the log. The log must forget the last entity id in
  // each of them, as the receiver of the later bytes may not have seen the earlier ones.
  struct Case {
    char const* what;
    std::function<void(Ptr<Kiv::NboAttrLog::Out> const&)> handOn;
  } const cases[] = {
      {"closedBytesDel", [](auto const& out) { out->closedBytesDel(out->closedBytes().size()); }},
      {"takeClosed", [](auto const& out) { out->takeClosed(); }},
      {"take", [](auto const& out) { out->take(); }},
      {"clear", [](auto const& out) { out->clear(); }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = newLog();
    record(out, h, {1});
    c.handOn(out);
    record(out, h, {2});
    record(out, h, {3});
    // Starts empty, as for a reader that joins after the hand-over, and is then shared by both
    // parses. The first frame has to state id 5 and thereby fills the context; the second may
    // leave the id out and still reads as 5.
    FrameContext none;
    FrameInfo first, second;
    ASSERT_TRUE(parseFrame(out->closedBytes(), first, none));
    EXPECT_FALSE(first.entityIdImplied);
    ASSERT_TRUE(parseFrame(out->closedBytes().subspan(first.frameSize), second, none));
    EXPECT_TRUE(second.entityIdImplied);
    EXPECT_EQ(second.header.entityId, h.entityId);
  }
}

// The header block and the inline writers give the same big-endian bytes
// whether the buffer has room or must grow inside the record.
TEST(Frames, ARecordHasTheSameBytesWhateverRoomTheBufferHas) {
  MsgHeader const h{Kiv::EntityId(0x1122334455667788ull), 261, true, 0, 0, false};
  // Writes 2 + 4 + 4 + 8 = 18 payload bytes through the typed writers and closes the record. The
  // float 1.0f shows up as 3f 80 00 00, its IEEE bits in big-endian order.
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
  // The record takes 31 bytes and the byte before it makes 32, so the first three capacities are
  // too small and the buffer has to grow while the log is written. With 4096 there is room from
  // the start. The bytes must not depend on which path was taken.
  for (std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{27}, std::size_t{4096}}) {
    SCOPED_TRACE(capacity);
    auto out = Kiv::make<Kiv::NboAttrLog::Out>(capacity);
    // Puts the record at offset 1, so a position that was taken from the buffer's start instead of
    // the record's would show. The comparison below skips this byte.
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
  // The values make each variable-length field longer than one byte: two for the length, three for
  // the entity id, two for the attribute, two for the fixed size and three for the child code.
  // Cutting at each offset therefore also cuts inside every one of them.
  record(out, {Kiv::EntityId(0x123456), 261, false, 300, 0x4000, false}, Bytes(300, 9));
  Bytes const whole = closed(out);
  for (std::size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    Bytes const cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    FrameInfo info;
    FrameContext context;
    EXPECT_FALSE(parseFrame(cut, info, context));
    // An incomplete frame must leave the context alone. The caller parses the same frame again
    // once more bytes are there, and a context already changed would affect that second attempt.
    EXPECT_FALSE(context.hasLast);
    EXPECT_EQ(frameExtent(cut), 0u);
    // `readFrames` expects a complete run of frames, so a leftover part is an error there, unlike
    // in `parseFrame`. Zero bytes are a valid run with no frames and are left out.
    if (n > 0) {
      EXPECT_THROW(readFrames(cut), Kiv::StreamException) << "trailing partial frame";
    }
  }
  FrameInfo info;
  FrameContext context;
  EXPECT_TRUE(parseFrame(whole, info, context));
  EXPECT_EQ(info.payloadSize, 300u);
  EXPECT_EQ(info.frameSize, whole.size());
  EXPECT_EQ(frameExtent(whole), whole.size());
  EXPECT_EQ(context.lastEntityId, Kiv::EntityId(0x123456));
}

// A frame from its body: the length prepended.
Bytes frameOf(Bytes const& body) {
  Bytes f;
  // The length is written seven bits at a time, lowest first, with the top bit set on each byte
  // but the last: a body of 130 bytes gives 0x82 0x01. No minimum is checked, so the damaged
  // bodies below get a correct length and fail for their own reason.
  std::size_t n = body.size();
  while (n >= 0x80) f.push_back(static_cast<unsigned char>(n | 0x80)), n >>= 7;
  f.push_back(static_cast<unsigned char>(n));
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

TEST(Frames, DamagedFramesAreRefused) {
  // flags: entity id present; entity 5; attribute 6 (zigzag 12); fixedSize 1; payload 1.
  Bytes const good = frameOf({0x04, 5, 12, 1, 1});
  {
    // Ties the handwritten bytes to the real writer. If the format changed, this would fail first,
    // instead of the cases below being refused for a reason other than the one they name.
    auto out = newLog();
    record(out, {Kiv::EntityId(5), 6, false, 1, 0, false}, {1});
    ASSERT_EQ(closed(out), good) << "the fixture is what the log writes";
  }
  // Each frame breaks one rule. A number has to use its shortest form, so 5 written as 0x85 0x00
  // is refused although its value is clear. Likewise the child codes 0 and 151 must use their flag
  // forms and not be spelt out. Four length bytes that all ask for another are refused without
  // waiting for a fifth.
  struct Case {
    char const* what;
    Bytes frame;
  } const cases[] = {
      {"length below the header", {1, 0x04}},
      {"length above the limit", {0x80, 0x80, 0x80, 0x80}},
      {"length above the limit, in full", {0x81, 0x80, 0x80, 0x08}},
      {"an overlong length", {0x85, 0x00, 0x04, 5, 12, 1, 1}},
      {"undefined flag bits", frameOf({0x24, 5, 12, 1, 1})},
      {"undefined flag bit 7", frameOf({0x84, 5, 12, 1, 1})},
      {"entity id left out with no frame before", frameOf({0x00, 12, 1, 1})},
      {"a truncated entity id", frameOf({0x04, 0x85})},
      {"a truncated attribute id", frameOf({0x04, 5, 0x8c})},
      {"a truncated fixedSize", frameOf({0x04, 5, 12, 0x81})},
      {"a truncated childCode", frameOf({0x1c, 5, 12, 0x81})},
      {"an overlong entity id", frameOf({0x04, 0x85, 0x00, 12, 1, 1})},
      {"an entity id of eleven bytes",
       frameOf({0x04, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 12, 1, 1})},
      {"an entity id beyond 64 bits",
       frameOf({0x04, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 12, 1, 1})},
      {"an attribute id beyond 32 bits", frameOf({0x04, 5, 0xff, 0xff, 0xff, 0xff, 0x1f, 1, 1})},
      {"an overlong fixedSize", frameOf({0x04, 5, 12, 0x81, 0x00, 1})},
      {"childCode spelt out for 0", frameOf({0x1c, 5, 12, 0, 1, 1})},
      {"childCode spelt out for 151", frameOf({0x1c, 5, 12, 0x97, 0x01, 1, 1})},
      {"fixedSize differs from the payload", frameOf({0x04, 5, 12, 2, 1})},
      {"fixedSize differs, payload longer", frameOf({0x04, 5, 12, 0, 1})},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    FrameInfo info;
    // A new context for each case, so no frame can borrow an entity id from the case before it.
    // The one with its id left out depends on this.
    FrameContext context;
    EXPECT_THROW(parseFrame(c.frame, info, context), Kiv::StreamException);
    EXPECT_FALSE(context.hasLast) << "a refused frame names no entity";
  }
  // The same frame without its entity id is good after a frame that named one.
  FrameContext context;
  // The context now lives across both calls. The good frame leaves id 5 in it, and the frame
  // without an id picks that up, although the same layout was refused above with an empty context.
  FrameInfo info;
  ASSERT_TRUE(parseFrame(good, info, context));
  Bytes const implied = frameOf({0x00, 12, 1, 1});
  ASSERT_TRUE(parseFrame(implied, info, context));
  EXPECT_EQ(info.header.entityId, Kiv::EntityId(5));
  EXPECT_TRUE(info.entityIdImplied);
}

// The record loop reads a stream with its context: a frame that leaves its
// entity id out is refused at the start and after a reset, good after a
// frame that named one.
TEST(Frames, TheRecordLoopRefusesALeftOutEntityIdAtTheStartOfAStream) {
  auto ep = Kiv::make<Endpoint>(Kiv::Name("frames-loop"), 1);
  Bytes const implied = frameOf({0x01, 12, 1});
  EXPECT_THROW(ep->receive(implied.data(), implied.size()), Kiv::StreamException);
  EXPECT_TRUE(ep->demuxer()->broken());
  // The reset clears the broken state and the input held so far, but also the last entity id, so
  // the new stream has to begin with a frame that states one.
  ep->demuxer()->reset();
  Bytes stream = frameOf({0x05, 9, 12, 1});  // an unknown entity: counted and passed over
  stream.insert(stream.end(), implied.begin(), implied.end());
  EXPECT_EQ(ep->receive(stream.data(), stream.size()), 2u);
  // Both frames count as unknown, which shows that the second was read as belonging to entity 9
  // and was not refused for its missing id.
  EXPECT_EQ(ep->demuxer()->counters().unknownEntity, 2u);
}

// The record loop keeps no more of its input than a partial frame: what it
// has decoded is gone once a call returns, whatever the fragments.
TEST(Frames, TheRecordLoopKeepsOnlyTheFrameNotYetWhole) {
  auto out = newLog();
  // The payloads grow from 0 to 39 bytes, so the 13-byte fragments below end at ever different
  // places: between frames, inside a header or inside a payload. Some fragments hold several
  // frames, others only the middle of one.
  for (unsigned i = 0; i < 40; ++i) record(out, {Kiv::EntityId(5), 261, true, 0, 0, false}, Bytes(i, 7));
  Bytes const stream = closed(out);
  auto ep = Kiv::make<Endpoint>(Kiv::Name("frames-compact"), 1);
  std::size_t records = 0;
  for (std::size_t at = 0; at < stream.size(); at += 13) {
    std::size_t const n = std::min<std::size_t>(13, stream.size() - at);
    records += ep->receive(stream.data() + at, n);
    std::span<unsigned char const> const held = ep->in()->bytes();
    // Position 0 after each call means that the decoded bytes were removed and not just skipped.
    // Otherwise the input would grow with the length of the stream.
    EXPECT_EQ(ep->in()->position(), 0u);
    EXPECT_EQ(frameExtent(held), 0u) << "a whole frame left undecoded";
    // The largest frame is 39 payload bytes, 3 of header and 1 of length, 43 in all, so an
    // unfinished one is shorter than that.
    EXPECT_LT(held.size(), 45u);
  }
  EXPECT_EQ(records, 40u);
  EXPECT_EQ(ep->in()->size(), 0u);
}

// A peer still writing the fixed-header frame of version 1 (a 32-bit
// length, whose first byte is 0 for every length allowed) is refused at its
// first byte, never read as records.
TEST(Frames, AFrameOfTheFormerVersionIsRefusedAtOnce) {
  Bytes const former = {0, 0, 0, 25, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0,
                        6, 0, 0, 0,  0, 1, 0, 0, 0, 0, 0, 1, 1, 3};
  FrameInfo info;
  FrameContext context;
  EXPECT_THROW(parseFrame(former, info, context), Kiv::StreamException);
  auto ep = Kiv::make<Endpoint>(Kiv::Name("frames-former"), 1);
  // One byte is enough: a leading 0 is a complete length of zero, which is below any header. The
  // reader fails at once instead of waiting for the 25 bytes that the old form announces.
  EXPECT_THROW(ep->receive(former.data(), 1), Kiv::StreamException);
  EXPECT_TRUE(ep->demuxer()->broken());
}

// A marker's payload is its type and a varint count, nothing after.
TEST(Frames, AMarkerWithBytesAfterItsCountIsRefused) {
  auto out = newLog();
  writeTransactionMarker(out, Kiv::EntityId(5), 262, 2, 300);
  auto frames = readFrames(out->closedBytes());
  ASSERT_EQ(frames.size(), 1u);
  // The type 2 takes one byte and the count 300 takes two: 300 is 2 * 128 + 44, so the low byte is
  // 44 with the top bit set, 0xac, followed by 2.
  EXPECT_EQ(frames[0].payload, (Bytes{2, 0xac, 0x02}));
  auto ep = Kiv::make<Endpoint>(Kiv::Name("frames-marker"), 1);
  auto x = Kiv::make<Kiv::Entity>(Kiv::Name("x"));
  auto sa = x->kivNboAttrLogSaIs({}, 1, ep->out(), nullptr);
  // Registers an adapter under the id that the frame names. Without it the record would be counted
  // as unknown and skipped, and the marker's payload would not be looked at.
  sa->doEntityIdIs(Kiv::EntityId(5), ep->demuxer(), true);
  // The attribute bytes 0x8c 0x04 are 524, the zigzag form of 262. The payload is type 2, count 7
  // and then one byte too many; the frame itself is valid, so the error comes from reading the
  // marker.
  Bytes const bad = frameOf({0x15, 5, 0x8c, 0x04, 2, 7, 0});  // sizeVaries, entity, childCode 152
  // A try block is used instead of `EXPECT_THROW` so that the message can be checked too; any
  // other stream error would otherwise pass for this one.
  try {
    ep->receive(bad.data(), bad.size());
    ADD_FAILURE() << "a marker with a byte after its count was taken";
  } catch (Kiv::StreamException const& e) {
    EXPECT_NE(std::string(e.what()).find("after a transaction marker"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ep->demuxer()->counters().recordErrors, 1u);
  // The marker failed before it took effect, so it counts as a record error and not as a
  // transaction.
  EXPECT_EQ(ep->demuxer()->counters().baseTransactions, 0u);
}

TEST(Varints, TheReaderTakesMinimalVarintsAndRefusesTheRest) {
  // The 32-bit limit falls inside the fifth byte: four bytes carry 28 bits, so the fifth may add
  // four more. 0x0f fits and 0x1f sets bit 32. For 64 bits, nine bytes carry 63, which leaves one
  // bit for the tenth: 0x01 fits and 0x02 does not.
  struct Case {
    Bytes bytes;
    bool wide;  // read as 64 bits
    std::uint64_t value;
    bool good;
  } const cases[] = {
      {{0}, false, 0, true},
      {{0x7f}, false, 127, true},
      {{0x80, 0x01}, false, 128, true},
      {{0xff, 0xff, 0xff, 0xff, 0x0f}, false, 0xffffffffu, true},
      {{0xff, 0xff, 0xff, 0xff, 0x1f}, false, 0, false},  // beyond 32 bits
      {{0xff, 0xff, 0xff, 0xff, 0x0f}, true, 0xffffffffu, true},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, true, ~0ull, true},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}, true, 0, false},
      {{0xff, 0x7f}, false, 16383, true},
      {{0x80, 0x00}, false, 0, false},                          // not minimal
      {{0x81, 0x00}, true, 0, false},                           // not minimal
      {{0x80, 0x80}, false, 0, false},                          // truncated
      {{}, false, 0, false},                                    // nothing there
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false, 0, false},  // six bytes
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    auto in = Kiv::make<Kiv::NboAttrLog::In>(c.bytes);
    if (c.good) {
      EXPECT_EQ(c.wide ? in->nextVarint64() : in->nextVarint32(), c.value);
      EXPECT_TRUE(in->atEnd());
    } else {
      EXPECT_THROW(c.wide ? in->nextVarint64() : in->nextVarint32(), Kiv::StreamException);
      // A refused number consumes nothing, so the caller finds the input where it was before the
      // read.
      EXPECT_EQ(in->position(), 0u);
    }
  }
  auto out = newLog();
  // The values lie on both sides of the one-byte and two-byte limits and at the top of 32 and 64
  // bits. They are written without a record, so the test covers the numbers alone.
  for (std::uint64_t v : {0ull, 127ull, 128ull, 16383ull, 16384ull, 0xffffffffull, ~0ull}) out->putVarint(v);
  auto in = Kiv::make<Kiv::NboAttrLog::In>(Bytes(out->bytes().begin(), out->bytes().end()));
  for (std::uint64_t v : {0ull, 127ull, 128ull, 16383ull, 16384ull, 0xffffffffull, ~0ull})
    EXPECT_EQ(in->nextVarint64(), v);
  EXPECT_TRUE(in->atEnd());
}

TEST(Frames, ReopeningARecordRollsTheOpenOneBackAndOnlyClosedRecordsAreDelivered) {
  auto out = newLog();
  record(out, {Kiv::EntityId(5), 6, false, 1, 0, false}, {1});
  std::size_t const one = out->closedBytes().size();
  out->nextHeaderIs({Kiv::EntityId(5), 265, true, 0, 0, false});
  out << Out::kBeginPayload << 7u;
  EXPECT_TRUE(out->recordOpen());
  // `closedBytes` ends before the open record, so a transport that takes bytes at this point can't
  // send half of one.
  EXPECT_EQ(out->closedBytes().size(), one) << "the open record is not deliverable";
  // Written again from its header: the half-written one disappears.
  out->nextHeaderIs({Kiv::EntityId(5), 265, true, 0, 0, false});
  out << Out::kBeginPayload << 8u << Out::kEndPayload;
  EXPECT_EQ(out->rollbacks(), 1u);
  auto frames = readFrames(out->closedBytes());
  ASSERT_EQ(frames.size(), 2u);
  // The payload is 8, not 7 followed by 8: a new header while a record is open first removes what
  // the open one had written. A writer can thus simply start over from the header.
  EXPECT_EQ(frames[1].payload, (Bytes{0, 0, 0, 8}));
  out->nextHeaderIs({Kiv::EntityId(5), 6, false, 1, 0, false});
  // An explicit rollback removes the open record in the same way and leaves the two closed ones
  // untouched.
  out->rollback();
  EXPECT_FALSE(out->recordOpen());
  EXPECT_EQ(readFrames(out->closedBytes()).size(), 2u);
}

TEST(Frames, MisplacedTokensAreMisuseAndLeaveNoHalfRecord) {
  auto out = newLog();
  out->nextHeaderIs({Kiv::EntityId(5), 6, false, 1, 0, false});
  // Closing before the payload was begun is a caller's error. The log removes the record before it
  // throws, so the next header on this log begins from a clean state.
  EXPECT_THROW(out << Out::kEndPayload, Kiv::InternalException) << "token 3 before token 1";
  EXPECT_FALSE(out->recordOpen());
  out->nextHeaderIs({Kiv::EntityId(5), 6, false, 1, 0, false});
  // Puts a byte into the record before token 1, which leaves no point where the payload could
  // properly begin.
  out << true;
  EXPECT_THROW(out << Out::kBeginPayload, Kiv::InternalException) << "token 1 after payload bytes";
  EXPECT_TRUE(out->closedBytes().empty());
  EXPECT_TRUE(out->bytes().empty());
}

TEST(Frames, PayloadSectionsCarryTheirLengths) {
  auto out = newLog();
  out->nextHeaderIs({kOrphanEntityId, kOrphanAttrId, true, 0, 0, false});
  out << Out::kBeginPayload;
  // A section is its number, a four-byte length and its content. The length isn't known yet when
  // the section opens; it has to be settled when the next section opens or, for the last one, when
  // the payload ends.
  out->currentPayloadSectionIs(kTypesSection);
  out << Kiv::TypeId(0x11223344);
  out->currentPayloadSectionIs(kArgumentsSection);
  // Opened right after the arguments section, into which nothing was written. That section still
  // appears, with length 0, so the payload is 9 + 5 + 13 = 27 bytes.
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
  // Runs at least once, so an empty string still produces one record, with an empty payload.
  // Writing advances the iterator, and the loop ends when it has passed the last character.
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
    // An empty payload stands for the empty string and holds no piece header, so there is nothing
    // to extract and the iterator stays as it was created. The check below then makes sure that a
    // piece used up its whole record.
    if (!p.empty()) in >> it;
    EXPECT_TRUE(in->atEnd());
  }
  return it;
}

TEST(Pieces, ALongStringTravelsInPiecesNoLargerThanTheMessageSize) {
  String8 const text(std::string(100, 'x') + "end");
  auto pieces = piecesOf(text, 40);
  // Each payload spends 9 of its 40 bytes on the piece header, so the 103 characters travel as 31,
  // 31, 31 and 10.
  ASSERT_EQ(pieces.size(), 4u);  // 31 characters a piece
  for (Bytes const& p : pieces) EXPECT_LE(p.size(), 40u);
  EXPECT_EQ(pieces[0][0], 1) << "first piece";
  EXPECT_EQ(pieces[1][0], 2) << "later piece";
  // Partway the value is pending; after the last piece it is complete.
  auto partial = join({pieces[0], pieces[1]});
  // The first piece announces the total, so the reader knows after two pieces that 103 - 62 = 41
  // characters are missing. `string()` already gives those that have arrived.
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

// Long pieces make the room for their record's length before their
// characters; the value reads back whole at every size.
TEST(Pieces, ValuesOfEverySizeClassTravelWhole) {
  // The sizes lie around the points where a record's length needs another byte, plus one value
  // that is too long for a single message.
  for (std::size_t n : {1u, 100u, 127u, 128u, 200u, 16383u, 16384u, 40000u}) {
    SCOPED_TRACE(n);
    std::string text(n, 'a');
    for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
    auto pieces = piecesOf(String8(text), Kiv::NboAttrLog::Out::kDefaultMaxMessageSize);
    // Only the 40000 characters exceed the default message size and need a second piece; 16384
    // still fit in one.
    EXPECT_EQ(pieces.size(), n > 32000 ? 2u : 1u);
    auto it = join(pieces);
    EXPECT_EQ(it.pending(), 0u);
    EXPECT_EQ(it.string(), String8(text));
  }
}

TEST(Pieces, AFirstPieceStartsAFreshValue) {
  auto a = piecesOf(String8(std::string(50, 'a')), 20);
  auto b = piecesOf(String8("bb"), 20);
  // The first piece of `a` brings 11 of its 50 characters and leaves 39 pending. The piece of `b`
  // is a first piece as well, so it discards both the characters and the pending count instead of
  // being appended.
  auto it = join({a[0], b[0]});  // the peer restarted with another value
  EXPECT_EQ(it.pending(), 0u);
  EXPECT_EQ(it.string(), String8("bb"));
}

TEST(Pieces, MalformedPiecesAreRefusedAndLeaveTheValueAsItWas) {
  auto pieces = piecesOf(String8(std::string(30, 'q')), 20);
  ASSERT_EQ(pieces.size(), 3u);
  // The genuine pieces carry 11, 11 and 8 characters, so the third one starts at 22 where a reader
  // that has just the first expects 11. The handwritten ones give kind 1 a total and a count of
  // four bytes each, and kind 3 a single varint length for a value that fits one record.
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
      {"a whole value longer than the record", {3, 5, 'a', 'b'}, false},
      {"a whole value with its length cut short", {3, 0x85}, false},
      {"a whole value with an overlong length", {3, 0x81, 0x00, 'a'}, false},
      {"an empty whole value", {3, 0}, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    String8::Iterator it = c.afterFirst ? join({pieces[0]}) : String8::Iterator();
    // What the iterator held is noted before the bad piece is read. A refusal has to leave the
    // text, the pending count and the input's position as they were, so that a good piece can
    // still follow.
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
  // The cap is inclusive: 10 characters pass at 10 and fail at 9. The same input can be read again
  // here because the refused attempt did not move it.
  in->maxStringSizeIs(10);
  in >> it;
  EXPECT_EQ(it.string(), String8(std::string(10, 'z')));
}

TEST(Pieces, OneRecordAlwaysFitsAnEmptyLog) {
  auto out = newLog();
  EXPECT_EQ(out->maxMessageSize(), Kiv::NboAttrLog::Out::kDefaultMaxMessageSize);
  out->capacityIs(1500);  // smaller than the setting: a piece still fits
  // The usable message size shrinks with the capacity, less the room for framing, so a writer that
  // fills a message to this size still fits into an empty log.
  EXPECT_EQ(out->maxMessageSize(), 1500 - kFrameOverhead);
  EXPECT_LE(out->maxMessageSize(), out->bytesFree());
  out->capacityIs(0);
  // The size has a floor: even with no capacity at all it does not fall below the minimum, so a
  // piece always has room for its header.
  EXPECT_EQ(out->maxMessageSize(), Kiv::NboAttrLog::Out::kMinMessageSize);
}

TEST(MsgChannel, DeserializingAnchorsNestAndRestore) {
  using Anchor = Kiv::MsgChannel::DeserializingEidAnchor;
  auto parent = Kiv::make<Kiv::Entity>(Kiv::Name("p"));
  EXPECT_FALSE(Anchor::currentEntityId().isAssigned());
  {
    Anchor outer(Kiv::EntityId(5), parent.ptr());
    {
      // The inner anchor replaces both values. Its null parent hides the outer one instead of
      // letting it through, and leaving the block puts the outer id and parent back.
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
  // Changes are counted separately from the mode, which just keeps the last value, 3.
  EXPECT_EQ(entry->modeChanges(), 2u);
}

// --- the read limit and the input's positions ------------------------------------------

TEST(InputLimits, ASizeAnchorEndsTheInputForItsScopeOnly) {
  auto in = Kiv::make<Kiv::NboAttrLog::In>(Bytes{0, 0, 0, 1, 0, 0, 0, 2});
  {
    Kiv::ConnectionInSizeAnchor limit(in, 4);
    EXPECT_EQ(in->nextU32(), 1u);
    // Four more bytes do exist, but the anchor ends the input after the first number. This is how
    // a handler is kept inside its own record.
    EXPECT_THROW(in->nextU8(), Kiv::StreamException);
    {
      // A nested anchor can narrow the limit but not extend it: it asks for 100 bytes while the
      // outer one has none left, so the input is still at its end.
      Kiv::ConnectionInSizeAnchor wider(in, 100);  // never widens
      EXPECT_TRUE(in->atEnd());
    }
  }
  // With the anchor gone the second number can be read, from the position where the limited
  // reading stopped.
  EXPECT_EQ(in->nextU32(), 2u);
  in->positionIs(2);
  in->nextBytes(2u);
  EXPECT_EQ(in->position(), 4u);
  // Positions up to the input's size of 8 are valid, and 9 is refused without moving. The position
  // is still 4, so four bytes remain and requiring five fails as well.
  EXPECT_THROW(in->positionIs(9), Kiv::StreamException);
  EXPECT_THROW(in->require(5), Kiv::StreamException);
}

}  // namespace
