// Primitive writers and string pieces.
#include <Kiv/NboAttrLog.h>

#include <algorithm>
#include <bit>

namespace Kiv {

// Turns simple values and strings into log bytes and reads string pieces back. Fixed values go out
// as one byte or one 32-bit word, and a String8 as a 32-bit length with its bytes. A string sent
// through an iterator goes out in pieces: writePiece writes what there is room for and advances
// the iterator, and readPiece appends each piece to the receiving iterator until nothing is
// pending.
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, bool v) {
  out->putU8(v ? 1 : 0);
  return out;
}
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, unsigned char v) {
  out->putU8(v);
  return out;
}
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, int v) {
  out->putU32(static_cast<std::uint32_t>(v));
  return out;
}
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, TypeId v) {
  out->putU32(v.value());
  return out;
}
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, String8 const& v) {
  out->putU32(static_cast<std::uint32_t>(v.size()));
  out->putBytes(v.data(), v.size());
  return out;
}

namespace {

enum : std::uint8_t { kFirstPiece = 1, kLaterPiece = 2, kWholeValue = 3 };

// A 10-byte string with room for 4 bytes at a time becomes first (total 10, 4 bytes), later
// (offset 4, 4 bytes) and later (offset 8, 2 bytes). If it all fits at once, the whole form needs
// only one length.
void writePiece(Connection::Out& out, String8::IteratorConst& it) {
  std::size_t const total = it.string().size();
  if (total == 0) return;  // the empty string: an empty payload
  std::size_t const n = std::min(it.remaining(), out.chunkAllowance(NboAttrLog::kPieceOverhead));
  bool const first = it.offset() == 0;
  if (first && n == total) {
    out.putU8(kWholeValue);
    out.putVarint(n);
  } else {
    out.putU8(first ? kFirstPiece : kLaterPiece);
    out.putU32(static_cast<std::uint32_t>(first ? total : it.offset()));
    out.putU32(static_cast<std::uint32_t>(n));
  }
  if (n >= 0x80) out.payloadAheadIs(n);
  out.putBytes(it.ptr(), n);
  it += n;
}

void readPiece(ByteConnection::In& in, String8::Iterator& it) {
  std::size_t const start = in.position();
  // Puts the position back to the start of the piece, so a rejected piece counts as unread.
  auto refuse = [&](char const* what) {
    in.positionIs(start);
    throwStreamException(format("attribute log string piece rejected: %s", what));
  };
  in.require(1, "string piece kind");
  std::uint8_t const kind = in.nextU8();
  std::uint32_t where = 0, n = 0;
  if (kind == kWholeValue) {
    try {
      n = in.nextVarint32();
    } catch (StreamException const&) {
      in.positionIs(start);
      throw;
    }
    where = n;
  } else {
    // The kind byte is already read; two 32-bit words must still follow.
    if (in.remaining() < NboAttrLog::kPieceOverhead - 1) {
      in.positionIs(start);
      in.require(NboAttrLog::kPieceOverhead, "string piece header");
    }
    where = in.nextU32();
    n = in.nextU32();
  }
  if (n > in.remaining()) refuse("shorter than its length");
  std::size_t const built = it.string().size();
  if (kind == kFirstPiece || kind == kWholeValue) {
    if (where > in.maxStringSize()) refuse("total above the cap");
    if (n > where) refuse("more bytes than the total");
    if (where == 0) refuse(kind == kFirstPiece ? "an empty first piece" : "an empty whole value");
  } else if (kind == kLaterPiece) {
    if (it.pending() == 0) refuse("a later piece with nothing pending");
    // In the example at writePiece, the second piece must say offset 4 because 4 bytes are built;
    // a gap or a repeat is refused.
    if (where != built) refuse("a later piece that does not continue the value");
    if (n > it.pending()) refuse("more bytes than the value lacks");
  } else {
    refuse("unknown piece kind");
  }
  // The checks are all above this point, so a refused piece leaves the value built so far
  // unchanged.
  auto const bytes = in.bytes().subspan(in.position(), n);
  if (kind != kLaterPiece) it.restart(where);
  it.append(reinterpret_cast<char const*>(bytes.data()), n);
  in.nextBytes(static_cast<unsigned int>(n));
}

}  // namespace

Ptr<Connection::Out> const& operator<<(Ptr<Connection::Out> const& out, String8::IteratorConst& it) {
  writePiece(*out, it);
  return out;
}
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, String8::IteratorConst& it) {
  writePiece(*out, it);
  return out;
}
Ptr<Connection::In> const& operator>>(Ptr<Connection::In> const& in, String8::Iterator& it) {
  readPiece(*in, it);
  return in;
}
Ptr<NboAttrLog::In> const& operator>>(Ptr<NboAttrLog::In> const& in, String8::Iterator& it) {
  readPiece(*in, it);
  return in;
}

}  // namespace Kiv
