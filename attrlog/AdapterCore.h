// The outbound machinery shared by the module's attribute-log adapters
// (Slot::KivNboAttrLogSa, SlotDir::KivNboAttrLogSa, Xcvr::KivNboAttrLogSa).
// Internal to the module.
//
// The three adapters are alike in shape; what differs is expanded from
// each entity's attribute list into traits and row tables in the
// adapter's .cpp file, and these templates do the work once:
//   - the gate every change callback passes first (muted, echo of the
//     attribute being applied, outbound off, no log, writability);
//   - the choice between writing a record now and owing it in the flow
//     (routeChange), for scalars, keyed entries and children alike;
//   - writing one record (writeRecord): header, token 1, payload, token 3,
//     rolled back whole when the payload writer throws, so that no partial
//     record ever reaches the peer (the runtime's adapter core,
//     <Kiv/AttrLogAdapterCore.h>, shared with the inventory library, as
//     are the echo guard and the piece-room rule);
//   - the string serialiser (serializeString), which sends a value in
//     pieces and resumes from the flow's value iterator;
//   - the whole-collection pass (serializeColl) with its transaction
//     markers, bookmark and owed keys;
//   - the flow-out row walk (walkFlowOut);
//   - the deletion of an entry without echo (deleteQuietly), which the
//     end of a transaction uses for the entries still doomed.
//
// Contracts shared by every template here:
//   - `suppressEcho` (flag bit 4) is cleared on every way out once the gate
//     has let a callback through, also when an exception leaves;
//   - the flow is read through the adapter's flowOut() and may be null; no
//     template touches a null flow;
//   - a write refused by the runtime's read-only check propagates
//     (doThrowReadOnly); every other exception propagates after the open
//     record has been rolled back.
#pragma once

#include <Kiv/AttrLogAdapterCore.h>
#include <Kiv/Exception.h>
#include <Kiv/KivType.h>
#include <Kiv/NboAttrLog.h>
#include <Kiv/NboAttrLogFlow.h>
#include <Kiv/StreamAdapter.h>
#include <Kiv/String8.h>

#include <cstdint>
#include <exception>
#include <span>
#include <type_traits>
#include <utility>

#include "attrlog/DirtyMap.h"
#include "value/LogCodec.h"

namespace Inventory::Xcvr::internal::attrlog {

using Kiv::AttributeId;
using Sa = Kiv::Entity::KivNboAttrLogSa;
using Out = Kiv::NboAttrLog::Out;
using BaseFlow = Kiv::NboAttrLog::FlowOut;

// Start attribute of the flows the adapters create for a deferred change:
// such a flow owes nothing until the deferring callback marks it.
inline constexpr AttributeId kDeferredFlowStart = 0x7fffffff;
// Free bytes a log must have, without a flow, before a string's first piece
// is written there directly (or its whole capacity, when that is smaller);
// otherwise the string is deferred to a flow, where the core's piece-room
// rule (<Kiv/AttrLogAdapterCore.h>) decides each piece.
inline constexpr std::size_t kDirectStringRoom = 0xC000;

// What a callback or serialiser did with one change.
enum class Outcome : unsigned char {
  untouched,  // muted, or the echo of the attribute being applied: nothing changed
  dropped,    // outbound off, not live, echo suppressed, or no log: nothing owed
  written,    // the record is in the log
  owed,       // owed in the flow (dirty bit, dirty key)
  blocked,    // owed, and the flow was told to stop for now (data bit 4)
  parked,     // owed until the runtime can carry it (a port without an id
              // on this log); it holds up nothing else
};

// Clears suppressEcho on every way out of its scope (the runtime's adapter
// core, <Kiv/AttrLogAdapterCore.h>, which the inventory library's adapters
// share).
using Kiv::NboAttrLog::EchoClear;

// Steps 1 and 2 of every callback: false when the change must be left
// alone entirely (muted, or the echo of `id` being applied from the peer).
// Touches nothing.  Inline, as the rest of the gate and the route: the
// decision of a change written at once makes no call of its own.
[[gnu::always_inline]] inline bool admitted(Sa const& sa, AttributeId id) {
  using SA = Kiv::StreamAdapter;
  auto const w = sa.kivFlags().value();  // the flags read once, as one word
  if (w & (1u << SA::kMutedBit)) return false;
  if (!(w & (1u << SA::kSuppressEchoBit)) && sa.handlingFlowInFor(id)) return false;
  return true;
}

// The writability step of the gate (checkWritable, bit 2, is set): a
// read-only adapter calls doThrowReadOnly with `handle` (which may be null
// when the registry was not ready at load); its exception propagates.
// Out of line: only adapters that check take it.
void gateWritable(Sa& sa, Kiv::KivAttr const* handle);

// The rest of the gate, run with an EchoClear in scope: the log to write
// to, borrowing the adapter's own reference instead of counting one (for
// a record written at once, during which nothing replaces the adapter's
// log), or null when the change is dropped (outbound off, not live, echo
// suppressed, no log).  Then the writability step above.
[[gnu::always_inline]] inline Kiv::Ptr<Out> const* gateLogBorrowed(Sa& sa, Kiv::KivAttr const* handle) {
  if (Kiv::NboAttrLog::outboundStopped(sa)) return nullptr;
  Kiv::Ptr<Out> const& out = sa.nboAttrLogOut();
  if (!out) return nullptr;
  if (sa.kivFlags().value() & (1u << Kiv::StreamAdapter::kCheckWritableBit)) [[unlikely]]
    gateWritable(sa, handle);
  return &out;
}
// The same with a counted reference, for callers that write more than the
// one record (a child, a pass).
Kiv::Ptr<Out> gateLog(Sa& sa, Kiv::KivAttr const* handle);

// The adapter's flow as `Flow` (the adapter's own flow class), or null.
template <class Flow>
Flow* flowOf(Sa const& sa) noexcept {
  return static_cast<Flow*>(sa.flowOut().ptr());
}

// Creates a flow owing nothing (start 0x7fffffff) when the adapter has
// none; returns the adapter's flow afterwards (null without a
// demultiplexer or a log).
BaseFlow* ensureFlow(Sa& sa);

// Where a change goes.  `mark(flow, owed)` sets (true) or clears (false)
// the change's dirty bit or key in the flow.  Non-direct mode asks
// prepareImmediateTransmission(id, bufferShort); `needRoom` additionally
// requires room (keyed entries).  Direct mode writes while the scheduler
// services the flow, or when there is room and writes are not deferred;
// otherwise the change is owed in a flow created for it.  A change owed
// without any flow (no demultiplexer) is dropped.
template <class Flow, class Mark>
[[gnu::always_inline]] inline Outcome routeChange(Sa& sa, Out const& out, AttributeId id, bool needRoom,
                                                  Mark&& mark) {
  bool const room = out.hasSufficientBuffer();
  if (!sa.flag(Kiv::StreamAdapter::kDirectModeBit)) {
    // Keyed entries ask without a short buffer and need the room
    // themselves; scalars and children let the runtime weigh the room.
    bool const now = needRoom ? sa.prepareImmediateTransmission(id, false) && room
                              : sa.prepareImmediateTransmission(id, !room);
    if (now) {
      if (Flow* f = flowOf<Flow>(sa)) mark(*f, false);
      return Outcome::written;
    }
    // The runtime normally gives the adapter a flow before it answers
    // false; when it has not, one is made so that the change stays owed.
    auto* f = static_cast<Flow*>(ensureFlow(sa));
    if (!f) return Outcome::dropped;
    mark(*f, true);
    return Outcome::owed;
  }
  if (sa.flag(Kiv::StreamAdapter::kHandlingScheduledFlowOutBit) ||
      (room && !sa.flag(Kiv::StreamAdapter::kDeferWritesBit))) {
    if (Flow* f = flowOf<Flow>(sa)) mark(*f, false);
    return Outcome::written;
  }
  auto* f = static_cast<Flow*>(ensureFlow(sa));
  if (!f) return Outcome::dropped;
  f->attrIdIs(id);
  mark(*f, true);
  return Outcome::owed;
}

// Header fields of one record (entity id aside).
struct RecordShape {
  AttributeId attrId;
  bool sizeVaries = true;
  std::uint32_t fixedSize = 0;
  std::uint32_t childCode = 0;
};

// Opens a record of `sa` with `shape`, writes token 1, calls
// `payload(out)`, and closes the record with token 3: the runtime's
// writeRecord (<Kiv/AttrLogAdapterCore.h>), rolled back whole when
// anything throws and written again when the log rolled it back.
template <class Payload>
[[gnu::always_inline]] inline void writeRecord(Sa const& sa, Kiv::Ptr<Out> const& out,
                                               RecordShape const& shape, Payload&& payload) {
  Kiv::NboAttrLog::MsgHeader const h{sa.entityId(),   shape.attrId,    shape.sizeVaries,
                                     shape.fixedSize, shape.childCode, false};
  Kiv::NboAttrLog::writeRecord(out, h, payload);
}

// The decision procedure of a scalar change callback: the gate, the route
// (dirty bit `bit` of the flow's word), and the record written now with
// `payload` reading the entity's value at this moment.
template <class Flow, class Payload>
[[gnu::always_inline]] inline Outcome scalarChange(Sa& sa, RecordShape const& shape, int bit,
                                                   Kiv::KivAttr const* handle, Payload&& payload) {
  if (!admitted(sa, shape.attrId)) return Outcome::untouched;
  EchoClear clear(sa);
  Kiv::Ptr<Out> const* out = gateLogBorrowed(sa, handle);
  if (!out) return Outcome::dropped;
  Outcome const o = routeChange<Flow>(sa, **out, shape.attrId, false,
                                      [bit](Flow& f, bool owed) { f.dirtyBitIs(bit, owed); });
  if (o == Outcome::written) writeRecord(sa, *out, shape, payload);
  return o;
}

// scalarChange for a value of type T written by its codec
// (value/LogCodec.h) from `get()`, read when the record is written.  A
// record of fixed size (`fixed`) says so in its header.
template <class Flow, class T, class Get>
[[gnu::always_inline]] inline Outcome sendScalar(Sa& sa, AttributeId id, int bit, Kiv::KivAttr const* handle,
                                                 bool fixed, Get&& get) {
  RecordShape const shape{id, !fixed, fixed ? static_cast<std::uint32_t>(internal::LogCodec<T>::kSize) : 0u};
  return scalarChange<Flow>(sa, shape, bit, handle,
                            [&](Kiv::Ptr<Out> const& o) { internal::LogCodec<T>::write(o, get()); });
}

// The decision procedure of a keyed entry: as scalarChange, owing the key
// in the dirty map `dirty(flow)`; the record carries the negated
// identifier when the entry was removed.
template <class Flow, class DirtyOf, class Key, class Payload>
Outcome entryChange(Sa& sa, AttributeId id, Kiv::KivAttr const* handle, DirtyOf&& dirty, Key const& key,
                    bool removed, Payload&& payload) {
  if (!admitted(sa, id)) return Outcome::untouched;
  EchoClear clear(sa);
  Kiv::Ptr<Out> const* out = gateLogBorrowed(sa, handle);
  if (!out) return Outcome::dropped;
  Outcome const o = routeChange<Flow>(sa, **out, id, true, [&](Flow& f, bool owed) {
    using Ops = DirtyMapOps<std::remove_reference_t<decltype(dirty(f))>>;
    if (owed) {
      Ops::set(dirty(f), key, true);
    } else {
      Ops::del(dirty(f), key);
    }
  });
  if (o == Outcome::written) writeRecord(sa, *out, RecordShape{removed ? -id : id}, payload);
  return o;
}

// The flags a child adapter inherits from `sa`: the notification bits
// without echo suppression, outbound off, no-inherit and muted (4, 5, 10,
// 11, 12, 13).
Kiv::PtrInterface::NotifieeConst::Kiv_BitSet inheritedFlags(Kiv::StreamAdapter const& sa) noexcept;

// Runs `del` with suppressEcho set on `sa`, so that this adapter does not
// echo the deletion back to its peer; the flag's previous value is put
// back afterwards, also when `del` throws.
template <class Del>
void deleteQuietly(Kiv::StreamAdapter& sa, Del&& del) {
  bool const was = sa.flag(Kiv::StreamAdapter::kSuppressEchoBit);
  sa.flagIs(Kiv::StreamAdapter::kSuppressEchoBit, true);
  try {
    del();
  } catch (...) {
    sa.flagIs(Kiv::StreamAdapter::kSuppressEchoBit, was);
    throw;
  }
  sa.flagIs(Kiv::StreamAdapter::kSuppressEchoBit, was);
}

// Whether a change callback's failure must reach the caller of the
// entity's mutator: the runtime's refusals (a read-only adapter, a record
// that can never fit the log).  Other failures leave the change owed.
bool isRefusal(std::exception_ptr const& e) noexcept;

// --- strings ---------------------------------------------------------------

// A string attribute as its serialiser sees it.
struct StringRow {
  AttributeId id;
  Kiv::KivAttr const* handle;
};

// The string serialiser.  `value()` reads the entity's current string;
// `dirtyIs(flow, bool)` sets the attribute's dirty bit.  Answers true when
// the whole value is sent or nothing is owed, false when some remains owed.
//
// The flow holds one value iterator, tagged with the attribute that stored
// it: a string resumes only its own iterator, and no string of the entity
// starts its first piece while another one's pieces are still owed (the
// peer joins consecutive pieces of one value), so such a string waits
// owed.  A new value of the same string drops the stored iterator of the
// old value, so that the next piece written is a first piece.
template <class Flow, class Value, class DirtyIs>
bool serializeString(Sa& sa, StringRow const& row, Value&& value, DirtyIs&& dirtyIs);

// --- collections -----------------------------------------------------------

// Sends the begin (0) or end (2) transaction marker of `id`.
inline void marker(Sa& sa, AttributeId id, Kiv::StreamAdapter::AttrTransactionType t) {
  sa.sendTransactionMarker(id, t, 0);
}

// The whole-collection pass over one keyed collection (see the adapters'
// traits for the members of `C`).  Answers true when nothing more is owed
// for the collection.
//
// A full pass (has-synced bit clear) is one transaction at the receiver:
// exactly one begin marker, the entries in collection order, exactly one
// end marker, resumable at a bookmark (tagged with the collection's
// identifier; a bookmark left by another attribute is freed and that
// collection's pass starts over, which the receiver's transaction
// tolerates).  An entry that could not be written (owed, or the flow told
// to stop) keeps its key owed and is written again when the pass resumes.
// A key that cannot be written for good (a port without an id on this
// log) stays owed without holding the pass up.
template <class C>
bool serializeColl(typename C::Adapter& sa);

// --- flow-out walk ---------------------------------------------------------

enum class RowKind : unsigned char { scalar, string, collection };

// One row of an adapter's flow-out walk.  Scalars: `dirtyBit` in the flow's
// dirty word and the change callback `send`; strings: `dirtyBit` and the
// serialiser `serialize`; collections: the whole-collection serialiser.
template <class A>
struct FlowRow {
  AttributeId id;
  RowKind kind;
  int dirtyBit;
  void (A::*send)();
  bool (A::*serialize)();
};

// handleAttrFlowOut of an adapter: pending aborts first, then `base(start)`
// for a start below `rows[0].id`, then the rows from the first whose
// identifier is at least `start`, each as the row kinds above.  Returns
// the identifier to resume at, or 0 when the flow owes nothing more from
// `start` on (the scheduler restarts a flow that still owes from its first
// row).  An unfinished row, or one that told the flow to stop, is where the
// next call resumes, the last row included.
template <class A, class Flow, class Base>
AttributeId walkFlowOut(A& sa, AttributeId start, std::span<FlowRow<A> const> rows, Base&& base);

}  // namespace Inventory::Xcvr::internal::attrlog

#include "attrlog/AdapterCoreImpl.h"
