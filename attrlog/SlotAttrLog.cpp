#include "attrlog/SlotAttrLog.h"

#include <Kiv/NboAttrLogDemuxer.h>

#include <utility>

#include "attrlog/AdapterCore.h"
#include "attrlog/AttrHandles.h"
#include "attrlog/AttributeRows.h"
#include "attrlog/EntityOps.h"
#include "attrlog/XcvrAttrLog.h"

namespace Inventory::Xcvr {

namespace {

using namespace internal::attrlog;
using SA = Slot::KivNboAttrLogSa;
using Flow = Slot::KivNboAttrLogSa::FlowOut;
using Kiv::AttributeId;
using Kiv::StreamAdapter;

constexpr auto& gHandles = vantroSlotAttrHandles;

}  // namespace

// The per-collection traits read by the shared machinery.
struct SlotAttrLogAccess {
  template <class MapT, class KeyT, class DirtyMapT, AttributeId kId, int kSyncedBit>
  struct CollBase {
    using Adapter = SA;
    using Flow = ::Inventory::Xcvr::Flow;
    using Map = MapT;
    using Key = KeyT;
    using DirtyMap = DirtyMapT;
    static constexpr AttributeId id = kId;
    static constexpr int syncedBit = kSyncedBit;
  };

  // What every collection's traits read from its entry in
  // <Inventory/Xcvr/SlotAttributes.def>: the attribute handle, the map,
  // the flow's dirty map and synced bit, the doomed keys, removal and
  // lookup.  Entry<Row> adds its encoder.
#define VANTRO_COLLECTION(Name, name, KeyT, ValueT, MapValue, ValueArg, Id)                                \
  struct Name##Row : CollBase<Slot::Name##Map, KeyT, Flow::Name##DirtyMap, Id, Flow::k##Name##SyncedBit> { \
    using Value = ValueT;                                                                                  \
    static Kiv::KivAttr const* handle() { return gHandles.name; }                                          \
    static Map const* map(SA& sa) { return sa.slot() ? &sa.slot()->name##Map() : nullptr; }                \
    static DirtyMap& dirty(Flow& f) { return f.kivIs##Name##DirtyMap(); }                                  \
    static internal::DoomSet<Key>& doom(SA& sa) { return sa.name##Doom_; }                                 \
    static void del(Slot& s, Key k) { s.name##Del(k); }                                                    \
    static bool has(Slot const& s, Key k) { return s.name##Map().find(k) != nullptr; }                     \
  };
#include <Inventory/Xcvr/SlotAttributes.def>

  // The encoder of a collection's entries: the key, then (present
  // entries only) the value, each by its codec.  `send` writes or owes one
  // entry, `sendNode` a present one, `sendKey` the entry under a key as it
  // now stands.
  template <class Row, class Value = typename Row::Value>
  struct Entry : Row {
    using Key = typename Row::Key;
    static Outcome send(SA& sa, Key k, Value const& v, bool removed) {
      return entryChange<Flow>(sa, Row::id, Row::handle(), &Row::dirty, k, removed,
                               [&](Kiv::Ptr<Out> const& o) {
                                 internal::LogCodec<Key>::write(o, k);
                                 if (!removed) internal::LogCodec<Value>::write(o, v);
                               });
    }
    static Outcome sendNode(SA& sa, typename Row::Map::NodeType const& n) {
      return send(sa, n.key(), n.value(), false);
    }
    static Outcome sendKey(SA& sa, Key k) {
      auto const* n = Row::map(sa)->find(k);
      return n ? sendNode(sa, *n) : send(sa, k, Value{}, true);
    }
  };

  // The port's entry is the one special: its value is the port's entity id
  // on this log, found before anything is written.  A port without one
  // cannot be referenced yet: its key stays owed (parked) without holding
  // up the rest of the flow, and is sent once the runtime has given the
  // port an id.
  template <class Row>
  struct Entry<Row, Kiv::Ptr<Inventory::Port>> : Row {
    using Key = typename Row::Key;
    static Outcome send(SA& sa, Key k, Kiv::Ptr<Inventory::Port> const& given, bool removed) {
      Kiv::Ptr<Inventory::Port> const port = removed ? nullptr : given;
      Kiv::EntityId eid;
      if (port && sa.nboAttrLogOut()) {
        try {
          Kiv::Expect expect(Kiv::EntityIdUnavailableException::kId);
          eid = port->entityId(Kiv::Ptr<Out const>(sa.nboAttrLogOut().ptr()), false, true, true);
        } catch (Kiv::EntityIdUnavailableException const&) {
          if (!admitted(sa, Row::id)) return Outcome::untouched;
          EchoClear clear(sa);
          if (!gateLog(sa, Row::handle())) return Outcome::dropped;
          auto* f = static_cast<Flow*>(ensureFlow(sa));
          if (!f) return Outcome::dropped;
          f->attrIdIs(Row::id);
          internal::DirtyMapOps<typename Row::DirtyMap>::set(Row::dirty(*f), k, true);
          return Outcome::parked;
        }
      }
      return entryChange<Flow>(sa, Row::id, Row::handle(), &Row::dirty, k, !port,
                               [&](Kiv::Ptr<Out> const& o) {
                                 internal::LogCodec<Key>::write(o, k);
                                 if (port) internal::LogCodec<Kiv::Ptr<Inventory::Port>>::write(o, eid);
                               });
    }
    static Outcome sendNode(SA& sa, typename Row::Map::NodeType const& n) {
      return send(sa, n.key(), n.value(), false);
    }
    static Outcome sendKey(SA& sa, Key k) {
      auto const* n = Row::map(sa)->find(k);
      return n ? sendNode(sa, *n) : send(sa, k, nullptr, true);
    }
  };

  // A keyed change callback: the entry is refreshed on this log (no longer
  // doomed), then written or owed as it now stands.
  template <class C>
  static void changed(SA& sa, typename C::Key key) {
    if (!admitted(sa, C::id)) return;
    C::doom(sa).del(key);
    if (!sa.slot()) return;
    C::sendKey(sa, key);
  }

  // Transactions on a keyed collection: begin dooms every entry present on
  // this log; end deletes, once each and without echo, the entries still
  // doomed; abort forgets the doom.
  template <class C>
  static void transact(SA& sa, Kiv::StreamAdapter::AttrTransactionType type) {
    Slot* s = sa.slot();
    auto& doom = C::doom(sa);
    switch (type) {
      case Kiv::StreamAdapter::begin:
        doom.clear();
        if (s) {
          for (typename C::Map::IteratorConst it(*C::map(sa)); !it.atEnd(); it.advance()) doom.add(it.key());
        }
        break;
      case Kiv::StreamAdapter::end:
        for (auto const& key : doom.take()) {
          if (s && C::has(*s, key)) deleteQuietly(sa, [&] { C::del(*s, key); });
        }
        break;
      case Kiv::StreamAdapter::abort:
        doom.clear();
        break;
    }
  }
};

namespace {
using Access = SlotAttrLogAccess;

// The walk of handleAttrFlowOut, in identifier order: the runtime's
// isNondestructing, then a row per attribute of
// <Inventory/Xcvr/SlotAttributes.def> but the identity (sent in the
// orphan record): scalars and the transceiver from their change callback,
// strings in pieces, collections entry by entry.
constexpr FlowRow<SA> kRows[] = {
    {6, RowKind::scalar, Flow::kIsNondestructingBit, &SA::onIsNondestructing, nullptr},
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) VANTRO_FLOW_ROW_##Log(Name, Id)
#define VANTRO_CHILD(Name, name, Type, Id) VANTRO_FLOW_ROW_scalar(Name, Id)
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) VANTRO_FLOW_ROW_collection(Name, Id)
#include <Inventory/Xcvr/SlotAttributes.def>
};

}  // namespace

// --- the entity's operations --------------------------------------------------

template struct internal::attrlog::EntityAttrLog<Slot, SA>;

// --- construction ---------------------------------------------------------------

SA::KivNboAttrLogSa(Kiv_BitSet flags, Kiv::Ptr<Slot> const& slot, unsigned int value,
                    Kiv::Ptr<Out> const& out, Kiv::PtrInterface* msgChannelEntry)
    : AdapterBase(flags, value, out, msgChannelEntry) {
  attach(slot.ptr());
}

std::span<FlowRow<SA> const> SA::rows() noexcept { return kRows; }

void SA::kivInstantiateSerialize() {
  Kiv::Entity::KivNboAttrLogSa::kivInstantiateSerialize();
  onXcvr();
}

void SA::doRemountSelf(Kiv::Ptr<Out> const& out) {
  // The transceiver's adapter on the log being left, found before the
  // remount moves this adapter.
  Slot* s = slot();
  Kiv::Ptr<Xcvr> x = s ? s->xcvr() : nullptr;
  Kiv::Ptr<Xcvr::KivNboAttrLogSa> child = xcvrNboAttrLogAdapter(Kiv::Ptr<Xcvr const>(x));
  Kiv::Entity::KivNboAttrLogSa::doRemountSelf(out);
  if (child) child->doRemountSelf(nullptr);
}

// --- scalars and strings ----------------------------------------------------------

void SA::onIsNondestructing() {
  sendScalar<Flow, bool>(*this, kIsNondestructingAttrId, Flow::kIsNondestructingBit,
                         gHandles.isNondestructing, true,
                         [this] { return slot() && slot()->isNondestructing(); });
}

// One change callback per scalar (written at once or owed) or string
// (in pieces), the value read from the slot when the record is written.
// A scalar's body (change<Name>) is inline into both its callback and the
// notifiee's, so that a change the slot dispatches reaches the log's
// buffer through one call (the value's runtime writer aside).
#define VANTRO_ATTRLOG_CALLBACK_scalar(Name, name, Type, Id)                         \
  namespace {                                                                        \
  [[gnu::always_inline]] inline void change##Name(SA& sa) {                          \
    if (!sa.slot()) return;                                                          \
    sendScalar<Flow, Type>(sa, Id, Flow::k##Name##Bit, gHandles.name, false,         \
                           [&sa]() -> decltype(auto) { return sa.slot()->name(); }); \
  }                                                                                  \
  }                                                                                  \
  void SA::on##Name() { change##Name(*this); }
#define VANTRO_ATTRLOG_CALLBACK_string(Name, name, Type, Id) \
  VANTRO_ATTRLOG_STRING_CALLBACK(Name, name, Id, slot)
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  VANTRO_ATTRLOG_CALLBACK_##Log(Name, name, Type, Id)
#include <Inventory/Xcvr/SlotAttributes.def>
#undef VANTRO_ATTRLOG_CALLBACK_scalar
#undef VANTRO_ATTRLOG_CALLBACK_string

// --- keyed collections -----------------------------------------------------------------

// Per collection: the change callback, the entry and the whole-collection
// serialisers, all through the collection's Entry.
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id)                       \
  void SA::on##Name(Key key) { Access::changed<Access::Entry<Access::Name##Row>>(*this, key); } \
  void SA::kivHandle##Name##SerializeSing(Key key, ValueArg value, bool removed) {              \
    Access::Entry<Access::Name##Row>::send(*this, key, value, removed);                         \
  }                                                                                             \
  bool SA::kivHandle##Name##SerializeColl() { return serializeColl<Access::Entry<Access::Name##Row>>(*this); }
#include <Inventory/Xcvr/SlotAttributes.def>

void SA::kivHandlePortSerializeSing(unsigned int key, Kiv::Ptr<Inventory::Port> const& port) {
  kivHandlePortSerializeSing(key, port, !port);
}

// --- the transceiver ----------------------------------------------------------------------

void SA::onXcvr() {
  if (!admitted(*this, kXcvrAttrId)) return;
  EchoClear clear(*this);
  xcvrDoomed_ = false;
  Slot* s = slot();
  if (!s) return;
  Kiv::Ptr<Xcvr> x = s->xcvr();
  if (flag(kSuppressEchoBit)) {
    bindAnnouncedChild(x.ptr());
    return;
  }
  Kiv::Ptr<Out> out = gateLog(*this, gHandles.xcvr);
  if (!out) return;
  Outcome const o = routeChange<Flow>(*this, *out, kXcvrAttrId, false,
                                      [](Flow& f, bool owed) { f.kivIsXcvrDirtyIs(owed); });
  if (o != Outcome::written) return;
  if (!x) {
    writeRecord(*this, out, RecordShape{-kXcvrAttrId, false, 0}, [](Kiv::Ptr<Out> const&) {});
    return;
  }
  writeChild([&] { return xcvrNboAttrLogAdapterIs(inheritedFlags(*this), x, 1, out, msgChannelEntry()); },
             [](Flow& f) {
               f.attrIdIs(kXcvrAttrId);
               f.kivIsXcvrDirtyIs(true);
             });
}

Kiv::Ptr<Xcvr::KivNboAttrLogSa> SA::xcvrNboAttrLogAdapter(Kiv::Ptr<Xcvr const> const& xcvr) const {
  return childAdapter<Xcvr::KivNboAttrLogSa>(xcvr.ptr());
}
Kiv::Ptr<Xcvr::KivNboAttrLogSa> SA::xcvrNboAttrLogAdapter(Kiv::Ptr<Xcvr const> const& xcvr) {
  return childAdapter<Xcvr::KivNboAttrLogSa>(xcvr.ptr());
}

Kiv::Ptr<Xcvr::KivNboAttrLogSa> SA::xcvrNboAttrLogAdapterIs(Kiv_BitSet flags, Kiv::Ptr<Xcvr> const& xcvr,
                                                            unsigned int value, Kiv::Ptr<Out> const& out,
                                                            Kiv::PtrInterface* msgChannelEntry) {
  return childAdapterIs<Xcvr::KivNboAttrLogSa>(
      flags, xcvr, value, out, msgChannelEntry, kXcvrAttrId, "transceiver",
      [&](Kiv::Ptr<Out> const& o) { internal::LogCodec<Inventory::SlotId>::write(o, xcvr->slotId()); });
}

Kiv::Ptr<Xcvr::KivNboAttrLogSa> SA::xcvrNboAttrLogAdapterDel(Kiv::Ptr<Xcvr> const& xcvr) {
  return childAdapterDel<Xcvr::KivNboAttrLogSa>(xcvr.ptr());
}

// --- flow-out, transactions, notifications, orphans ------------------------------------------

void SA::handleAttrTransaction(AttributeId attr, AttrTransactionType type, unsigned int n) {
  Kiv::Ptr<Kiv::NboAttrLog::Demuxer> demux = streamDemuxer();
  Kiv::Ptr<Kiv::NboAttrLog::FlowIn> in = transactionFlowIn(*this, demux, attr, type);
  switch (attr) {
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) VANTRO_TRANSACTION_##Log(Id)
#define VANTRO_CHILD(Name, name, Type, Id) \
  case Id:                                 \
    name##Transaction(type);               \
    break;
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) \
  case Id:                                                                \
    Access::transact<Access::Entry<Access::Name##Row>>(*this, type);      \
    break;
#include <Inventory/Xcvr/SlotAttributes.def>
    default:
      break;
  }
  Kiv::Entity::KivNboAttrLogSa::handleAttrTransaction(attr, type, n);
}

// The transceiver at a transaction on 264: the begin dooms it on this log
// by setting outbound-off (bit 5) on its adapter, which the child echo
// clears when the peer announces it again.  The end is the runtime base's:
// a source's full pass always carries the transceiver's record (its child
// record, or the removal -264), so nothing is left here to sweep.  A doom
// that lapses (end or abort without the announcement) only clears the bit
// again, so that the transceiver's own changes are written once more.
void SA::xcvrTransaction(AttrTransactionType type) {
  Slot* s = slot();
  Kiv::Ptr<Xcvr::KivNboAttrLogSa> child =
      s ? xcvrNboAttrLogAdapter(Kiv::Ptr<Xcvr const>(s->xcvr())) : nullptr;
  if (type == begin) {
    xcvrDoomed_ = child != nullptr;
    if (child) child->flagIs(kOutboundOffBit, true);
    return;
  }
  if (std::exchange(xcvrDoomed_, false) && child) child->flagIs(kOutboundOffBit, false);
}

void SA::doNotification(AttributeId attr, void* key) {
  switch (attr) {
    case kIsNondestructingAttrId:
      onIsNondestructing();
      return;
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  case Id:                                                  \
    on##Name();                                             \
    return;
#define VANTRO_CHILD(Name, name, Type, Id) \
  case Id:                                 \
  case -Id:                                \
    on##Name();                            \
    return;
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) \
  case Id:                                                                \
  case -Id:                                                               \
    if (key) on##Name(*static_cast<Key*>(key));                           \
    return;
#include <Inventory/Xcvr/SlotAttributes.def>
    default:
      return;
  }
}

void SA::doSerializeOrphan() {
  Slot* s = slot();
  if (!s) return;
  serializeOrphan(*this, {"Inventory::Xcvr::Slot"}, [s](Kiv::Ptr<Out> const& o) {
    Inventory::operator<<(o, s->slotId());
    o << s->slotType();
  });
}

// --- the notifiee -----------------------------------------------------------------------------

SA::KivNboAttrLogSaAdapter_::~KivNboAttrLogSaAdapter_() = default;

void SA::KivNboAttrLogSaAdapter_::onIsNondestructing() {
  forward([](SA& r) { r.onIsNondestructing(); });
}
#define VANTRO_FORWARD_scalar(Name) forward([](SA& r) { change##Name(r); });
#define VANTRO_FORWARD_string(Name) forward([](SA& r) { r.on##Name(); });
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  void SA::KivNboAttrLogSaAdapter_::on##Name() { VANTRO_FORWARD_##Log(Name) }
#define VANTRO_CHILD(Name, name, Type, Id)       \
  void SA::KivNboAttrLogSaAdapter_::on##Name() { \
    forward([](SA& r) { r.on##Name(); });        \
  }
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) \
  void SA::KivNboAttrLogSaAdapter_::on##Name(Key key) {                   \
    forward([key](SA& r) { r.on##Name(key); });                           \
  }
#include <Inventory/Xcvr/SlotAttributes.def>
#undef VANTRO_FORWARD_scalar
#undef VANTRO_FORWARD_string

// --- the flow ---------------------------------------------------------------------------------

Flow::FlowOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::StreamAdapter* sa, Kiv::ConnectDesc const& desc,
              bool b, AttributeId start)
    : Kiv::NboAttrLog::FlowOut(out, sa, desc, b, start) {
  // A scalar at or after `start` is owed; a collection before it counts as
  // synced.
  for (FlowRow<SA> const& row : kRows) {
    dirtyBitIs(row.dirtyBit, row.kind == RowKind::collection ? row.id < start : row.id >= start);
  }
}

Flow::~FlowOut() = default;

// The base's answer, then every row of the walk: a scalar, string or the
// child owed, a collection with owed keys or a full pass owed.
bool Flow::hasDirtyAttributes() const {
  if (Kiv::NboAttrLog::FlowOut::hasDirtyAttributes()) return true;
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) \
  if (name##Dirty_.members() != 0) return true;
#include <Inventory/Xcvr/SlotAttributes.def>
  for (FlowRow<SA> const& row : kRows) {
    if (dirtyBit(row.dirtyBit) != (row.kind == RowKind::collection)) return true;
  }
  return false;
}

#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id)              \
  Kiv::Ptr<Flow::KivKivIs##Name##Dirty> Flow::newKivIs##Name##Dirty(Key key, bool v) { \
    return internal::DirtyMapOps<Name##DirtyMap>::insert(name##Dirty_, key, v);        \
  }                                                                                    \
  void Flow::kivIs##Name##DirtyIs(Key key, bool v) {                                   \
    internal::DirtyMapOps<Name##DirtyMap>::set(name##Dirty_, key, v);                  \
  }                                                                                    \
  bool Flow::kivIs##Name##DirtyDel(Key key) {                                          \
    return internal::DirtyMapOps<Name##DirtyMap>::del(name##Dirty_, key);              \
  }                                                                                    \
  bool Flow::kivIs##Name##DirtyDel(Name##DirtyMap::Iterator& it) {                     \
    return internal::DirtyMapOps<Name##DirtyMap>::delNode(name##Dirty_, it.ptr());     \
  }
#include <Inventory/Xcvr/SlotAttributes.def>

}  // namespace Inventory::Xcvr
