// A unit attached to one side of a loopback pair, and readers of what its
// log wrote: the frames, a piece's string and a transaction marker's type.
#pragma once

#include <Inventory/FruBase.h>
#include <Inventory/FruBaseAttrLog.h>
#include <Kiv/AttrLogTransport.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace frulog {

using Inventory::FruBase;
using Sa = Inventory::FruBase::KivNboAttrLogSa;
using Kiv::AttributeId;
using Kiv::Ptr;
using Kiv::String8;
using Kiv::NboAttrLog::Frame;

inline bool isMarker(Frame const& f) { return f.header.childCode == Kiv::NboAttrLog::kTransactionMarkerCode; }

// The marker's type (0 begin, 1 abort, 2 end).
inline unsigned markerType(Frame const& f) { return f.payload.at(0); }

// The one piece a string record carries, as text; pending() of the
// reader after it in `pending`.
inline std::string pieceText(Frame const& f, std::size_t* pending = nullptr) {
  auto in = Kiv::make<Kiv::NboAttrLog::In>(f.payload);
  String8::Iterator it;
  if (!f.payload.empty()) in >> it;
  if (pending) *pending = it.pending();
  EXPECT_TRUE(in->atEnd()) << "the piece is the whole payload";
  return it.string().str();
}

class FruLogTest : public ::testing::Test {
 protected:
  void SetUp() override { fru = Kiv::make<FruBase>("unit"); }

  Kiv::NboAttrLog::Endpoint& a() { return pair.a(); }
  Ptr<Kiv::NboAttrLog::Out> const& out() { return pair.a().out(); }

  // Attaches the unit's adapter on a's log with `flags` and an id, owing
  // nothing (no flow).
  Ptr<Sa> attach(Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags = {}) {
    Ptr<Kiv::Entity::KivNboAttrLogSa> sa = fru->kivNboAttrLogSaIs(flags, 1, out(), nullptr);
    sa->doAssignEntityId();
    return Kiv::ptr_cast<Sa>(sa);
  }

  // As attach(), in direct mode (bit 20 is the runtime's, not one an
  // attacher gives).
  Ptr<Sa> attachDirect(Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags = {}) {
    Ptr<Sa> sa = attach(flags);
    sa->flagIs(Sa::kDirectModeBit, true);
    return sa;
  }

  // The closed frames written since the last call.
  std::vector<Frame> frames() {
    std::vector<unsigned char> bytes = out()->takeClosed();
    return Kiv::NboAttrLog::readFrames(bytes);
  }

  // The frames of attribute `attr` among `fs`.
  static std::vector<Frame> of(std::vector<Frame> const& fs, AttributeId attr) {
    std::vector<Frame> r;
    for (Frame const& f : fs) {
      if (f.header.attrId == attr && !isMarker(f)) r.push_back(f);
    }
    return r;
  }

  Kiv::NboAttrLog::LoopbackPair pair;
  Ptr<FruBase> fru;
};

}  // namespace frulog
