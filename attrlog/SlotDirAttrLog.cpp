/*
 * Sends a slot directory's state down an attribute log and tracks what the log still has to be
 * sent. A change arrives at the notifiee, which forwards it to the adapter; scalars go out through
 * sendScalar, while slot changes go through XcvrSlot::send, which the whole-collection pass is
 * also given as its way to send. What cannot be written at once is kept in FlowOut as a bit per
 * attribute plus a map of owed slot keys. The doom set is shared between send and the transaction
 * code: a begin fills it, a send takes its key out, and an end deletes the slots left in it.
 */
#include "attrlog/SlotDirAttrLog.h"

#include <Kiv/NboAttrLogDemuxer.h>

#include <utility>

#include "attrlog/AdapterCore.h"
#include "attrlog/AttrHandles.h"
#include "attrlog/AttributeRows.h"
#include "attrlog/EntityOps.h"

namespace Inventory::Xcvr {

namespace {

using namespace internal::attrlog;
using SA = SlotDir::KivNboAttrLogSa;
using Flow = SlotDir::KivNboAttrLogSa::FlowOut;
using Kiv::AttributeId;
using Kiv::StreamAdapter;

constexpr auto& gHandles = vantroSlotDirAttrHandles;

}  // namespace

// Describes the slot collection to the shared pass serializeColl: its types, its identifier, its
// synced bit, and how to reach the map, the dirty keys and the send routine. The pass holds no
// slot knowledge of its own, so a change to how slots are sent belongs here.
struct SlotDirAttrLogAccess {
  static internal::DoomSet<Inventory::SlotId>& doom(SA& sa) { return sa.xcvrSlotDoom_; }

  // The directory's slots as a keyed collection of the shared pass.
  struct XcvrSlot {
    using Adapter = SA;
    using Flow = ::Inventory::Xcvr::Flow;
    using Map = SlotDir::XcvrSlotMap;
    using Key = Inventory::SlotId;
    using DirtyMap = Flow::XcvrSlotDirtyMap;
    static constexpr AttributeId id = SlotDir::kXcvrSlotAttrId;
    static constexpr int syncedBit = Flow::kXcvrSlotSyncedBit;
    static Kiv::KivAttr const* handle() { return gHandles.xcvrSlot; }
    // Null when the adapter has no directory, so a caller must test the result before walking it.
    static Map const* map(SA& sa) { return sa.dir() ? &sa.dir()->xcvrSlotMap() : nullptr; }
    static DirtyMap& dirty(Flow& f) { return f.kivIsXcvrSlotDirtyMap(); }
    // Sends a slot already at hand under its own slotId. The const_cast is needed because a map
    // walked as const yields const slots, while send takes a counted pointer to a mutable one.
    static Outcome sendNode(SA& sa, Slot const& s) {
      return send(sa, s.slotId(), Kiv::Ptr<Slot>(const_cast<Slot*>(&s)));
    }
    // Looks the slot up at the time of sending, not when the key was filed. A key owed for a slot
    // that has since gone therefore yields null and goes out as a removal.
    static Outcome sendKey(SA& sa, Key k) { return send(sa, k, sa.dir()->xcvrSlot(k)); }
    static Outcome send(SA& sa, Key key, Kiv::Ptr<Slot> const& slot);
  };
};

namespace {
using Access = SlotDirAttrLogAccess;

// The runtime's isNondestructing, then a row per attribute of
// <Inventory/Xcvr/SlotDirAttributes.def>.
constexpr FlowRow<SA> kRows[] = {
    {6, RowKind::scalar, Flow::kIsNondestructingBit, &SA::onIsNondestructing, nullptr},
#define VANTRO_DIRECTORY(Name, name, Key, Id) VANTRO_FLOW_ROW_collection(Name, Id)
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) VANTRO_FLOW_ROW_##Log(Name, Id)
#include <Inventory/Xcvr/SlotDirAttributes.def>
};

// A child record longer than the log's message bound could never be taken
// by a peer that holds to it; such a slot is refused before anything is
// written.
void checkChildRecordFits(Kiv::NboAttrLog::Out const& out, Slot const& s) {
  // Sixteen fixed bytes plus the text of slotType. A slotType of 10 characters gives 26, which
  // passes a bound of 26 and is refused at 25. If the fields written in
  // xcvrSlotNboAttrLogAdapterIs change, this sum has to change with them.
  std::size_t const payload = 4 + 4 + s.slotType().size() + 8;
  if (payload > out.maxMessageSize()) {
    Kiv::throwRangeException(Kiv::String8("slotType too long for the attribute log's message size"));
  }
}

}  // namespace

// The child serialiser of one slot (null: removed).
Outcome SlotDirAttrLogAccess::XcvrSlot::send(SA& sa, Key key, Kiv::Ptr<Slot> const& slot) {
  // Comes before the doom and dirty updates, so a change that is not admitted leaves both as they
  // were.
  if (!admitted(sa, id)) return Outcome::untouched;
  EchoClear clear(sa);
  // Done ahead of the echo and log checks below, because a slot announced or changed during a
  // transaction must survive its end even if no record is written for it here.
  doom(sa).del(key);
  // With echo suppressed no record is written and no key is owed, but the child adapter still has
  // to be tied to the slot, which is why this is not a plain return.
  if (sa.flag(StreamAdapter::kSuppressEchoBit)) {
    sa.bindAnnouncedChild(slot.ptr());
    return Outcome::dropped;
  }
  Kiv::Ptr<Out> out = gateLog(sa, handle());
  if (!out) return Outcome::dropped;
  // Decides whether the record may be written now. The callback keeps the dirty map in line with
  // that decision: the key is filed when the change is owed and removed when it is not, so a key
  // owed earlier is not sent a second time.
  Outcome const o = routeChange<Flow>(sa, *out, id, true, [key](Flow& f, bool owed) {
    using Ops = internal::DirtyMapOps<DirtyMap>;
    if (owed) {
      Ops::set(f.kivIsXcvrSlotDirtyMap(), key, true);
    } else {
      Ops::del(f.kivIsXcvrSlotDirtyMap(), key);
    }
  });
  if (o != Outcome::written) return o;
  // A removal carries the key alone under the negated identifier; if the identifier were 20, the
  // record would go out as -20. Returning here also means the code below can dereference slot.
  if (!slot) {
    writeRecord(sa, out, RecordShape{-id}, [key](Kiv::Ptr<Out> const& w) { Inventory::operator<<(w, key); });
    return o;
  }
  checkChildRecordFits(*out, *slot);
  // The first callback finds or creates the slot's adapter, which writes the child record. The
  // second points the flow at this collection and files the key as owed, so that a later walk
  // comes back to this slot.
  return sa.writeChild(
      [&] { return sa.xcvrSlotNboAttrLogAdapterIs(inheritedFlags(sa), slot, 1, out, sa.msgChannelEntry()); },
      [&](Flow& f) {
        f.attrIdIs(id);
        internal::DirtyMapOps<DirtyMap>::set(f.kivIsXcvrSlotDirtyMap(), key, true);
      });
}

// --- the entity's operations --------------------------------------------------

template struct internal::attrlog::EntityAttrLog<SlotDir, SA>;

// --- construction ---------------------------------------------------------------

SA::KivNboAttrLogSa(Kiv_BitSet flags, Kiv::Ptr<SlotDir> const& dir, unsigned int value,
                    Kiv::Ptr<Out> const& out, Kiv::PtrInterface* msgChannelEntry)
    : AdapterBase(flags, value, out, msgChannelEntry) {
  attach(dir.ptr());
}

std::span<FlowRow<SA> const> SA::rows() noexcept { return kRows; }

// The runtime's part goes first, then the slots' child records. The result of the pass is not
// used, so an incomplete pass does not make instantiation fail.
void SA::kivInstantiateSerialize() {
  Kiv::Entity::KivNboAttrLogSa::kivInstantiateSerialize();
  kivHandleXcvrSlotSerializeColl();
}

void SA::doRemountSelf(Kiv::Ptr<Out> const& out) {
  // The slots' adapters on the log being left, found before the remount
  // moves this adapter, in the collection's order.
  std::vector<Kiv::Ptr<Slot::KivNboAttrLogSa>> children;
  if (SlotDir* d = dir()) {
    for (SlotDir::XcvrSlotMap::IteratorConst it(d->xcvrSlotMap()); !it.atEnd(); it.advance()) {
      // A slot without an adapter on this log yields null and is skipped. The counted pointers
      // keep the adapters found alive across the remount.
      if (auto c = xcvrSlotNboAttrLogAdapter(Kiv::Ptr<Slot const>(it.ptr()))) children.push_back(c);
    }
  }
  Kiv::Entity::KivNboAttrLogSa::doRemountSelf(out);
  // Null detaches the children from the old log instead of moving them to `out`.
  for (auto const& c : children) c->doRemountSelf(nullptr);
}

// --- callbacks and serialisers ---------------------------------------------------

// The directory's records of fixed size: isNondestructing and its
// scalars.
void SA::onIsNondestructing() {
  // The value is supplied through a callback that answers false when there is no directory, so
  // unlike the generated scalar callbacks this one needs no early return.
  sendScalar<Flow, bool>(*this, kIsNondestructingAttrId, Flow::kIsNondestructingBit,
                         gHandles.isNondestructing, true,
                         [this] { return dir() && dir()->isNondestructing(); });
}

// Chosen by the Log column of the attribute list, so a directory attribute with another Log kind
// does not compile until a matching macro is added. The early return protects the getter, which
// dereferences dir(). decltype(auto) keeps a reference returned by the getter as a reference,
// avoiding a copy.
#define VANTRO_ATTRLOG_CALLBACK_scalar(Name, name, Type, Id)                      \
  void SA::on##Name() {                                                           \
    if (!dir()) return;                                                           \
    sendScalar<Flow, Type>(*this, Id, Flow::k##Name##Bit, gHandles.name, true,    \
                           [this]() -> decltype(auto) { return dir()->name(); }); \
  }
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  VANTRO_ATTRLOG_CALLBACK_##Log(Name, name, Type, Id)
#include <Inventory/Xcvr/SlotDirAttributes.def>
#undef VANTRO_ATTRLOG_CALLBACK_scalar

// The notification gives just the key, so the lookup decides what is sent: a slot found is
// announced, and null becomes a removal.
void SA::onXcvrSlot(Inventory::SlotId key) {
  if (!dir()) return;
  Access::XcvrSlot::send(*this, key, dir()->xcvrSlot(key));
}

void SA::kivHandleXcvrSlotSerializeSing(Inventory::SlotId key, Kiv::Ptr<Slot> const& slot) {
  Access::XcvrSlot::send(*this, key, slot);
}

bool SA::kivHandleXcvrSlotSerializeColl() { return serializeColl<Access::XcvrSlot>(*this); }

Kiv::Ptr<Slot::KivNboAttrLogSa> SA::xcvrSlotNboAttrLogAdapter(Kiv::Ptr<Slot const> const& slot) const {
  return childAdapter<Slot::KivNboAttrLogSa>(slot.ptr());
}
Kiv::Ptr<Slot::KivNboAttrLogSa> SA::xcvrSlotNboAttrLogAdapter(Kiv::Ptr<Slot const> const& slot) {
  return childAdapter<Slot::KivNboAttrLogSa>(slot.ptr());
}

Kiv::Ptr<Slot::KivNboAttrLogSa> SA::xcvrSlotNboAttrLogAdapterIs(Kiv_BitSet flags, Kiv::Ptr<Slot> const& slot,
                                                                unsigned int value, Kiv::Ptr<Out> const& out,
                                                                Kiv::PtrInterface* msgChannelEntry) {
  // The callback writes the body of the child record, slotId before slotType; that order is part
  // of the format the peer reads. It dereferences slot, which send ensures is not null by handling
  // removals earlier.
  return childAdapterIs<Slot::KivNboAttrLogSa>(flags, slot, value, out, msgChannelEntry,
                                               SlotDir::kXcvrSlotAttrId, "slot", [&](Kiv::Ptr<Out> const& o) {
                                                 internal::LogCodec<Inventory::SlotId>::write(o,
                                                                                              slot->slotId());
                                                 internal::LogCodec<Kiv::String8>::write(o, slot->slotType());
                                               });
}

Kiv::Ptr<Slot::KivNboAttrLogSa> SA::xcvrSlotNboAttrLogAdapterDel(Kiv::Ptr<Slot> const& slot) {
  return childAdapterDel<Slot::KivNboAttrLogSa>(slot.ptr());
}

// --- flow-out, transactions, notifications, orphans ------------------------------------------

void SA::handleAttrTransaction(AttributeId attr, AttrTransactionType type, unsigned int n) {
  Kiv::Ptr<Kiv::NboAttrLog::Demuxer> demux = streamDemuxer();
  // Not read again below, but the local reference keeps the inbound flow alive while slots are
  // deleted and the runtime's handler runs.
  Kiv::Ptr<Kiv::NboAttrLog::FlowIn> in = transactionFlowIn(*this, demux, attr, type);
  switch (attr) {
#define VANTRO_DIRECTORY(Name, name, Key, Id) \
  case Id:                                    \
    name##Transaction(type);                  \
    break;
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) VANTRO_TRANSACTION_##Log(Id)
#include <Inventory/Xcvr/SlotDirAttributes.def>
    default:
      break;
  }
  // Runs for all attributes, including those the switch does not know, and after the directory's
  // own work, so doomed slots are already deleted when the runtime handles an end.
  Kiv::Entity::KivNboAttrLogSa::handleAttrTransaction(attr, type, n);
}

// Begin dooms, on this log, every slot present; end deletes, once each and
// without echo, the slots still doomed (neither announced again by the
// peer nor changed here); abort forgets the doom.
void SA::xcvrSlotTransaction(AttrTransactionType type) {
  // Example: slots 1, 2 and 3 exist at begin and all are doomed. The peer announces 1 again and 2
  // changes here, so send takes both out; end then deletes just 3. A slot added after begin was
  // never doomed and stays.
  SlotDir* d = dir();
  auto& doom = xcvrSlotDoom_;
  if (type == begin) {
    // Drops keys left by an earlier begin that saw neither end nor abort, which would otherwise be
    // deleted at this transaction's end.
    doom.clear();
    if (d) {
      for (SlotDir::XcvrSlotMap::IteratorConst it(d->xcvrSlotMap()); !it.atEnd(); it.advance()) {
        doom.add(it.key());
      }
    }
  } else if (type == end) {
    // The keys are taken before the first deletion because xcvrSlotDel can come back through
    // onXcvrSlot into send, which edits this same doom set.
    for (Inventory::SlotId const key : doom.take()) {
      // Looked up again because the slot may have gone since begin. Without a directory the doom
      // is still emptied, and nothing is deleted.
      if (d && d->xcvrSlot(key)) deleteQuietly(*this, [&] { d->xcvrSlotDel(key); });
    }
  } else {
    doom.clear();
  }
}

// Both signs of a keyed identifier lead to the same callback, since it looks up the current state:
// -Id for a slot that still exists sends the slot, not a removal. `key` must point at the
// attribute's own key type, as the cast is unchecked; a null key is ignored.
void SA::doNotification(AttributeId attr, void* key) {
  switch (attr) {
    case kIsNondestructingAttrId:
      onIsNondestructing();
      return;
#define VANTRO_DIRECTORY(Name, name, Key, Id)   \
  case Id:                                      \
  case -Id:                                     \
    if (key) on##Name(*static_cast<Key*>(key)); \
    return;
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  case Id:                                                  \
    on##Name();                                             \
    return;
#include <Inventory/Xcvr/SlotDirAttributes.def>
    default:
      return;
  }
}

void SA::doSerializeOrphan() {
  SlotDir* d = dir();
  // An adapter without a directory has no name to write, so no orphan record is produced.
  if (!d) return;
  serializeOrphan(*this, {"Inventory::Xcvr::SlotDir"},
                  [d](Kiv::Ptr<Out> const& o) { o << d->name().string(); });
}

// --- the notifiee -----------------------------------------------------------------------------

SA::KivNboAttrLogSaAdapter_::~KivNboAttrLogSaAdapter_() = default;

void SA::KivNboAttrLogSaAdapter_::onIsNondestructing() {
  forward([](SA& r) { r.onIsNondestructing(); });
}
#define VANTRO_DIRECTORY(Name, name, Key, Id)           \
  void SA::KivNboAttrLogSaAdapter_::on##Name(Key key) { \
    forward([key](SA& r) { r.on##Name(key); });         \
  }
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  void SA::KivNboAttrLogSaAdapter_::on##Name() {            \
    forward([](SA& r) { r.on##Name(); });                   \
  }
#include <Inventory/Xcvr/SlotDirAttributes.def>

// --- the flow ---------------------------------------------------------------------------------

Flow::FlowOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::StreamAdapter* sa, Kiv::ConnectDesc const& desc,
              bool b, AttributeId start)
    : Kiv::NboAttrLog::FlowOut(out, sa, desc, b, start) {
  for (FlowRow<SA> const& row : kRows) {
    // The two kinds of bit have opposite senses: a scalar's set bit means owed, a collection's
    // means already synced. With start 8, a scalar with identifier 6 gets a clear bit and one with
    // 9 a set bit, while a collection with 7 counts as synced and one with 10 is left to be sent.
    // In both cases identifiers from start on are owed.
    dirtyBitIs(row.dirtyBit, row.kind == RowKind::collection ? row.id < start : row.id >= start);
  }
}

Flow::~FlowOut() = default;

bool Flow::hasDirtyAttributes() const {
  if (Kiv::NboAttrLog::FlowOut::hasDirtyAttributes()) return true;
  // Checked apart from the rows because single keys can be owed after the collection has synced,
  // when its bit alone would report nothing to send.
  if (xcvrSlot_.members() != 0) return true;
  for (FlowRow<SA> const& row : kRows) {
    // True for a scalar whose bit is set (true != false) and for a collection whose synced bit is
    // clear (false != true); a synced collection gives true != true and is passed over.
    if (dirtyBit(row.dirtyBit) != (row.kind == RowKind::collection)) return true;
  }
  return false;
}

// Inserts without looking for an existing node, so the caller must know the key is not filed yet;
// kivIsXcvrSlotDirtyIs is the one to use when it may be.
Kiv::Ptr<Flow::KivKivIsXcvrSlotDirty> Flow::newKivIsXcvrSlotDirty(Inventory::SlotId key, bool v) {
  return internal::DirtyMapOps<XcvrSlotDirtyMap>::insert(xcvrSlot_, key, v);
}
void Flow::kivIsXcvrSlotDirtyIs(Inventory::SlotId key, bool v) {
  internal::DirtyMapOps<XcvrSlotDirtyMap>::set(xcvrSlot_, key, v);
}
bool Flow::kivIsXcvrSlotDirtyDel(Inventory::SlotId key) {
  return internal::DirtyMapOps<XcvrSlotDirtyMap>::del(xcvrSlot_, key);
}
// Removes the node the iterator stands on, sparing the lookup by key that the other overload
// needs.
bool Flow::kivIsXcvrSlotDirtyDel(XcvrSlotDirtyMap::Iterator& it) {
  return internal::DirtyMapOps<XcvrSlotDirtyMap>::delNode(xcvrSlot_, it.ptr());
}

}  // namespace Inventory::Xcvr
