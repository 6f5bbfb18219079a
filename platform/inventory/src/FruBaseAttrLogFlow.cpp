// FruBase::KivNboAttrLogSa::FlowOut: what a unit's adapter owes its log.
#include <Inventory/FruBaseAttrLog.h>

#include "FruBaseAttrLogRows.h"

namespace Inventory {

using internal::FruRow;
using internal::FruRowKind;

using Flow = FruBase::KivNboAttrLogSa::FlowOut;

Flow::KivKivIsDeviationDirty::~KivKivIsDeviationDirty() = default;

Flow::FlowOut(Kiv::Ptr<Out> const& out, Kiv::StreamAdapter* sa, Kiv::ConnectDesc const& desc, bool b,
              Kiv::AttributeId start)
    : Kiv::NboAttrLog::FlowOut(out, sa, desc, b, start) {
  // Scalars and strings from `start` on are owed; the collection owes a
  // full pass unless it lies before `start`.
  for (FruRow const& r : internal::kFruRows) {
    std::uint32_t& word = r.word == 0 ? bits0_ : bits1_;
    bool const set = r.kind == FruRowKind::collection ? r.id < start : r.id >= start;
    bitIs(word, r.bit, set);
  }
}

// The map releases its nodes; the runtime base frees any resume state.
Flow::~FlowOut() = default;

bool Flow::hasDirtyAttributes() const {
  if (Kiv::NboAttrLog::FlowOut::hasDirtyAttributes()) return true;
  for (FruRow const& r : internal::kFruRows) {
    std::uint32_t const word = r.word == 0 ? bits0_ : bits1_;
    bool const bit = (word >> r.bit) & 1u;
    if (r.kind == FruRowKind::collection) {
      if (deviationDirty_.members() != 0 || !bit) return true;
    } else if (bit) {
      return true;
    }
  }
  return false;
}

bool Flow::kivIsDirty(Kiv::AttributeId attr) const noexcept {
  FruRow const* r = internal::fruRowOf(attr);
  if (!r || r->kind == FruRowKind::collection) return false;
  return (((r->word == 0 ? bits0_ : bits1_) >> r->bit) & 1u) != 0;
}

void Flow::kivIsDirtyIs(Kiv::AttributeId attr, bool dirty) noexcept {
  FruRow const* r = internal::fruRowOf(attr);
  if (!r || r->kind == FruRowKind::collection) return;
  bitIs(r->word == 0 ? bits0_ : bits1_, r->bit, dirty);
}

Kiv::Ptr<Flow::KivKivIsDeviationDirty> Flow::newKivIsDeviationDirty(Kiv::String8 key, bool v) {
  return deviationDirty_.newMember(Kiv::adopt(new KivKivIsDeviationDirty(std::move(key), v)));
}

void Flow::kivIsDeviationDirtyIs(Kiv::String8 const& key, bool v) {
  if (KivKivIsDeviationDirty* n = deviationDirty_.find(key)) {
    n->valueIs(v);
    return;
  }
  newKivIsDeviationDirty(key, v);
}

bool Flow::kivIsDeviationDirtyDel(Kiv::String8 const& key) {
  // The usual case of a pass (nothing owed by key) hashes no string.
  if (deviationDirty_.members() == 0) return false;
  Kiv::Ptr<KivKivIsDeviationDirty> n = deviationDirty_.find(key);
  if (!n) return false;
  deviationDirty_.deleteMember(n);
  return n->value();
}

bool Flow::kivIsDeviationDirtyDel(DeviationDirtyMap::Iterator& it) {
  Kiv::Ptr<KivKivIsDeviationDirty> n = it.ptr();
  if (!n || !deviationDirty_.deleteMember(n)) return false;
  return n->value();
}

}  // namespace Inventory
