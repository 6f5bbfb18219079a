// The inbound machinery shared by the module's attribute-log adapters
// (Slot::KivNboAttrLogSa, SlotDir::KivNboAttrLogSa, Xcvr::KivNboAttrLogSa):
// decoding one record the peer wrote and applying it to the entity, or
// re-announcing the entity's own value.  Internal to the module.
//
// Each adapter's handleAttrDeserialization (attrlog/SlotInbound.cpp,
// SlotDirInbound.cpp, XcvrInbound.cpp) calls deserialize() with its row
// table: a function that decodes the identifier of the record and answers
// false for an identifier it has no row for.  deserialize() does the rest:
//   - the mode: a null input selects apply mode, which reads the payload
//     from the inbound side paired with the adapter's log and applies it
//     through the entity's mutators (nothing happens when there is no such
//     side); a given input selects re-announce mode, which reads the
//     payload, discards it and calls the adapter's own change callback;
//   - admission in apply mode: a record delivered to an adapter that is
//     applying a record already (on this thread) fails with "entity
//     reactor is already active" and leaves that adapter as it is; a peer
//     that may not write fails with "write-update from readonly proxy:
//     <full name> peerName: <peer>".  Once admitted, suppressEcho (flag
//     bit 4) is set for the call and cleared on every way out.  A
//     suppressEcho bit found set outside any such call (given at
//     attachment) does not refuse the record;
//   - the selector record (144, -144), resolved to the child identifier it
//     lists, and the sync-mode record (135);
//   - every identifier without a row goes to the runtime base
//     (doBaseKivNboAttrLogSaMsg) with the caller's own arguments.
//
// The row helpers below carry the patterns every row follows: unknown
// enumeration values counted and kept, string pieces joined in the
// entity's inbound flow, children created under the peer's entity id.
//
// Errors: runtime exceptions only, and no read ever goes past the record
// (the input is limited to the payload; every reader is bounds-checked).
// A malformed payload raises Kiv::StreamException; a value out of range
// the value type's Kiv::RangeException; both are raised before the entity
// is changed.  A child that could not be bound to the peer's id raises
// Kiv::AttrLogEntityException after it was made.  Whatever leaves an
// admitted call, suppressEcho is cleared, the input's limit is restored
// and the references taken are released; changes already made stay.
//
// Threads: the thread that services the adapter's log, synchronously.
#pragma once

#include <Kiv/Entity.h>
#include <Kiv/Exception.h>
#include <Kiv/MsgChannel.h>
#include <Kiv/NboAttrLog.h>
#include <Kiv/NboAttrLogDemuxer.h>
#include <Kiv/NboAttrLogFlow.h>
#include <Kiv/StreamAdapter.h>
#include <Kiv/String8.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "value/LogCodec.h"

namespace Inventory::Xcvr::internal::attrlog::inbound {

using Kiv::AttributeId;
using Sa = Kiv::Entity::KivNboAttrLogSa;
using In = Kiv::NboAttrLog::In;
using Demuxer = Kiv::NboAttrLog::Demuxer;
using FlowIn = Kiv::NboAttrLog::FlowIn;
using Options = Kiv::StreamAdapter::DeserializationOptions;

// Records of the runtime that every decoder handles itself.
inline constexpr AttributeId kSyncModeAttrId = 135;
inline constexpr AttributeId kSelectorAttrId = 144;
// Message-channel modes the decoders set: 1 after a value or child was
// decoded, 3 after a sync-mode record.
inline constexpr Kiv::MsgChannel::Mode kChannelModeDecoded = 1;
inline constexpr Kiv::MsgChannel::Mode kChannelModeSynced = 3;

// One record being decoded.
struct Record {
  Sa& sa;
  // The entity the adapter serves (never null inside a row).
  Kiv::Entity& entity;
  // Where the payload is read: the caller's input, or in apply mode the
  // paired inbound side.  Held for the whole call.
  Kiv::Ptr<In> in;
  bool apply;
  // The identifier decoded: the record's own, or the child identifier a
  // selector record listed.
  AttributeId id;
  unsigned int size;
  // Read position of the payload's first byte.
  std::size_t start;
  // The selector record's recordSize when it chose a present child (0
  // otherwise): the child's entity id follows exactly that many bytes
  // after the payload's start.
  std::uint32_t recordSize = 0;
  // The adapter's demultiplexer (may be null; held for the call) and the
  // entity's inbound flow in it (null when none; the demultiplexer's table
  // holds it until the record removes it).
  Kiv::Ptr<Demuxer> demux;
  FlowIn* flow = nullptr;

  // Bytes read since the payload's start.
  std::size_t consumed() const noexcept { return in->position() - start; }
  // Skips forward until exactly `n` bytes of the payload have been read.
  // A target behind what was read already, or past the payload, raises
  // Kiv::StreamException (a peer's sizes are never trusted to go back).
  void skipTo(std::size_t n, char const* what) const;
  // skipTo(recordSize) for a child chosen by a selector record.
  void skipToRecordSize() const {
    if (recordSize != 0) skipTo(recordSize, "selector recordSize");
  }
  // Sets the adapter's message-channel entry, when it has one, to `mode`.
  void channelModeIs(Kiv::MsgChannel::Mode mode) const;
  // Counts an unknown enumeration value on the demultiplexer.
  void unknownEnum() const;
  // Reads the child's entity id and puts the read position back, so that
  // the child echo reads it again.  An id that is not assigned (lowest bit
  // clear) raises Kiv::StreamException: a child is never created that
  // could not be bound.
  Kiv::EntityId peekEntityId() const;
  bool suppressEcho() const { return sa.flag(Kiv::StreamAdapter::kSuppressEchoBit); }
  void suppressEchoIs(bool on) const { sa.flagIs(Kiv::StreamAdapter::kSuppressEchoBit, on); }
};

// The rows of one adapter: decodes `r.id` and answers true, or answers
// false (reading nothing) for an identifier it has no row for.
using RowFn = bool (*)(Record& r);

// --- the steps every record takes (deserialize() below) -------------------------

// An apply-mode call on `sa`: refused when the adapter is applying a record
// already (its state left as it is); otherwise sets suppressEcho for the
// scope and clears it, and the applying mark, on every way out.
class ApplyScope {
 public:
  ApplyScope(Sa& sa, bool& applying) : sa_(sa), applying_(applying) {
    if (applying_) Kiv::throwInternalException("entity reactor is already active");
    applying_ = true;
    sa_.flagIs(Kiv::StreamAdapter::kSuppressEchoBit, true);
  }
  ~ApplyScope() {
    sa_.flagIs(Kiv::StreamAdapter::kSuppressEchoBit, false);
    applying_ = false;
  }
  ApplyScope(ApplyScope const&) = delete;
  ApplyScope& operator=(ApplyScope const&) = delete;

 private:
  Sa& sa_;
  bool& applying_;
};

// The writability check of an adapter that checks its peer's writes: the
// record is refused ("write-update from readonly proxy: <full name>
// peerName: <peer>") unless readOnlyRemoteOk or convertedToWritable admits it.
void checkPeerWritableSlow(Sa& sa, Kiv::Entity const& entity, AttributeId id);
// The selector record (144, -144): the child identifier it lists, or the
// record's own when it lists none (the input back at the payload's start).
AttributeId selector(Record& r, AttributeId child);
// The sync-mode record (135).
void syncModeRecord(Record& r);

// handleAttrDeserialization of every adapter, with its rows `Rows` (a
// function that decodes the identifier of the record and answers false for
// one it has no row for) expanded in place.  `entity` is the adapter's
// entity (null once a weakly held one is gone: the record then goes to the
// runtime base).  `selectorChild` is the child identifier a selector
// record is searched for (264 slot, 258 directory, 388 transceiver).
// `applying` is the adapter's own mark of an apply-mode call in progress
// (false outside one): a record delivered to an adapter that is applying
// one already, from inside a mutator or an observer, is refused.
// suppressEcho alone cannot tell, as it may have been given at attachment
// and such an adapter must still take the peer's records.
template <RowFn Rows>
void deserialize(Sa& sa, Kiv::Entity* entity, AttributeId id, Options options, unsigned int size,
                 Kiv::Ptr<In> const& in, AttributeId selectorChild, bool& applying) {
  // 1. Input and mode.  The inbound side paired with the adapter's log is
  // the apply-mode input and, in either mode, where the demultiplexer is.
  Kiv::NboAttrLog::Out const* const out = sa.nboAttrLogOut().ptr();
  In* const paired = out ? out->reverseLogRaw() : nullptr;
  bool const apply = !in;
  if (apply && !paired) return;
  if (!entity) {
    sa.doBaseKivNboAttrLogSaMsg(id, options, size, in);
    return;
  }
  // 2. Admission (apply mode).
  std::optional<ApplyScope> scope;
  if (apply) {
    scope.emplace(sa, applying);
    if (sa.flag(Kiv::StreamAdapter::kCheckPeerWritableBit)) checkPeerWritableSlow(sa, *entity, id);
  }
  // 3-5. The payload's start, the selector, the demultiplexer and flow.
  Kiv::Ptr<In> input(apply ? paired : in.ptr());
  std::size_t const start = input->position();
  Record r{sa, *entity, std::move(input), apply, id, size, start, 0, nullptr, nullptr};
  if (id == kSelectorAttrId || id == -kSelectorAttrId) r.id = selector(r, selectorChild);
  if (Demuxer* const d = paired ? paired->demuxerRaw() : nullptr) {
    r.demux = Kiv::Ptr<Demuxer>(d);
    r.flow = d->flowInRaw(sa.entityId());
  }
  // 6. Dispatch; 7. the scopes end.
  if (r.id == kSyncModeAttrId) {
    syncModeRecord(r);
    return;
  }
  if (r.id == kSelectorAttrId || r.id == -kSelectorAttrId || !Rows(r)) {
    sa.doBaseKivNboAttrLogSaMsg(r.id, options, size, in);
  }
}

// --- row patterns ----------------------------------------------------------------

// Apply `apply()` in apply mode, `announce()` in re-announce mode.  Rows
// read their payload before, in both modes, so that a malformed or
// out-of-range value is refused in either.
template <class Apply, class Announce>
void applyOrAnnounce(Record const& r, Apply&& apply, Announce&& announce) {
  if (r.apply) {
    std::forward<Apply>(apply)();
  } else {
    std::forward<Announce>(announce)();
  }
}

// An enumeration received as a number: `convert(raw)` under an expectation
// guard for the range exception; a number it refuses is counted
// (unknownEnumsInc(1)) and kept as received.
template <class E, class Convert>
E enumValue(Record const& r, std::uint32_t raw, Convert&& convert) {
  {
    Kiv::Expect expect(Kiv::RangeException::kId);
    try {
      return std::forward<Convert>(convert)(raw);
    } catch (Kiv::RangeException const&) {
    }
  }
  r.unknownEnum();
  return static_cast<E>(raw);
}

// One value of type T read by its codec (value/LogCodec.h); an
// enumeration's number without an enumerator is counted and kept.
template <class T>
T decode(Record const& r) {
  using Codec = internal::LogCodec<T>;
  if constexpr (requires { Codec::kUnknownKept; }) {
    return enumValue<T>(r, Codec::read(*r.in), [](std::uint32_t n) { return Codec::convert(n); });
  } else {
    return Codec::read(*r.in);
  }
}

// The scalar pattern: the value read (in both modes), then `apply(value)`
// or `announce()`.
template <class T, class Apply, class Announce>
void scalarRow(Record& r, Apply&& apply, Announce&& announce) {
  T const v = decode<T>(r);
  applyOrAnnounce(
      r, [&] { apply(v); }, announce);
}

// The collection entry pattern: an entry (`r.id` > 0: key, then value) or
// its removal (key only), read in both modes.  Apply mode stores it with
// `set(key, value)` and then forgets the doom of the entry now stored
// under the key (`stored(key)`: whether a doomed entry is stored there;
// none after a reference to nothing removed it, and outside a
// resynchronising transaction nothing is doomed, so the collection is not
// searched), or removes it with `del(key)`; re-announce mode calls
// `announce(key)`.  Decoding a reference sets the message-channel mode
// first.
template <class Key, class Value, class Set, class Del, class Stored, class Undoom, class Announce>
void entryRow(Record& r, Set&& set, Del&& del, Stored&& stored, Undoom&& undoom, Announce&& announce) {
  Key const key = decode<Key>(r);
  if (r.id > 0) {
    Value const value = decode<Value>(r);
    if constexpr (requires { internal::LogCodec<Value>::kReference; }) r.channelModeIs(kChannelModeDecoded);
    applyOrAnnounce(
        r,
        [&] {
          set(key, value);
          if (stored(key)) undoom(key);
        },
        [&] { announce(key); });
  } else {
    applyOrAnnounce(
        r, [&] { del(key); }, [&] { announce(key); });
  }
}

// The rows of an attribute list's kinds, expanded inside an adapter's
// rows() where `e` is the entity and `sa` the adapter.
#define VANTRO_INBOUND_ROW_scalar(Name, name, Type) \
  scalarRow<Type>(                                  \
      r, [&](Type const& v) { e.name##Is(v); }, [&] { sa.on##Name(); });
#define VANTRO_INBOUND_ROW_string(Name, name, Type) \
  stringRow(                                        \
      r, [&](Kiv::String8 v) { e.name##Is(std::move(v)); }, [&] { sa.on##Name(); });
#define VANTRO_INBOUND_ROW_collection(Name, name, Key, Value)                                            \
  entryRow<Key, Value>(                                                                                  \
      r, [&](Key const& k, Value const& v) { e.name##Is(k, v); }, [&](Key const& k) { e.name##Del(k); }, \
      [&](Key const& k) { return sa.name##Doomed(k) && e.name##Map().find(k) != nullptr; },              \
      [&](Key const& k) { sa.name##DoomDel(k); }, [&](Key const& k) { sa.on##Name(k); });

// The string pattern, apply mode: reads the record's piece of string
// attribute `r.id` and answers true with `value` set once the value is
// complete.  Pieces are joined in the entity's inbound flow (created when
// a piece leaves characters pending, removed when the value completes).
//   - The flow keeps one partial value together with the attribute it
//     belongs to; a piece of another string is never joined to it.  Such a
//     piece is read on its own: a value it completes is applied and the
//     partial one stays; a value it leaves pending replaces the partial one
//     (the peer starts a new value only once it gave up the old).
//   - An empty payload is the whole of an empty value: it completes at
//     once, dropping any partial value of the same attribute.
//   - A piece that does not continue the value pending (or arrives with
//     none pending) raises Kiv::StreamException; the partial value stays.
bool stringPiece(Record& r, Kiv::String8& value);

// The whole string row: the message-channel mode, then `apply(value)` once
// complete (apply mode) or `announce()` (re-announce mode, reading
// nothing).
template <class Apply, class Announce>
void stringRow(Record& r, Apply&& apply, Announce&& announce) {
  r.channelModeIs(kChannelModeDecoded);
  if (!r.apply) {
    std::forward<Announce>(announce)();
    return;
  }
  Kiv::String8 value;
  if (stringPiece(r, value)) std::forward<Apply>(apply)(std::move(value));
}

// After a child record was applied: the child (may be null, for none) must
// now be the entity of the adapter registered under `id` in the adapter's
// demultiplexer.  When the child echo could not bind it (an id another
// entity holds, an adapter that could not be attached), the child would
// exist on this side with its later records dropped as unknown; that is
// refused with Kiv::AttrLogEntityException naming the id instead.
void requireBound(Record const& r, Kiv::Entity const* child, Kiv::EntityId id);

// Before a child record changes anything: an id that an adapter of another
// entity still in the tree holds (not `replaced`, the child the record
// would replace) could never be bound, so the record is refused with
// Kiv::AttrLogEntityException naming the id, and nothing is created or
// replaced.
void refuseTakenId(Record const& r, Kiv::Entity const* replaced, Kiv::EntityId id);

// Child creation of a single child (the slot's transceiver, the
// transceiver's component), apply mode, after the payload was read:
//   1. peek the child's entity id;
//   2. under a DeserializingEidAnchor(id, parent entity): `create()`, the
//      find-or-create mutator, whose notification runs the child echo
//      (which binds the child's adapter and clears suppressEcho);
//   3. if suppressEcho is still set (nothing changed), the demultiplexer's
//      ephemeral check for `current()` decides: true: `remove()`, set
//      suppressEcho again and `create()` again under the anchor; false:
//      `rebind()` (the adapter's child callback, so that the echo binds
//      the existing child);
//   4. a child that was there before and is gone now (removed, or replaced
//      by one with other construction arguments) has its adapter on this
//      log unmounted by `release(old)`, so that its registration neither
//      keeps it alive nor holds the peer's id against the new child;
//   5. the child must be bound (requireBound) and the message-channel mode
//      becomes 1.
// The read position is put back at the child's entity id before every
// mutator and callback, so that each echo reads the id the peer sent.
template <class Create, class Current, class Remove, class Rebind, class Release>
void applySingleChild(Record& r, Create&& create, Current&& current, Remove&& remove, Rebind&& rebind,
                      Release&& release) {
  std::size_t const at = r.in->position();
  Kiv::EntityId const id = r.peekEntityId();
  auto const before = current();
  refuseTakenId(r, before.ptr(), id);
  bool released = false;
  {
    Kiv::MsgChannel::DeserializingEidAnchor anchor(id, &r.entity);
    create();
  }
  if (r.suppressEcho()) {
    r.in->positionIs(at);
    bool const again =
        r.demux && r.demux->checkEphemeralEntityDeletion(current().ptr(), r.peekEntityId(), false);
    if (again) {
      remove();
      release(before);
      released = true;
      r.suppressEchoIs(true);
      r.in->positionIs(at);
      Kiv::MsgChannel::DeserializingEidAnchor anchor(id, &r.entity);
      create();
    } else {
      rebind();
    }
  }
  if (!released && before && before != current()) release(before);
  requireBound(r, current().ptr(), id);
  r.channelModeIs(kChannelModeDecoded);
}

}  // namespace Inventory::Xcvr::internal::attrlog::inbound
