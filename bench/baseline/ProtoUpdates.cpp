/*
 * Turns logical updates into length-prefixed protobuf messages and back. The encoder fills one
 * reused message and appends its varint size and body to a string; the decoder reads prefix and
 * body in turn, rebuilds a LogicalUpdate and hands it to the target's store. Text in that update
 * is a view into the decoder's reused message, so a store must copy what it keeps before the next
 * parse.
 */
#include "baseline/ProtoUpdates.h"

#include <google/protobuf/io/coded_stream.h>

#include <stdexcept>

#include "update.pb.h"

namespace vantro::bench {

struct ProtoEncoder::Impl {
  pb::Update msg;
  std::string buf;
};

ProtoEncoder::ProtoEncoder() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
ProtoEncoder::~ProtoEncoder() = default;

std::string const& ProtoEncoder::bytes() const noexcept { return impl_->buf; }
void ProtoEncoder::clear() noexcept { impl_->buf.clear(); }
void ProtoEncoder::reserve(std::size_t n) { impl_->buf.reserve(n); }

void ProtoEncoder::add(LogicalUpdate const& u) {
  pb::Update& m = impl_->msg;
  // Without this, an update that has no key would carry the key of the one before.
  m.Clear();
  m.set_entity_id(u.entityId);
  m.set_attr_id(u.attrId);
  if (u.hasStringKey)
    m.set_string_key(u.stringKey.data(), u.stringKey.size());
  else if (u.hasIntKey)
    m.set_int_key(u.intKey);
  switch (u.kind) {
    case LogicalUpdate::Value::u32:
      m.set_u32(u.u32);
      break;
    case LogicalUpdate::Value::f32:
      m.set_f32(u.f32);
      break;
    case LogicalUpdate::Value::data:
      m.set_data(u.data.data(), u.data.size());
      break;
    case LogicalUpdate::Value::entity:
      m.set_entity(u.entity);
      break;
    case LogicalUpdate::Value::removed:
      m.set_removed(true);
      break;
  }
  // This call also caches the sizes that SerializeWithCachedSizesToArray relies on, so the message
  // must not change between the two.
  std::size_t const size = m.ByteSizeLong();
  std::string& buf = impl_->buf;
  std::size_t const at = buf.size();
  // A 200-byte body grows the buffer by 202, since its length takes a two-byte varint; a 20-byte
  // body grows it by 21.
  buf.resize(at + google::protobuf::io::CodedOutputStream::VarintSize32(static_cast<std::uint32_t>(size)) +
             size);
  auto* p = reinterpret_cast<std::uint8_t*>(buf.data() + at);
  p = google::protobuf::io::CodedOutputStream::WriteVarint32ToArray(static_cast<std::uint32_t>(size), p);
  m.SerializeWithCachedSizesToArray(p);
}

namespace {

template <class Into>
std::size_t decodeInto(std::span<unsigned char const> bytes, Into& into) {
  google::protobuf::io::CodedInputStream in(bytes.data(), static_cast<int>(bytes.size()));
  pb::Update m;
  std::size_t n = 0;
  std::uint32_t size = 0;
  while (in.ReadVarint32(&size)) {
    // Messages carry no end mark of their own, so the limit keeps the parse from running into the
    // next update. PopLimit lifts it again before the next prefix is read.
    auto const limit = in.PushLimit(static_cast<int>(size));
    if (!m.ParseFromCodedStream(&in) || !in.ConsumedEntireMessage())
      throw std::runtime_error("malformed update message");
    in.PopLimit(limit);
    LogicalUpdate u;
    u.entityId = m.entity_id();
    u.attrId = m.attr_id();
    if (m.key_case() == pb::Update::kIntKey) u.hasIntKey = true, u.intKey = m.int_key();
    if (m.key_case() == pb::Update::kStringKey) u.hasStringKey = true, u.stringKey = m.string_key();
    switch (m.value_case()) {
      case pb::Update::kU32:
        u.kind = LogicalUpdate::Value::u32, u.u32 = m.u32();
        break;
      case pb::Update::kF32:
        u.kind = LogicalUpdate::Value::f32, u.f32 = m.f32();
        break;
      case pb::Update::kData:
        u.kind = LogicalUpdate::Value::data, u.data = m.data();
        break;
      case pb::Update::kEntity:
        u.kind = LogicalUpdate::Value::entity, u.entity = m.entity();
        break;
      case pb::Update::kRemoved:
        u.kind = LogicalUpdate::Value::removed;
        break;
      // The update keeps its defaults, kind u32 with value 0, and is still stored and counted.
      case pb::Update::VALUE_NOT_SET:
        break;
    }
    into.store(u);
    ++n;
  }
  if (in.CurrentPosition() != static_cast<int>(bytes.size()))
    throw std::runtime_error("trailing bytes after the updates");
  return n;
}

}  // namespace

std::size_t protoDecode(std::span<unsigned char const> bytes, PlainInventory& into) {
  return decodeInto(bytes, into);
}
std::size_t protoDecode(std::span<unsigned char const> bytes, ModelBuilder& into) {
  return decodeInto(bytes, into);
}

}  // namespace vantro::bench
