/*
 * Out-of-line steps behind the inline gate and route: refusing read-only writes, lending a counted
 * log, making a flow for owed changes, and sorting failures into refusals and retries.
 */
#include "attrlog/AdapterCore.h"

#include <Kiv/NboAttrLogDemuxer.h>

namespace Inventory::Xcvr::internal::attrlog {

void gateWritable(Sa& sa, Kiv::KivAttr const* handle) {
  if (!sa.convertedToWritable(false)) sa.doThrowReadOnly(Kiv::Ptr<Kiv::KivAttr const>(handle));
}

Kiv::Ptr<Out> gateLog(Sa& sa, Kiv::KivAttr const* handle) {
  Kiv::Ptr<Out> const* out = gateLogBorrowed(sa, handle);
  // The copy counts a reference, so the log outlives a replacement of the adapter's own.
  return out ? *out : nullptr;
}

BaseFlow* ensureFlow(Sa& sa) {
  if (!sa.flowOut()) {
    Kiv::Ptr<Kiv::NboAttrLog::Demuxer> demux = sa.streamDemuxer();
    if (!demux) return nullptr;
    demux->createFlowOut(
        Kiv::Ptr<Kiv::StreamAdapter>(&sa),
        Kiv::ConnectDesc(Kiv::EntityUriPath(Kiv::String8()), Kiv::EntityUriPath(Kiv::String8())), false,
        kDeferredFlowStart);
  }
  // Read again after creation, so null still means no flow was attached.
  return sa.flowOut().ptr();
}

Kiv::PtrInterface::NotifieeConst::Kiv_BitSet inheritedFlags(Kiv::StreamAdapter const& sa) noexcept {
  using Bits = Kiv::PtrInterface::NotifieeConst::Kiv_BitSet;
  // Bit 4 may be set only briefly, as in deleteQuietly; a child copying it would stay silent
  // afterwards.
  constexpr unsigned kDropped = (1u << 4) | (1u << 5) | (1u << 10) | (1u << 11) | (1u << 12) | (1u << 13);
  return Bits(sa.kiv_bitSet().value() & Bits::kNotificationMask & ~kDropped);
}

bool isRefusal(std::exception_ptr const& e) noexcept {
  try {
    // Rethrowing reveals the type; `e` must not be null.
    std::rethrow_exception(e);
  } catch (Kiv::InternalException const&) {
    return true;
  } catch (Kiv::RangeException const&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace Inventory::Xcvr::internal::attrlog
