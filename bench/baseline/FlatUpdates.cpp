/*
 * Builds one FlatBuffers buffer out of many updates and turns such a buffer back into updates for
 * a plain store. Each add writes one table into the builder and remembers its offset; bytes() then
 * writes the vector of those offsets and the root, after which the encoder takes no more updates
 * until clear(). flatDecode verifies the whole buffer before it reads a field.
 */
#include "baseline/FlatUpdates.h"

#include <stdexcept>
#include <vector>

#include "update_generated.h"

namespace vantro::bench {

struct FlatEncoder::Impl {
  flatbuffers::FlatBufferBuilder builder;
  std::vector<flatbuffers::Offset<fb::Update>> updates;
  bool finished = false;
};

FlatEncoder::FlatEncoder() : impl_(std::make_unique<Impl>()) {}
FlatEncoder::~FlatEncoder() = default;

void FlatEncoder::clear() noexcept {
  impl_->builder.Clear();
  impl_->updates.clear();
  impl_->finished = false;
}

// Meant for an empty encoder: replacing the builder drops whatever it holds. `n` is in bytes, and
// one offset is reserved per 16 of them, so 4096 makes room for 256 updates.
void FlatEncoder::reserve(std::size_t n) {
  // The builder grows downwards from its initial size; start it at `n`.
  impl_->builder = flatbuffers::FlatBufferBuilder(n);
  impl_->updates.reserve(n / 16);
}

void FlatEncoder::add(LogicalUpdate const& u) {
  auto& b = impl_->builder;
  if (impl_->finished) throw std::logic_error("FlatEncoder: add after the buffer was finished");
  flatbuffers::Offset<flatbuffers::String> key;
  flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>> data;
  // Strings and vectors must be complete before the table is started, since FlatBuffers forbids
  // building one object inside another; only their offsets go into the table below.
  if (u.hasStringKey) key = b.CreateString(u.stringKey.data(), u.stringKey.size());
  if (u.kind == LogicalUpdate::Value::data)
    data = b.CreateVector(reinterpret_cast<std::uint8_t const*>(u.data.data()), u.data.size());
  fb::UpdateBuilder ub(b);
  ub.add_entity_id(u.entityId);
  ub.add_attr_id(u.attrId);
  // The key kind tells the reader which key field counts: 2 string, 1 integer, and left out, which
  // reads back as 0, no key. A string key wins if both flags are set.
  if (u.hasStringKey) {
    ub.add_key_kind(2);
    ub.add_string_key(key);
  } else if (u.hasIntKey) {
    ub.add_key_kind(1);
    ub.add_int_key(u.intKey);
  }
  ub.add_kind(static_cast<std::uint8_t>(u.kind));
  switch (u.kind) {
    case LogicalUpdate::Value::u32:
      ub.add_u32(u.u32);
      break;
    case LogicalUpdate::Value::f32:
      ub.add_f32(u.f32);
      break;
    case LogicalUpdate::Value::data:
      ub.add_data(data);
      break;
    case LogicalUpdate::Value::entity:
      ub.add_entity(u.entity);
      break;
    case LogicalUpdate::Value::removed:
      break;
  }
  impl_->updates.push_back(ub.Finish());
}

std::span<unsigned char const> FlatEncoder::bytes() {
  auto& b = impl_->builder;
  // Finishing happens once, so repeated calls return the same bytes. The span points into the
  // builder and lasts until clear(), reserve() or destruction.
  if (!impl_->finished) {
    auto const v = b.CreateVector(impl_->updates);
    b.Finish(fb::CreateSync(b, v));
    impl_->finished = true;
  }
  return {b.GetBufferPointer(), b.GetSize()};
}

std::size_t flatDecode(std::span<unsigned char const> bytes, PlainInventory& into) {
  flatbuffers::Verifier verifier(bytes.data(), bytes.size());
  if (!fb::VerifySyncBuffer(verifier)) throw std::runtime_error("the sync buffer fails verification");
  fb::Sync const* sync = fb::GetSync(bytes.data());
  std::size_t n = 0;
  if (!sync->updates()) return 0;
  for (fb::Update const* m : *sync->updates()) {
    LogicalUpdate u;
    u.entityId = m->entity_id();
    u.attrId = m->attr_id();
    if (m->key_kind() == 1) u.hasIntKey = true, u.intKey = m->int_key();
    if (m->key_kind() == 2 && m->string_key())
      u.hasStringKey = true, u.stringKey = std::string_view(m->string_key()->data(), m->string_key()->size());
    // Verification checks structure, not value ranges, so the kind is tested before the cast. A
    // throw here leaves the earlier updates stored in `into`.
    if (m->kind() > static_cast<std::uint8_t>(LogicalUpdate::Value::removed))
      throw std::runtime_error("bad value kind");
    u.kind = static_cast<LogicalUpdate::Value>(m->kind());
    switch (u.kind) {
      case LogicalUpdate::Value::u32:
        u.u32 = m->u32();
        break;
      case LogicalUpdate::Value::f32:
        u.f32 = m->f32();
        break;
      case LogicalUpdate::Value::data:
        if (m->data())
          u.data = std::string_view(reinterpret_cast<char const*>(m->data()->data()), m->data()->size());
        break;
      case LogicalUpdate::Value::entity:
        u.entity = m->entity();
        break;
      case LogicalUpdate::Value::removed:
        break;
    }
    into.store(u);
    ++n;
  }
  return n;
}

}  // namespace vantro::bench
