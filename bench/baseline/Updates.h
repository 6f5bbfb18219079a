// The replication baselines' view of an inventory: one update per
// attribute value (entity id, attribute id, key, value), walked straight off
// the entities, and what the baselines do with updates: a hand-written
// big-endian writer and reader, and plain structs a decoder stores into.
//
// forEachUpdate visits exactly the values a full sync of the same inventory
// carries (the ports' descriptions, every slot's scalars and collection
// entries, every transceiver's attributes), so a count of updates is the
// common unit of every encoder's figures.  Entity ids are the walker's own
// (stable, distinct); they stand for the ids a log would assign.
//
// Views (string_view values) borrow from the entities and stay valid while
// the entities are unchanged.  Readers are bounds-checked and throw
// std::runtime_error on a short or malformed stream.
#pragma once

#include <Inventory/Port.h>
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace vantro::bench {

struct LogicalUpdate {
  enum class Value : std::uint8_t { u32, f32, data, entity, removed };
  std::uint64_t entityId = 0;
  std::int32_t attrId = 0;
  bool hasIntKey = false;
  bool hasStringKey = false;
  std::uint32_t intKey = 0;
  std::string_view stringKey;
  Value kind = Value::u32;
  std::uint32_t u32 = 0;
  float f32 = 0;
  std::string_view data;
  std::uint64_t entity = 0;
};

// The walker's entity ids.
inline std::uint64_t portEntityId(unsigned n) { return 0x100000u + 2 * n + 1; }
inline std::uint64_t slotEntityId(unsigned id) { return 0x200000u + 2 * id + 1; }
inline std::uint64_t xcvrEntityId(unsigned id) { return 0x400000u + 2 * id + 1; }

namespace detail {
template <class F>
void scalar(F& f, std::uint64_t e, std::int32_t a, std::uint32_t v) {
  LogicalUpdate u;
  u.entityId = e, u.attrId = a, u.kind = LogicalUpdate::Value::u32, u.u32 = v;
  f(u);
}
template <class F>
void text(F& f, std::uint64_t e, std::int32_t a, Kiv::String8 const& v) {
  LogicalUpdate u;
  u.entityId = e, u.attrId = a, u.kind = LogicalUpdate::Value::data, u.data = v.view();
  f(u);
}
template <class F, class V>
void entry(F& f, std::uint64_t e, std::int32_t a, std::uint32_t k, V v) {
  LogicalUpdate u;
  u.entityId = e, u.attrId = a, u.hasIntKey = true, u.intKey = k;
  if constexpr (std::is_same_v<V, float>) {
    u.kind = LogicalUpdate::Value::f32, u.f32 = v;
  } else {
    u.kind = LogicalUpdate::Value::u32, u.u32 = v;
  }
  f(u);
}
}  // namespace detail

// Calls f(LogicalUpdate const&) for every value of the inventory; returns
// the number of updates.  `ports[n]` is the port numbered n+1.
template <class F>
std::size_t forEachUpdate(Inventory::Xcvr::SlotDir const& dir,
                          std::vector<Kiv::Ptr<Inventory::Port>> const& ports, F&& f) {
  using namespace Inventory::Xcvr;
  std::size_t n = 0;
  auto count = [&](LogicalUpdate const& u) {
    ++n;
    f(u);
  };
  std::unordered_map<Inventory::Port const*, std::uint64_t> portIds;
  for (unsigned i = 0; i < ports.size(); ++i) {
    portIds.emplace(ports[i].ptr(), portEntityId(i + 1));
    detail::text(count, portEntityId(i + 1), 258, ports[i]->description());
  }
  for (auto it = dir.xcvrSlotIteratorConst(); !it.atEnd(); it.advance()) {
    Slot const& s = *it.ptr();
    unsigned const id = s.slotId().value();
    std::uint64_t const e = slotEntityId(id);
    // The child announcement: the slot's construction arguments.
    LogicalUpdate child;
    child.entityId = 3, child.attrId = Slot::kSlotIdAttrId, child.hasIntKey = true, child.intKey = id;
    child.kind = LogicalUpdate::Value::data, child.data = s.slotType().view();
    count(child);
    detail::text(count, e, Slot::kDerivedNameAttrId, s.derivedName());
    detail::scalar(count, e, Slot::kMboDeviceAttrId, static_cast<std::uint32_t>(s.mboDevice()));
    detail::scalar(count, e, Slot::kMdioPortAddressAttrId, s.mdioPortAddress().value());
    XcvrSlotCapabilities const c = s.xcvrSlotCapabilities();
    detail::scalar(
        count, e, Slot::kXcvrSlotCapabilitiesAttrId,
        (c.cfpxSupported() ? 1u : 0u) | (c.cfp2Supported() ? 2u : 0u) | (c.hitfullOnSpeedChange() ? 4u : 0u));
    for (auto i = s.smbusDeviceIdIteratorConst(); !i.atEnd(); i.advance())
      detail::entry(count, e, Slot::kSmbusDeviceIdAttrId, i->key(), std::uint32_t{i->value().value()});
    for (auto i = s.portIteratorConst(); !i.atEnd(); i.advance()) {
      LogicalUpdate u;
      u.entityId = e, u.attrId = Slot::kPortAttrId, u.hasIntKey = true, u.intKey = i->key();
      u.kind = LogicalUpdate::Value::entity;
      auto p = portIds.find(i->value().ptr());
      u.entity = p == portIds.end() ? 0 : p->second;
      count(u);
    }
    for (auto i = s.laneToChannelMappingIteratorConst(); !i.atEnd(); i.advance())
      detail::entry(count, e, Slot::kLaneToChannelMappingAttrId, i->key().value(),
                    std::uint32_t{i->value().txId()} << 8 | i->value().rxId());
    for (auto i = s.scaledXcvrRxTraceLengthIteratorConst(); !i.atEnd(); i.advance())
      detail::entry(count, e, Slot::kScaledXcvrRxTraceLengthAttrId, i->key(), i->value());
    for (auto i = s.scaledXcvrTxTraceLengthIteratorConst(); !i.atEnd(); i.advance())
      detail::entry(count, e, Slot::kScaledXcvrTxTraceLengthAttrId, i->key(), i->value());
    Kiv::Ptr<Xcvr> x = s.xcvr();
    if (!x) continue;
    std::uint64_t const xe = xcvrEntityId(id);
    LogicalUpdate xchild;
    xchild.entityId = e, xchild.attrId = Slot::kXcvrAttrId, xchild.kind = LogicalUpdate::Value::entity;
    xchild.entity = xe;
    count(xchild);
    detail::text(count, xe, 258, x->description());
    detail::text(count, xe, 259, x->modelName());
    detail::text(count, xe, 260, x->vendorType());
    detail::text(count, xe, 261, x->hardwareRev());
    detail::text(count, xe, 262, x->firmwareRev());
    detail::text(count, xe, 263, x->serialNum());
    detail::text(count, xe, 264, x->mfgName());
    detail::text(count, xe, 265, x->mfgDate());
    detail::text(count, xe, 266, x->api());
    detail::scalar(count, xe, 267, static_cast<std::uint32_t>(x->requirement()));
    detail::scalar(count, xe, 268, x->uNum());
    detail::text(count, xe, Inventory::FruBase::kKvnAttrId, x->kvn());
    for (auto i = x->deviationIteratorConst(); !i.atEnd(); i.advance()) {
      LogicalUpdate u;
      u.entityId = xe, u.attrId = Inventory::FruBase::kDeviationAttrId, u.hasStringKey = true;
      u.stringKey = i->key().view(), u.kind = LogicalUpdate::Value::u32, u.u32 = i->value() ? 1 : 0;
      count(u);
    }
    detail::scalar(count, xe, Inventory::FruBase::kManagingCellIdAttrId, x->managingCellId().value());
    detail::text(count, xe, Inventory::FruBase::kSliceIdAttrId, x->sliceId());
    detail::scalar(count, xe, Inventory::FruBase::kValidAttrId, x->valid() ? 1 : 0);
    detail::scalar(count, xe, Inventory::FruBase::kGenerationIdAttrId, x->generationId().value());
    detail::text(count, xe, Xcvr::kIdEepromContentsAttrId, x->idEepromContents());
    detail::text(count, xe, Xcvr::kIdEepromEncodingAttrId, x->idEepromEncoding());
  }
  return n;
}

// A careful hand-written writer: length, entity (8), attribute (4), key
// kind (1) and key, value kind (1) and value, all big-endian.
class BigEndianWriter {
 public:
  void clear() noexcept { buf_.clear(); }
  std::vector<unsigned char> const& bytes() const noexcept { return buf_; }
  void reserve(std::size_t n) { buf_.reserve(n); }

  void add(LogicalUpdate const& u) {
    std::size_t const start = buf_.size();
    be(std::uint32_t{0});
    be(u.entityId);
    be(static_cast<std::uint32_t>(u.attrId));
    if (u.hasStringKey) {
      buf_.push_back(2);
      bytes(u.stringKey);
    } else if (u.hasIntKey) {
      buf_.push_back(1);
      be(u.intKey);
    } else {
      buf_.push_back(0);
    }
    buf_.push_back(static_cast<unsigned char>(u.kind));
    switch (u.kind) {
      case LogicalUpdate::Value::u32:
        be(u.u32);
        break;
      case LogicalUpdate::Value::f32: {
        std::uint32_t b;
        std::memcpy(&b, &u.f32, 4);
        be(b);
        break;
      }
      case LogicalUpdate::Value::data:
        bytes(u.data);
        break;
      case LogicalUpdate::Value::entity:
        be(u.entity);
        break;
      case LogicalUpdate::Value::removed:
        break;
    }
    std::uint32_t const len = static_cast<std::uint32_t>(buf_.size() - start - 4);
    for (int i = 0; i < 4; ++i) buf_[start + i] = static_cast<unsigned char>(len >> (24 - 8 * i));
  }

 private:
  template <class T>
  void be(T v) {
    unsigned char b[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i)
      b[i] = static_cast<unsigned char>(v >> (8 * (sizeof(T) - 1 - i)));
    buf_.insert(buf_.end(), b, b + sizeof(T));
  }
  void bytes(std::string_view s) {
    be(static_cast<std::uint32_t>(s.size()));
    buf_.insert(buf_.end(), s.begin(), s.end());
  }
  std::vector<unsigned char> buf_;
};

// The same layout as BigEndianWriter, written the fastest way: room made
// once per update, then stores through a raw pointer.
class RawPointerWriter {
 public:
  RawPointerWriter() = default;
  RawPointerWriter(RawPointerWriter const&) = delete;
  RawPointerWriter& operator=(RawPointerWriter const&) = delete;
  ~RawPointerWriter() { std::free(begin_); }

  void clear() noexcept { end_ = begin_; }
  std::span<unsigned char const> bytes() const noexcept {
    return {begin_, static_cast<std::size_t>(end_ - begin_)};
  }
  void reserve(std::size_t n) {
    if (static_cast<std::size_t>(cap_ - begin_) < n) grow(n - static_cast<std::size_t>(end_ - begin_));
  }

  void add(LogicalUpdate const& u) {
    std::size_t const most = 4 + 8 + 4 + 1 + 4 + u.stringKey.size() + 1 + 8 + u.data.size();
    if (static_cast<std::size_t>(cap_ - end_) < most) [[unlikely]]
      grow(most);
    unsigned char* const start = end_;
    unsigned char* p = start + 4;
    p = be(p, u.entityId);
    p = be(p, static_cast<std::uint32_t>(u.attrId));
    if (u.hasStringKey) {
      *p++ = 2;
      p = text(p, u.stringKey);
    } else if (u.hasIntKey) {
      *p++ = 1;
      p = be(p, u.intKey);
    } else {
      *p++ = 0;
    }
    *p++ = static_cast<unsigned char>(u.kind);
    switch (u.kind) {
      case LogicalUpdate::Value::u32:
        p = be(p, u.u32);
        break;
      case LogicalUpdate::Value::f32: {
        std::uint32_t b;
        std::memcpy(&b, &u.f32, 4);
        p = be(p, b);
        break;
      }
      case LogicalUpdate::Value::data:
        p = text(p, u.data);
        break;
      case LogicalUpdate::Value::entity:
        p = be(p, u.entity);
        break;
      case LogicalUpdate::Value::removed:
        break;
    }
    be(start, static_cast<std::uint32_t>(p - start - 4));
    end_ = p;
  }

 private:
  template <class T>
  static unsigned char* be(unsigned char* p, T v) noexcept {
    for (std::size_t i = 0; i < sizeof(T); ++i)
      p[i] = static_cast<unsigned char>(v >> (8 * (sizeof(T) - 1 - i)));
    return p + sizeof(T);
  }
  static unsigned char* text(unsigned char* p, std::string_view s) noexcept {
    p = be(p, static_cast<std::uint32_t>(s.size()));
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    return p + s.size();
  }
  void grow(std::size_t n) {
    std::size_t const used = static_cast<std::size_t>(end_ - begin_);
    std::size_t const want = std::max(used + n, 2 * static_cast<std::size_t>(cap_ - begin_));
    auto* b = static_cast<unsigned char*>(std::realloc(begin_, want));
    if (!b) throw std::bad_alloc();
    begin_ = b, end_ = b + used, cap_ = b + want;
  }
  unsigned char* begin_ = nullptr;
  unsigned char* end_ = nullptr;
  unsigned char* cap_ = nullptr;
};

// Plain structs a baseline decoder stores updates into: per entity, its
// scalars by attribute and its entries by attribute and key, in flat
// vectors (a decoder of a fixed schema would use fields; these stand for
// them at the same cost of a store).
struct PlainEntity {
  struct Entry {
    std::int32_t attr;
    std::uint32_t intKey;
    std::string stringKey;
    std::uint32_t u32;
    float f32;
    std::uint64_t entity;
  };
  std::vector<std::pair<std::int32_t, std::uint64_t>> scalars;  // u32, f32 bits or entity id
  std::vector<std::pair<std::int32_t, std::string>> strings;
  std::vector<Entry> entries;
  void store(LogicalUpdate const& u);
};

struct PlainInventory {
  std::unordered_map<std::uint64_t, PlainEntity> entities;
  std::size_t updates = 0;
  void store(LogicalUpdate const& u) {
    ++updates;
    entities[u.entityId].store(u);
  }
};

inline void PlainEntity::store(LogicalUpdate const& u) {
  using V = LogicalUpdate::Value;
  if (u.hasIntKey || u.hasStringKey) {
    for (Entry& e : entries) {
      if (e.attr == u.attrId && e.intKey == u.intKey && e.stringKey == u.stringKey) {
        e.u32 = u.u32, e.f32 = u.f32, e.entity = u.entity;
        return;
      }
    }
    entries.push_back(Entry{u.attrId, u.intKey, std::string(u.stringKey), u.u32, u.f32, u.entity});
    return;
  }
  if (u.kind == V::data) {
    for (auto& [a, s] : strings) {
      if (a == u.attrId) {
        s.assign(u.data);
        return;
      }
    }
    strings.emplace_back(u.attrId, std::string(u.data));
    return;
  }
  std::uint64_t v = u.kind == V::entity ? u.entity : u.u32;
  if (u.kind == V::f32) {
    std::uint32_t b;
    std::memcpy(&b, &u.f32, 4);
    v = b;
  }
  for (auto& [a, s] : scalars) {
    if (a == u.attrId) {
      s = v;
      return;
    }
  }
  scalars.emplace_back(u.attrId, v);
}

// Reads what BigEndianWriter wrote, storing every update into `into`.
// Returns the number of updates.
std::size_t readBigEndian(std::span<unsigned char const> bytes, PlainInventory& into);
// The same through raw pointers: one bounds check per field run.
std::size_t readRawPointer(std::span<unsigned char const> bytes, PlainInventory& into);

}  // namespace vantro::bench
