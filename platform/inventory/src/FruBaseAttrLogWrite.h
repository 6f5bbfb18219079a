// Record writing shared by the inventory library's attribute-log adapters:
// the runtime's one adapter core (<Kiv/AttrLogAdapterCore.h>) in the forms
// this library's adapters call.
//
// Threads: used by the thread that owns the adapter and its log.
#pragma once

#include <Kiv/AttrLogAdapterCore.h>
#include <Kiv/NboAttrLog.h>
#include <Kiv/NboAttrLogDemuxer.h>
#include <Kiv/StreamAdapter.h>

#include <cstdint>

namespace Inventory::internal {

using MsgHeader = Kiv::NboAttrLog::MsgHeader;
using Kiv::NboAttrLog::EchoClear;
using Kiv::NboAttrLog::outboundStopped;

// The header of a record of this adapter: fixedSize 0 means sizeVaries.
inline MsgHeader header(Kiv::EntityId id, Kiv::AttributeId attr, std::uint32_t fixedSize) {
  MsgHeader h;
  h.entityId = id;
  h.attrId = attr;
  h.sizeVaries = fixedSize == 0;
  h.fixedSize = fixedSize;
  return h;
}

// Whether a servicing pass may write the next string piece, `remaining`
// characters being left (the core's rule, a full piece being the log's
// message size).
inline bool pieceRoom(Kiv::NboAttrLog::Out const& out, std::size_t remaining) {
  return Kiv::NboAttrLog::pieceRoom(out, out.maxMessageSize(), remaining);
}

// Writes one record: header, token 1, `payload()`, token 3 (the core's
// writeRecord: rolled back whole on failure).
template <class Payload>
void writeRecord(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, MsgHeader const& h, Payload&& payload) {
  Kiv::NboAttrLog::writeRecord(out, h, [&](Kiv::Ptr<Kiv::NboAttrLog::Out> const&) { payload(); });
}

// The adapter's own flow (`sa.kivFlow()`), created when the adapter has no
// flow yet and its log has an inbound side; the new flow starts past every
// row, so it owes only what the caller marks next. Null when the adapter
// holds a flow of another class (not the adapter's to replace) or the log
// has no demultiplexer.
template <class Sa>
auto* flowOrNew(Sa& sa) {
  if (auto* f = sa.kivFlow()) return f;
  decltype(sa.kivFlow()) none = nullptr;
  if (sa.flowOut()) return none;
  Kiv::Ptr<Kiv::NboAttrLog::Demuxer> d = sa.streamDemuxer();
  if (!d) return none;
  d->createFlowOut(Kiv::Ptr<Kiv::StreamAdapter>(&sa),
                   Kiv::ConnectDesc(Kiv::EntityUriPath(Kiv::String8()), Kiv::EntityUriPath(Kiv::String8())),
                   false, Sa::kOwesNothingStart);
  return sa.kivFlow();
}

// The base adapter's rows of a pass that starts below this library's rows.
// Nonzero is what the pass answers now: what the base answers while it
// still owes, or `first` when the log has no room to go on. 0: the pass
// goes on at `start`, moved up to `first` when it was below.
template <class Sa>
Kiv::AttributeId baseRowsFlowOut(Sa& sa, Kiv::AttributeId& start, Kiv::AttributeId first) {
  if (start >= Kiv::StreamAdapter::kFirstModuleAttrId) return 0;
  if (Kiv::AttributeId r = sa.Kiv::Entity::KivNboAttrLogSa::handleAttrFlowOut(start)) return r;
  if (!sa.continueFlowOut()) return first;
  start = first;
  return 0;
}

}  // namespace Inventory::internal
