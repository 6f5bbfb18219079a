#include "attrlog/SlotAttrLog.h"

#include <Kiv/NboAttrLogDemuxer.h>

#include <utility>

#include "attrlog/AdapterCore.h"
#include "attrlog/AdapterLifecycle.h"
#include "attrlog/AttributeRows.h"
#include "attrlog/EntityOperations.h"
#include "attrlog/EntityOps.h"
#include "attrlog/XcvrAttrLog.h"
#include "attrlog/AttrHandles.h"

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
  // Remembers the exception leaving a change callback; forgotten() clears
  // it when the next callback starts.
  static void failed(SA& sa);
  static void forgotten(SA& sa) noexcept;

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
  // lookup.  Each collection adds its encoder (send, sendNode, sendKey).
#define VANTRO_COLLECTION(Name, name, KeyT, Value, MapValue, ValueArg, Id)                                 \
  struct Name##Row : CollBase<Slot::Name##Map, KeyT, Flow::Name##DirtyMap, Id, Flow::k##Name##SyncedBit> { \
    static Kiv::KivAttr const* handle() { return gHandles.name; }                                          \
    static Map const* map(SA& sa) { return sa.slot() ? &sa.slot()->name##Map() : nullptr; }                \
    static DirtyMap& dirty(Flow& f) { return f.kivIs##Name##DirtyMap(); }                                  \
    static internal::DoomSet<Key>& doom(SA& sa) { return sa.name##Doom_; }                                 \
    static void del(Slot& s, Key k) { s.name##Del(k); }                                                    \
    static bool has(Slot const& s, Key k) { return s.name##Map().find(k) != nullptr; }                     \
  };
#include <Inventory/Xcvr/SlotAttributes.def>

  struct SmbusDeviceId : SmbusDeviceIdRow {
    static Outcome send(SA& sa, Key k, Hardware::SmbusDeviceId v, bool removed) {
      return entryChange<Flow>(sa, id, handle(), &dirty, k, removed, [&](Kiv::Ptr<Out> const& o) {
        o << k;
        if (!removed) Hardware::operator<<(o, v);
      });
    }
    static Outcome sendNode(SA& sa, Map::NodeType const& n) { return send(sa, n.key(), n.value(), false); }
    static Outcome sendKey(SA& sa, Key k) {
      auto const* n = sa.slot()->smbusDeviceIdMap().find(k);
      return n ? sendNode(sa, *n) : send(sa, k, {}, true);
    }
  };

  struct Port : PortRow {
    // The port's entity id on this log is found before anything is
    // written.  A port without one cannot be referenced yet: its key stays
    // owed (parked) without holding up the rest of the flow, and is sent
    // once the runtime has given the port an id.
    static Outcome send(SA& sa, Key k, Kiv::Ptr<Inventory::Port> const& port) {
      Kiv::EntityId eid;
      if (port && sa.nboAttrLogOut()) {
        try {
          Kiv::Expect expect(Kiv::EntityIdUnavailableException::kId);
          eid = port->entityId(Kiv::Ptr<Out const>(sa.nboAttrLogOut().ptr()), false, true, true);
        } catch (Kiv::EntityIdUnavailableException const&) {
          if (!admitted(sa, id)) return Outcome::untouched;
          EchoClear clear(sa);
          if (!gateLog(sa, handle())) return Outcome::dropped;
          auto* f = static_cast<Flow*>(ensureFlow(sa));
          if (!f) return Outcome::dropped;
          f->attrIdIs(id);
          internal::DirtyMapOps<DirtyMap>::set(dirty(*f), k, true);
          return Outcome::parked;
        }
      }
      return entryChange<Flow>(sa, id, handle(), &dirty, k, !port, [&](Kiv::Ptr<Out> const& o) {
        o << k;
        if (port) o << eid;
      });
    }
    static Outcome sendNode(SA& sa, Map::NodeType const& n) { return send(sa, n.key(), n.value()); }
    static Outcome sendKey(SA& sa, Key k) {
      auto const* n = sa.slot()->portMap().find(k);
      return n ? sendNode(sa, *n) : send(sa, k, nullptr);
    }
  };

  struct LaneToChannelMapping : LaneToChannelMappingRow {
    static Outcome send(SA& sa, Key k, ChannelDesc v, bool removed) {
      return entryChange<Flow>(sa, id, handle(), &dirty, k, removed, [&](Kiv::Ptr<Out> const& o) {
        o << k;
        if (!removed) o << v;
      });
    }
    static Outcome sendNode(SA& sa, Map::NodeType const& n) { return send(sa, n.key(), n.value(), false); }
    static Outcome sendKey(SA& sa, Key k) {
      auto const* n = sa.slot()->laneToChannelMappingMap().find(k);
      return n ? sendNode(sa, *n) : send(sa, k, {}, true);
    }
  };

  // The trace lengths write a float after the key.
  template <class Row>
  struct Trace : Row {
    static Outcome send(SA& sa, unsigned char k, float v, bool removed) {
      return entryChange<Flow>(sa, Row::id, Row::handle(), &Row::dirty, k, removed,
                               [&](Kiv::Ptr<Out> const& o) {
                                 o << k;
                                 if (!removed) o << v;
                               });
    }
  };

  struct ScaledXcvrRxTraceLength : Trace<ScaledXcvrRxTraceLengthRow> {
    static Outcome sendNode(SA& sa, Map::NodeType const& n) { return send(sa, n.key(), n.value(), false); }
    static Outcome sendKey(SA& sa, Key k) {
      auto const* n = sa.slot()->scaledXcvrRxTraceLengthMap().find(k);
      return n ? sendNode(sa, *n) : send(sa, k, 0.0f, true);
    }
  };

  struct ScaledXcvrTxTraceLength : Trace<ScaledXcvrTxTraceLengthRow> {
    static Outcome sendNode(SA& sa, Map::NodeType const& n) { return send(sa, n.key(), n.value(), false); }
    static Outcome sendKey(SA& sa, Key k) {
      auto const* n = sa.slot()->scaledXcvrTxTraceLengthMap().find(k);
      return n ? sendNode(sa, *n) : send(sa, k, 0.0f, true);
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

bool isCollection(AttributeId a) {
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) \
  if (a == Id) return true;
#include <Inventory/Xcvr/SlotAttributes.def>
  return false;
}

}  // namespace

// --- the entity's operations --------------------------------------------------

VANTRO_ATTRLOG_ENTITY_OPERATIONS(Slot, SA)

// --- construction and lifecycle -----------------------------------------------

VANTRO_ATTRLOG_ADAPTER_LIFECYCLE(Slot, slot)

// Mode 2 holds every keyed collection inside a transaction; another mode
// closes only the transactions this adapter opened, so an adapter made
// outside mode 2 never ends a transaction that did not begin (which would
// delete entries the peer never saw).
void SA::applySyncMode() { applyKeyedSyncMode(*this, syncTransactionsOpen_, kKeyedAttrIds); }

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

Kiv::Ptr<Kiv::NboAttrLog::FlowOut> SA::flowOutIs(Kiv::Ptr<Out> const& out, Kiv::ConnectDesc const& desc,
                                                 bool b, AttributeId start) {
  return Kiv::make<Flow>(out, this, desc, b, start);
}

void SA::freeResyncState(Kiv::Ptr<BaseFlowOut> const& flow) {
  if (!flow) return;
  if (flow->valueIter() && flow->valueIterAttr() == kDerivedNameAttrId) flow->valueIterDel();
  if (flow->bookmark() && isCollection(flow->bookmarkAttr())) flow->bookmarkDel();
}

// --- failures inside the slot's dispatch -----------------------------------------

void SA::onNotificationException(AttributeId attr) {
  settleFailure(
      failedWrite_, true, [&] { Kiv::Entity::KivNboAttrLogSa::onNotificationException(attr); },
      [&] { oweAgain(attr); });
}

// A change whose write failed is owed again: a scalar or string by its
// dirty bit, a collection (whose key is not known here) by a full pass.
void SA::oweAgain(AttributeId attr) {
  auto* f = static_cast<Flow*>(ensureFlow(*this));
  if (!f) return;
  for (FlowRow<SA> const& row : kRows) {
    if (row.id != attr) continue;
    if (row.kind == RowKind::collection) {
      int const bit = attr == 262   ? Flow::kSmbusDeviceIdSyncedBit
                      : attr == 265 ? Flow::kPortSyncedBit
                      : attr == 267 ? Flow::kLaneToChannelMappingSyncedBit
                      : attr == 268 ? Flow::kScaledXcvrRxTraceLengthSyncedBit
                                    : Flow::kScaledXcvrTxTraceLengthSyncedBit;
      f->dirtyBitIs(bit, false);
    } else {
      f->dirtyBitIs(row.dirtyBit, true);
    }
    return;
  }
}

// --- scalars and strings ----------------------------------------------------------

void SA::onIsNondestructing() {
  if (!slot()) return;
  scalarChange<Flow>(*this, {kIsNondestructingAttrId, false, 1}, Flow::kIsNondestructingBit,
                     gHandles.isNondestructing, [this](Kiv::Ptr<Out> const& o) {
                       Slot* s = slot();
                       o << (s && s->isNondestructing());
                     });
}

void SA::onMboDevice() {
  if (!slot()) return;
  scalarChange<Flow>(*this, {kMboDeviceAttrId}, Flow::kMboDeviceBit, gHandles.mboDevice,
                     [this](Kiv::Ptr<Out> const& o) { o << static_cast<int>(slot()->mboDevice()); });
}

void SA::onMdioPortAddress() {
  if (!slot()) return;
  scalarChange<Flow>(
      *this, {kMdioPortAddressAttrId}, Flow::kMdioPortAddressBit, gHandles.mdioPortAddress,
      [this](Kiv::Ptr<Out> const& o) { Hardware::Mdio::operator<<(o, slot()->mdioPortAddress()); });
}

void SA::onXcvrSlotCapabilities() {
  if (!slot()) return;
  scalarChange<Flow>(*this, {kXcvrSlotCapabilitiesAttrId}, Flow::kXcvrSlotCapabilitiesBit,
                     gHandles.xcvrSlotCapabilities,
                     [this](Kiv::Ptr<Out> const& o) { o << slot()->xcvrSlotCapabilities(); });
}

void SA::onDerivedName() { kivHandleDerivedNameSerialize(); }

bool SA::kivHandleDerivedNameSerialize() {
  if (!slot()) return true;
  return serializeString<Flow>(
      *this, StringRow{kDerivedNameAttrId, gHandles.derivedName}, [this] { return slot()->derivedName(); },
      [](Flow& f, bool owed) { f.kivIsDerivedNameDirtyIs(owed); });
}

// --- keyed collections -----------------------------------------------------------------

void SA::onSmbusDeviceId(unsigned char key) { Access::changed<Access::SmbusDeviceId>(*this, key); }
void SA::onPort(unsigned int key) { Access::changed<Access::Port>(*this, key); }
void SA::onLaneToChannelMapping(LaneId key) { Access::changed<Access::LaneToChannelMapping>(*this, key); }
void SA::onScaledXcvrRxTraceLength(unsigned char key) {
  Access::changed<Access::ScaledXcvrRxTraceLength>(*this, key);
}
void SA::onScaledXcvrTxTraceLength(unsigned char key) {
  Access::changed<Access::ScaledXcvrTxTraceLength>(*this, key);
}

void SA::kivHandleSmbusDeviceIdSerializeSing(unsigned char key, Hardware::SmbusDeviceId value, bool removed) {
  Access::SmbusDeviceId::send(*this, key, value, removed);
}
void SA::kivHandlePortSerializeSing(unsigned int key, Kiv::Ptr<Inventory::Port> const& port) {
  Access::Port::send(*this, key, port);
}
void SA::kivHandleLaneToChannelMappingSerializeSing(LaneId key, ChannelDesc value, bool removed) {
  Access::LaneToChannelMapping::send(*this, key, value, removed);
}
void SA::kivHandleScaledXcvrRxTraceLengthSerializeSing(unsigned char key, float value, bool removed) {
  Access::ScaledXcvrRxTraceLength::send(*this, key, value, removed);
}
void SA::kivHandleScaledXcvrTxTraceLengthSerializeSing(unsigned char key, float value, bool removed) {
  Access::ScaledXcvrTxTraceLength::send(*this, key, value, removed);
}

bool SA::kivHandleSmbusDeviceIdSerializeColl() { return serializeColl<Access::SmbusDeviceId>(*this); }
bool SA::kivHandlePortSerializeColl() { return serializeColl<Access::Port>(*this); }
bool SA::kivHandleLaneToChannelMappingSerializeColl() {
  return serializeColl<Access::LaneToChannelMapping>(*this);
}
bool SA::kivHandleScaledXcvrRxTraceLengthSerializeColl() {
  return serializeColl<Access::ScaledXcvrRxTraceLength>(*this);
}
bool SA::kivHandleScaledXcvrTxTraceLengthSerializeColl() {
  return serializeColl<Access::ScaledXcvrTxTraceLength>(*this);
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
    // The echo of a transceiver the peer announced: bind its adapter here
    // to the entity id the peer sent (where the decoder left the input).
    Kiv::Ptr<Out> out = nboAttrLogOut();
    if (!x || !out) return;
    Kiv::Ptr<Kiv::NboAttrLog::In> in = out->reverseLog();
    if (!in) return;
    Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa> child =
        x->kivNboAttrLogSaIs(inheritedFlags(*this), 1, out, msgChannelEntry());
    child->doEntityIdIs(in->nextEntityId(), Kiv::demuxFor(in), true);
    child->flagIs(kOutboundOffBit, false);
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
  try {
    Kiv::Expect expect(Kiv::EntityIdUnavailableException::kId);
    Kiv::Ptr<Xcvr::KivNboAttrLogSa> child =
        xcvrNboAttrLogAdapterIs(inheritedFlags(*this), x, 1, out, msgChannelEntry());
    doFixChildFlags(Kiv::Ptr<Kiv::StreamAdapter>(child.ptr()));
    if (syncMode() == syncModeTransaction || flag(kHandlingScheduledFlowOutBit)) doThis();
  } catch (Kiv::EntityIdUnavailableException const&) {
    if (auto* f = static_cast<Flow*>(ensureFlow(*this))) {
      f->attrIdIs(kXcvrAttrId);
      f->kivIsXcvrDirtyIs(true);
      f->kivDataBitsIs(static_cast<unsigned char>(f->kivDataBits() | BaseFlowOut::kStopBit));
    }
  }
}

Kiv::Ptr<Xcvr::KivNboAttrLogSa> SA::xcvrNboAttrLogAdapter(Kiv::Ptr<Xcvr const> const& xcvr) const {
  return const_cast<SA*>(this)->xcvrNboAttrLogAdapter(xcvr);
}
Kiv::Ptr<Xcvr::KivNboAttrLogSa> SA::xcvrNboAttrLogAdapter(Kiv::Ptr<Xcvr const> const& xcvr) {
  if (!xcvr || !nboAttrLogOut()) return nullptr;
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> sa =
      xcvr->kivNboAttrLogSa(Kiv::Ptr<Out const>(nboAttrLogOut().ptr()));
  return Kiv::Ptr<Xcvr::KivNboAttrLogSa>(dynamic_cast<Xcvr::KivNboAttrLogSa*>(sa.ptr()));
}

Kiv::Ptr<Xcvr::KivNboAttrLogSa> SA::xcvrNboAttrLogAdapterIs(Kiv_BitSet flags, Kiv::Ptr<Xcvr> const& xcvr,
                                                            unsigned int value, Kiv::Ptr<Out> const& out,
                                                            Kiv::PtrInterface* msgChannelEntry) {
  Kiv::Ptr<Xcvr::KivNboAttrLogSa> child = xcvrNboAttrLogAdapter(Kiv::Ptr<Xcvr const>(xcvr));
  if (child) {
    // The adapter's own announcement state decides; the flags handed down
    // do not overwrite it.
    bool const announced = child->flag(kChildAnnouncedBit);
    child->kivFlags().notificationFlagsIs(flags);
    child->flagIs(kChildAnnouncedBit, announced);
    if (announced) return child;
  } else {
    child = Kiv::make<Xcvr::KivNboAttrLogSa>(flags, xcvr, value, out, msgChannelEntry);
    child->hasNotificationActiveIs(true);
    child->kivOnInit();
  }
  if (!child->entityId().isAssigned()) {
    Kiv::throwEntityIdUnavailableException(Kiv::String8("transceiver adapter has no entity id on this log"));
  }
  Kiv::Ptr<Out> const& log = nboAttrLogOut();
  if (log) {
    writeRecord(*this, log, RecordShape{kXcvrAttrId, true, 0, Kiv::NboAttrLog::kChildRecordCode},
                [&](Kiv::Ptr<Out> const& o) {
                  Inventory::operator<<(o, xcvr->slotId());
                  o << child->entityId();
                });
  }
  return child;
}

Kiv::Ptr<Xcvr::KivNboAttrLogSa> SA::xcvrNboAttrLogAdapterDel(Kiv::Ptr<Xcvr> const& xcvr) {
  if (!xcvr) return nullptr;
  Kiv::Ptr<Xcvr::KivNboAttrLogSa> child = xcvrNboAttrLogAdapter(Kiv::Ptr<Xcvr const>(xcvr));
  if (child) child->doRemountSelf(nullptr);
  return child;
}

// --- flow-out, transactions, notifications, orphans ------------------------------------------

AttributeId SA::handleAttrFlowOut(AttributeId start) {
  return walkFlowOut<SA, Flow>(*this, start, std::span<FlowRow<SA> const>(kRows), [this](AttributeId a) {
    return Kiv::Entity::KivNboAttrLogSa::handleAttrFlowOut(a);
  });
}

void SA::handleAttrTransaction(AttributeId attr, AttrTransactionType type, unsigned int n) {
  using It = Kiv::String8::Iterator;
  Kiv::Ptr<Kiv::NboAttrLog::Demuxer> demux = streamDemuxer();
  Kiv::Ptr<Kiv::NboAttrLog::FlowIn> in = transactionFlowIn(*this, demux, attr, type);
  auto base = [&] { Kiv::Entity::KivNboAttrLogSa::handleAttrTransaction(attr, type, n); };
  switch (attr) {
    case kDerivedNameAttrId:
      if (!in || in->aid() != kDerivedNameAttrId) return;
      if (type == abort || type == end) {
        Kiv::NboAttrLog::kivFlowInIteratorDel<It>(in.ptr(), attr);
        demux->flowInDel(entityId());
      }
      base();
      return;
    case kSmbusDeviceIdAttrId:
      Access::transact<Access::SmbusDeviceId>(*this, type);
      break;
    case kPortAttrId:
      Access::transact<Access::Port>(*this, type);
      break;
    case kLaneToChannelMappingAttrId:
      Access::transact<Access::LaneToChannelMapping>(*this, type);
      break;
    case kScaledXcvrRxTraceLengthAttrId:
      Access::transact<Access::ScaledXcvrRxTraceLength>(*this, type);
      break;
    case kScaledXcvrTxTraceLengthAttrId:
      Access::transact<Access::ScaledXcvrTxTraceLength>(*this, type);
      break;
    case kXcvrAttrId: {
      // The transceiver is doomed on this log from the begin until the peer
      // announces it again (the child echo) or it changes here; the end
      // removes a transceiver still doomed.  Its adapter keeps writing
      // meanwhile, so local changes are not lost.
      Slot* s = slot();
      if (type == begin) {
        xcvrDoomed_ = s && s->xcvr() && xcvrNboAttrLogAdapter(Kiv::Ptr<Xcvr const>(s->xcvr()));
      } else if (type == end) {
        if (std::exchange(xcvrDoomed_, false) && s && s->xcvr()) deleteQuietly(*this, [&] { s->xcvrDel(); });
      } else {
        xcvrDoomed_ = false;
      }
      break;
    }
    default:
      break;
  }
  base();
}

void SA::doNotification(AttributeId attr, void* key) {
  switch (attr) {
    case kIsNondestructingAttrId:
      onIsNondestructing();
      return;
    case kDerivedNameAttrId:
      onDerivedName();
      return;
    case kMboDeviceAttrId:
      onMboDevice();
      return;
    case kMdioPortAddressAttrId:
      onMdioPortAddress();
      return;
    case kXcvrAttrId:
    case -kXcvrAttrId:
      onXcvr();
      return;
    case kXcvrSlotCapabilitiesAttrId:
      onXcvrSlotCapabilities();
      return;
    default:
      break;
  }
  if (!key) return;
  switch (attr < 0 ? -attr : attr) {
    case kSmbusDeviceIdAttrId:
      onSmbusDeviceId(*static_cast<unsigned char*>(key));
      return;
    case kPortAttrId:
      onPort(*static_cast<unsigned int*>(key));
      return;
    case kLaneToChannelMappingAttrId:
      onLaneToChannelMapping(*static_cast<LaneId*>(key));
      return;
    case kScaledXcvrRxTraceLengthAttrId:
      onScaledXcvrRxTraceLength(*static_cast<unsigned char*>(key));
      return;
    case kScaledXcvrTxTraceLengthAttrId:
      onScaledXcvrTxTraceLength(*static_cast<unsigned char*>(key));
      return;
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

Kiv::Ptr<Kiv::PtrInterface::NotifieeConst> SA::KivNboAttrLogSaAdapter_::kivReactor() const {
  return Kiv::Ptr<Kiv::PtrInterface::NotifieeConst>(reactor_);
}
Kiv::PtrInterface::NotifieeConst* SA::KivNboAttrLogSaAdapter_::kivRawReactor() const { return reactor_; }
Kiv::Ptr<SA> SA::KivNboAttrLogSaAdapter_::kivReactorAdapter() const { return Kiv::Ptr<SA>(reactor_); }
void SA::KivNboAttrLogSaAdapter_::kivReactorAdapterIs(Kiv::Ptr<SA> const& r) {
  if (r.ptr() != reactor_) reactor_ = r.ptr();
}

void SA::KivNboAttrLogSaAdapter_::hasNotificationActiveIs(bool active) {
  notifieeActiveIs<Slot::Notifiee>(*this, reactor_, active);
}
void SA::KivNboAttrLogSaAdapter_::kivDoZombieReactors(bool zombie) {
  notifieeZombieIs<Slot::Notifiee>(*this, zombie);
}
void SA::KivNboAttrLogSaAdapter_::onNotificationException(AttributeId attr) {
  if (reactor_) reactor_->onNotificationException(attr);
}
void SA::KivNboAttrLogSaAdapter_::onZeroReferences() {
  notifieeZeroReferences<Slot::Notifiee>(*this, reactor_);
}

void SlotAttrLogAccess::failed(SA& sa) { sa.failedWrite_ = std::current_exception(); }
void SlotAttrLogAccess::forgotten(SA& sa) noexcept { sa.failedWrite_ = nullptr; }

void SA::KivNboAttrLogSaAdapter_::onIsNondestructing() {
  forwardCallback<SlotAttrLogAccess>(reactor_, [](SA& r) { r.onIsNondestructing(); });
}
void SA::KivNboAttrLogSaAdapter_::onDerivedName() {
  forwardCallback<SlotAttrLogAccess>(reactor_, [](SA& r) { r.onDerivedName(); });
}
void SA::KivNboAttrLogSaAdapter_::onMboDevice() {
  forwardCallback<SlotAttrLogAccess>(reactor_, [](SA& r) { r.onMboDevice(); });
}
void SA::KivNboAttrLogSaAdapter_::onSmbusDeviceId(unsigned char key) {
  forwardCallback<SlotAttrLogAccess>(reactor_, [key](SA& r) { r.onSmbusDeviceId(key); });
}
void SA::KivNboAttrLogSaAdapter_::onMdioPortAddress() {
  forwardCallback<SlotAttrLogAccess>(reactor_, [](SA& r) { r.onMdioPortAddress(); });
}
void SA::KivNboAttrLogSaAdapter_::onXcvr() {
  forwardCallback<SlotAttrLogAccess>(reactor_, [](SA& r) { r.onXcvr(); });
}
void SA::KivNboAttrLogSaAdapter_::onPort(unsigned int key) {
  forwardCallback<SlotAttrLogAccess>(reactor_, [key](SA& r) { r.onPort(key); });
}
void SA::KivNboAttrLogSaAdapter_::onXcvrSlotCapabilities() {
  forwardCallback<SlotAttrLogAccess>(reactor_, [](SA& r) { r.onXcvrSlotCapabilities(); });
}
void SA::KivNboAttrLogSaAdapter_::onLaneToChannelMapping(LaneId key) {
  forwardCallback<SlotAttrLogAccess>(reactor_, [key](SA& r) { r.onLaneToChannelMapping(key); });
}
void SA::KivNboAttrLogSaAdapter_::onScaledXcvrRxTraceLength(unsigned char key) {
  forwardCallback<SlotAttrLogAccess>(reactor_, [key](SA& r) { r.onScaledXcvrRxTraceLength(key); });
}
void SA::KivNboAttrLogSaAdapter_::onScaledXcvrTxTraceLength(unsigned char key) {
  forwardCallback<SlotAttrLogAccess>(reactor_, [key](SA& r) { r.onScaledXcvrTxTraceLength(key); });
}

// --- the flow ---------------------------------------------------------------------------------

Flow::FlowOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::StreamAdapter* sa, Kiv::ConnectDesc const& desc,
              bool b, AttributeId start)
    : Kiv::NboAttrLog::FlowOut(out, sa, desc, b, start) {
  for (FlowRow<SA> const& row : kRows) {
    if (row.kind != RowKind::collection) dirtyBitIs(row.dirtyBit, row.id >= start);
  }
  // A collection whose identifier is below `start` counts as synced.
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) kiv##Name##HasSyncedIs(Id < start);
#include <Inventory/Xcvr/SlotAttributes.def>
}

Flow::~FlowOut() = default;

bool Flow::hasDirtyAttributes() const {
  if (Kiv::NboAttrLog::FlowOut::hasDirtyAttributes()) return true;
  if (dirtyBit(kIsNondestructingBit) || dirtyBit(kDerivedNameBit) || dirtyBit(kMboDeviceBit)) return true;
  if (smbusDeviceIdDirty_.members() != 0 || !dirtyBit(kSmbusDeviceIdSyncedBit)) return true;
  if (dirtyBit(kMdioPortAddressBit) || dirtyBit(kXcvrBit)) return true;
  if (portDirty_.members() != 0 || !dirtyBit(kPortSyncedBit)) return true;
  if (dirtyBit(kXcvrSlotCapabilitiesBit)) return true;
  if (laneToChannelMappingDirty_.members() != 0 || !dirtyBit(kLaneToChannelMappingSyncedBit)) return true;
  if (scaledXcvrRxTraceLengthDirty_.members() != 0 || !dirtyBit(kScaledXcvrRxTraceLengthSyncedBit))
    return true;
  return scaledXcvrTxTraceLengthDirty_.members() != 0 || !dirtyBit(kScaledXcvrTxTraceLengthSyncedBit);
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
