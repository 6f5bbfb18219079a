// Shared fixture of the module's attribute-log tests: a loopback pair of
// real logs, entities mounted on endpoint a, and the frames a's log wrote,
// read back with the runtime's frame reader.
#pragma once

#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/AttrLogTransport.h>
#include <Kiv/NboAttrLog.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "attrlog/SlotAttrLog.h"
#include "attrlog/SlotDirAttrLog.h"
#include "attrlog/XcvrAttrLog.h"

namespace attrlog_test {

using namespace Inventory::Xcvr;
using Kiv::AttributeId;
using Kiv::Ptr;
using Kiv::String8;
using Kiv::NboAttrLog::Frame;
using Bits = Kiv::PtrInterface::NotifieeConst::Kiv_BitSet;
using SA = Kiv::StreamAdapter;

inline bool isMarker(Frame const& f) { return f.header.childCode == Kiv::NboAttrLog::kTransactionMarkerCode; }
inline unsigned markerType(Frame const& f) { return f.payload.empty() ? 99u : f.payload[0]; }

// Big-endian readers of a payload.
inline std::uint32_t u32At(std::vector<unsigned char> const& p, std::size_t at) {
  return (std::uint32_t{p.at(at)} << 24) | (std::uint32_t{p.at(at + 1)} << 16) |
         (std::uint32_t{p.at(at + 2)} << 8) | p.at(at + 3);
}
inline std::uint64_t u64At(std::vector<unsigned char> const& p, std::size_t at) {
  return (std::uint64_t{u32At(p, at)} << 32) | u32At(p, at + 4);
}

class AttrLogTest : public ::testing::Test {
 protected:
  Kiv::NboAttrLog::LoopbackPair link;
  Kiv::NboAttrLog::Endpoint& a() { return link.a(); }
  Kiv::NboAttrLog::Endpoint& b() { return link.b(); }
  Ptr<Kiv::NboAttrLog::Out> const& out() { return link.a().out(); }

  // Mounts `e` on a, sends everything it owes and forgets those frames.
  template <class E>
  typename E::KivNboAttrLogSa* mountQuiet(Ptr<E> const& e, Bits flags = {}) {
    auto sa = a().mount(Kiv::Ptr<Kiv::Entity>(e.ptr()), flags);
    drain();
    return dynamic_cast<typename E::KivNboAttrLogSa*>(sa.ptr());
  }
  // Services a's log until it writes nothing more, then discards the frames.
  void drain() {
    for (int i = 0; i < 10000; ++i) {
      std::size_t const n = out()->service();
      out()->takeClosed();
      if (n == 0) break;
    }
  }
  // The closed frames of a's log, taken.
  std::vector<Frame> take() {
    std::vector<unsigned char> bytes = out()->takeClosed();
    return Kiv::NboAttrLog::readFrames(bytes);
  }
  // Only the frames with attribute `attr` (±), markers excluded.
  static std::vector<Frame> ofAttr(std::vector<Frame> const& fs, AttributeId attr) {
    std::vector<Frame> r;
    for (auto const& f : fs) {
      if (!isMarker(f) && (f.header.attrId == attr || f.header.attrId == -attr)) r.push_back(f);
    }
    return r;
  }
  // Forces the runtime's decisions for a's adapters.
  Kiv::NboAttrLog::Demuxer::Settings& settings() { return a().demuxer()->settings(); }
};

}  // namespace attrlog_test
