// Record writing shared by the inventory library's attribute-log adapters:
// the runtime's one adapter core (<Kiv/AttrLogAdapterCore.h>) in the forms
// this library's adapters call.
//
// Threads: used by the thread that owns the adapter and its log.
#pragma once

#include <Kiv/AttrLogAdapterCore.h>
#include <Kiv/NboAttrLog.h>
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

}  // namespace Inventory::internal
