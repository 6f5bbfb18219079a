/*
 * Reads length-prefixed big-endian updates in two ways, both storing into a PlainInventory. One
 * pulls each field through a cursor checked against the whole stream; the other checks the
 * announced length first and then bounds its reads to that update. Both store an update only after
 * its fields end exactly where the length says, so updates ahead of a malformed one remain stored
 * when the exception leaves. Text is passed on as views into the input.
 */
#include "baseline/Updates.h"

namespace vantro::bench {

namespace {

// A bounds-checked big-endian cursor.
class Cursor {
 public:
  explicit Cursor(std::span<unsigned char const> b) : b_(b) {}
  bool atEnd() const noexcept { return at_ >= b_.size(); }
  std::size_t at() const noexcept { return at_; }
  template <class T>
  T be() {
    need(sizeof(T));
    T v = 0;
    // Each step shifts the earlier bytes up: 00 00 01 05 gives 0, 0, 1, then 1 * 256 + 5 = 261.
    for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v << 8 | b_[at_ + i]);
    at_ += sizeof(T);
    return v;
  }
  std::uint8_t u8() {
    need(1);
    return b_[at_++];
  }
  std::string_view bytes() {
    std::uint32_t const n = be<std::uint32_t>();
    need(n);
    std::string_view s(reinterpret_cast<char const*>(b_.data() + at_), n);
    at_ += n;
    return s;
  }

 private:
  void need(std::size_t n) const {
    // at_ never passes the size, so the subtraction cannot wrap, while at_ + n could for a huge n.
    // With 10 bytes and at_ at 8, need(4) compares 4 with 2 and throws.
    if (n > b_.size() - at_) throw std::runtime_error("update stream ends inside an update");
  }
  std::span<unsigned char const> b_;
  std::size_t at_ = 0;
};

}  // namespace

std::size_t readBigEndian(std::span<unsigned char const> bytes, PlainInventory& into) {
  Cursor c(bytes);
  std::size_t n = 0;
  while (!c.atEnd()) {
    std::uint32_t const len = c.be<std::uint32_t>();
    // Not checked against the stream here: a length that is too large fails in a later read or in
    // the comparison with end.
    std::size_t const end = c.at() + len;
    LogicalUpdate u;
    u.entityId = c.be<std::uint64_t>();
    u.attrId = static_cast<std::int32_t>(c.be<std::uint32_t>());
    switch (c.u8()) {
      case 0:
        break;
      case 1:
        u.hasIntKey = true, u.intKey = c.be<std::uint32_t>();
        break;
      case 2:
        u.hasStringKey = true, u.stringKey = c.bytes();
        break;
      default:
        throw std::runtime_error("bad key kind");
    }
    std::uint8_t const kind = c.u8();
    switch (kind) {
      case 0:
        u.u32 = c.be<std::uint32_t>();
        break;
      case 1: {
        std::uint32_t const b = c.be<std::uint32_t>();
        std::memcpy(&u.f32, &b, 4);
        break;
      }
      case 2:
        u.data = c.bytes();
        break;
      case 3:
        u.entity = c.be<std::uint64_t>();
        break;
      case 4:
        break;
      default:
        throw std::runtime_error("bad value kind");
    }
    // Only 0 to 4 get past the switch, so the cast names a declared enumerator. The case numbers
    // must follow the order of LogicalUpdate::Value.
    u.kind = static_cast<LogicalUpdate::Value>(kind);
    if (c.at() != end) throw std::runtime_error("update length disagrees with its contents");
    into.store(u);
    ++n;
  }
  return n;
}

namespace {

// Unchecked: the caller must have made sure that sizeof(T) bytes are readable at p.
template <class T>
T loadBigEndian(unsigned char const* p) noexcept {
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v << 8 | p[i]);
  return v;
}

[[noreturn]] void shortUpdate() { throw std::runtime_error("update stream ends inside an update"); }

}  // namespace

std::size_t readRawPointer(std::span<unsigned char const> bytes, PlainInventory& into) {
  unsigned char const* p = bytes.data();
  unsigned char const* const end = p + bytes.size();
  std::size_t n = 0;
  while (p != end) {
    if (end - p < 4) shortUpdate();
    std::uint32_t const len = loadBigEndian<std::uint32_t>(p);
    p += 4;
    // The fixed part: entity, attribute, key kind.
    if (static_cast<std::size_t>(end - p) < len || len < 14) shortUpdate();
    // The minimum of 14 is 8 for the entity, 4 for the attribute and 1 for each kind byte, which
    // is why the three loads below need no check of their own.
    unsigned char const* const stop = p + len;
    LogicalUpdate u;
    u.entityId = loadBigEndian<std::uint64_t>(p);
    u.attrId = static_cast<std::int32_t>(loadBigEndian<std::uint32_t>(p + 8));
    unsigned char const keyKind = p[12];
    p += 13;
    // Returns the start of the next k bytes and steps past them. The bound is stop, not end, so a
    // field cannot reach into the following update.
    auto take = [&](std::size_t k) {
      if (static_cast<std::size_t>(stop - p) < k) shortUpdate();
      unsigned char const* const at = p;
      p += k;
      return at;
    };
    auto text = [&] {
      // Read in its own statement because the text starts where this count ends.
      std::uint32_t const k = loadBigEndian<std::uint32_t>(take(4));
      return std::string_view(reinterpret_cast<char const*>(take(k)), k);
    };
    if (keyKind == 1) {
      u.hasIntKey = true, u.intKey = loadBigEndian<std::uint32_t>(take(4));
    } else if (keyKind == 2) {
      u.hasStringKey = true, u.stringKey = text();
    } else if (keyKind != 0) {
      throw std::runtime_error("bad key kind");
    }
    // Goes through take because a key may have used up the bytes: with a length of 14 and key kind
    // 1, one byte is left and the key's take(4) already throws.
    unsigned char const kind = *take(1);
    switch (kind) {
      case 0:
        u.u32 = loadBigEndian<std::uint32_t>(take(4));
        break;
      case 1: {
        std::uint32_t const b = loadBigEndian<std::uint32_t>(take(4));
        std::memcpy(&u.f32, &b, 4);
        break;
      }
      case 2:
        u.data = text();
        break;
      case 3:
        u.entity = loadBigEndian<std::uint64_t>(take(8));
        break;
      case 4:
        break;
      default:
        throw std::runtime_error("bad value kind");
    }
    u.kind = static_cast<LogicalUpdate::Value>(kind);
    // Catches surplus bytes, such as a length of 15 on a keyless removal that fills 14.
    if (p != stop) throw std::runtime_error("update length disagrees with its contents");
    into.store(u);
    ++n;
  }
  return n;
}

}  // namespace vantro::bench
