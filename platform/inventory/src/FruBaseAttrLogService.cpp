// FruBase::KivNboAttrLogSa: the flow-out walk, the deviation collection
// (entries, full passes, owed keys), transactions and remounting.
#include <Inventory/FruBaseAttrLog.h>
#include <Kiv/NboAttrLogDemuxer.h>

#include "FruBaseAttrLogRows.h"
#include "FruBaseAttrLogWrite.h"

namespace Inventory {

using Sa = FruBase::KivNboAttrLogSa;
using internal::EchoClear;
using internal::FruRow;
using internal::FruRowKind;
using Kiv::NboAttrLog::kivFlowOutBookmarkDeq;
using Kiv::NboAttrLog::kivFlowOutBookmarkEnq;

Kiv::Ptr<Kiv::NboAttrLog::FlowOut> Sa::flowOutIs(Kiv::Ptr<Out> const& out, Kiv::ConnectDesc const& desc,
                                                 bool b, Kiv::AttributeId start) {
  return Kiv::adopt(new FlowOut(out, this, desc, b, start));
}

void Sa::freeResyncState(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const& flow) {
  if (!flow) return;
  Kiv::AttributeId const attr = flow->attrId();
  // Only what this attribute stored: a slot tagged with another attribute
  // belongs to a walk that is still going on.
  if (attr == kDeviationAttrId && flow->bookmark() && flow->bookmarkAttr() == attr) flow->bookmarkDel();
  if (internal::isFruString(attr) && flow->valueIter() && flow->valueIterAttr() == attr) flow->valueIterDel();
}

void Sa::kivInstantiateSerialize() {
  Kiv::Entity::KivNboAttrLogSa::kivInstantiateSerialize();
  FruBase* f = fru();
  if (f && f->component()) onComponent();
}

void Sa::syncModeIs(SyncMode mode) {
  Kiv::Entity::KivNboAttrLogSa::syncModeIs(mode);
  kivSyncModeTransactions();
}

void Sa::kivSyncModeTransactions() {
  Kiv::Ptr<Kiv::NboAttrLog::Demuxer> d = streamDemuxer();
  if (!d || d->protocolLevel() >= 2 || !flag(kSuppressEchoBit)) return;
  handleAttrTransaction(kDeviationAttrId, syncMode() == syncModeTransaction ? begin : end, 0);
}

void Sa::doRemountSelf(Kiv::Ptr<Out> const& out) {
  // The component's adapter lives on the log this adapter leaves.
  Kiv::Ptr<Kiv::Entity> c = announcedComponent_;
  Kiv::Entity::KivNboAttrLogSa::doRemountSelf(out);
  if (c) componentNboAttrLogAdapterDel(c);
}

// --- the flow-out walk ---------------------------------------------------------------

Kiv::AttributeId Sa::handleAttrFlowOut(Kiv::AttributeId start) {
  Kiv::Ptr<Kiv::NboAttrLog::FlowOut> keep = flowOut();
  FlowOut* flow = kivFlow();
  HandlingScheduledFlowOutAnchor anchor(this, flow != nullptr);
  // Pending aborts reach the peer before anything else; one that fails to
  // go out stays pending.
  Kiv::NboAttrLog::beginFlowOutPass(*this, flow);
  if (Kiv::AttributeId r = internal::baseRowsFlowOut(*this, start, kFirstModuleAttrId)) return r;
  // A start that names no row continues at the next row: nothing owed is
  // skipped.
  // A row's dirty bit is read straight from the flow's words by the row's
  // place in them.
  auto owed = [](FlowOut const& fl, FruRow const& r) {
    return (((r.word == 0 ? fl.kivDirtyBitSet0() : fl.kivDirtyBitSet1()) >> r.bit) & 1u) != 0;
  };
  for (FruRow const* row = internal::fruRowFrom(start); row != internal::kFruRowsEnd; ++row) {
    if (flow) flow->attrIdIs(row->id);
    bool finished = true;
    switch (row->kind) {
      case FruRowKind::scalar:
        if (flow && owed(*flow, *row)) doNotification(row->id, nullptr);
        break;
      case FruRowKind::string:
        if (flow && (owed(*flow, *row) || (flow->valueIter() && flow->valueIterAttr() == row->id))) {
          finished = kivStringSerialize(row->id);
          if (FlowOut* fl = kivFlow()) fl->kivIsDirtyIs(row->id, !finished);
        }
        break;
      case FruRowKind::collection:
        finished = kivHandleDeviationSerializeColl();
        break;
    }
    // A callback may have replaced the flow (dropped it, or made one): the
    // walk goes on with the adapter's current flow, held again.
    if (flowOut().ptr() != keep.ptr()) keep = flowOut();
    flow = kivFlow();
    if (flow && flow->stopRequested()) return row->id;
    if (!continueFlowOut()) {
      Kiv::AttributeId const next = row + 1 != internal::kFruRowsEnd ? (row + 1)->id : 0;
      if (row->kind == FruRowKind::scalar) return next;
      if (!finished) return row->id;
      return flow && flow->hasDirtyAttributes() ? next : 0;
    }
  }
  return 0;
}

// --- deviation ----------------------------------------------------------------------

void Sa::kivOweDeviation(Kiv::String8 const& key) {
  FlowOut* f = kivFlowOrNew();
  if (!f) return;
  if (flag(kDirectModeBit)) f->attrIdIs(kDeviationAttrId);
  f->kivIsDeviationDirtyIs(key, true);
}

bool Sa::kivHandleDeviationSerializeSing(Kiv::String8 const& key, bool value, bool removed) {
  if (flag(kMutedBit)) return false;
  if (!flag(kSuppressEchoBit) && handlingFlowInFor(kDeviationAttrId)) return false;
  EchoClear clear(*this);
  if (internal::outboundStopped(*this)) return false;
  Kiv::Ptr<Out> out = nboAttrLogOut();
  if (!out) return false;
  kivCheckWritable(kDeviationAttrId);
  bool const room = out->hasSufficientBuffer();
  bool now;
  if (!flag(kDirectModeBit)) {
    now = prepareImmediateTransmission(kDeviationAttrId, false) && room;
  } else {
    now = flag(kHandlingScheduledFlowOutBit) || (room && !flag(kDeferWritesBit));
  }
  if (!now) {
    kivOweDeviation(key);
    return false;
  }
  try {
    internal::writeRecord(
        out, internal::header(entityId(), removed ? -kDeviationAttrId : kDeviationAttrId, 0), [&] {
          out << key;
          if (!removed) out << value;
        });
  } catch (...) {
    kivOweDeviation(key);
    throw;
  }
  if (FlowOut* f = kivFlow()) f->kivIsDeviationDirtyDel(key);
  return true;
}

bool Sa::kivHandleDeviationSerializeColl() {
  if (flag(kMutedBit)) return false;
  if (!flag(kSuppressEchoBit) && handlingFlowInFor(kDeviationAttrId)) return false;
  EchoClear clear(*this);
  if (internal::outboundStopped(*this)) return true;
  Kiv::Ptr<Out> out = nboAttrLogOut();
  Kiv::Ptr<FruBase> f(fru());
  if (!out || !f) return true;
  kivCheckWritable(kDeviationAttrId);
  Kiv::Ptr<Kiv::NboAttrLog::FlowOut> keep = flowOut();
  FlowOut* flow = kivFlow();

  if (!flow) {
    // Nothing is owed: every entry goes out, without markers.
    for (DeviationIteratorConst it = f->deviationIteratorConst(); !it.atEnd(); it.advance()) {
      kivHandleDeviationSerializeSing(it->key(), it->value(), false);
    }
    return true;
  }

  auto endPass = [&] {
    sendTransactionMarker(kDeviationAttrId, end, 0);
    flow->kivDeviationHasSyncedIs(true);
  };
  bool const ownBookmark = flow->bookmark() && flow->bookmarkAttr() == kDeviationAttrId;
  if (!flow->kivDeviationHasSynced()) {
    if (flow->kivDataBits() & Kiv::NboAttrLog::FlowOut::kSkipFullPassBit) {
      // No pass needed.  Only a pass whose begin went out is closed: an end
      // without a begin would make the peer delete.
      if (ownBookmark) {
        flow->bookmarkDel();
        endPass();
      } else {
        flow->kivDeviationHasSyncedIs(true);
      }
    } else {
      if (flow->bookmark() && !ownBookmark) return false;  // another walk holds the slot
      DeviationIteratorConst it;
      if (ownBookmark) {
        it = f->deviationIteratorConst(kivFlowOutBookmarkDeq<Kiv::String8>(flow));
      } else {
        sendTransactionMarker(kDeviationAttrId, begin, 0);
        it = f->deviationIteratorConst();
      }
      while (!it.atEnd()) {
        Kiv::String8 const key = it->key();
        bool const written = kivHandleDeviationSerializeSing(key, it->value(), false);
        // An entry that did not go out (stop bit, or owed for want of room)
        // is sent again on resume.
        bool const blocked = flow->stopRequested() || !written;
        if (!blocked) flow->kivIsDeviationDirtyDel(key);
        if (blocked || !continueFlowOut()) {
          if (!blocked) it.advance();
          if (it.atEnd()) {
            endPass();
            return flow->kivDeviationDirtyMap().members() == 0;
          }
          flow->attrIdIs(kDeviationAttrId);
          kivFlowOutBookmarkEnq<Kiv::String8>(flow, it->key());
          return false;
        }
        it.advance();
      }
      endPass();
    }
  }

  // The keys owed since.
  for (FlowOut::DeviationDirtyMap::Iterator it = flow->kivDeviationDirtyIterator(); !it.atEnd();) {
    if (!continueFlowOut()) return false;
    Kiv::String8 const key = it->key();
    KivDeviation const* d = f->deviationMap().find(key);
    bool const written = d ? kivHandleDeviationSerializeSing(key, d->value(), false)
                           : kivHandleDeviationSerializeSing(key, false, true);
    if (flow->stopRequested() || !written) return false;
    flow->kivIsDeviationDirtyDel(it);
    it.advance();
  }
  return true;
}

void Sa::kivDeviationDoomDel(Kiv::String8 const& key) {
  doomed_.erase(key);
  if (FruBase* f = fru()) {
    if (KivDeviation const* d = f->deviationMap().find(key)) d->kivMarkedForDeletionIs(false);
  }
}

// Dooms (begin), deletes what is still doomed (end) or forgets the doom
// (abort).  An entry is deleted only when this adapter doomed it and both
// its own record and the entry's mark still say so.
void Sa::kivDeviationTransaction(AttrTransactionType type) {
  Kiv::Ptr<FruBase> f(fru());
  if (!f) return;
  switch (type) {
    case begin:
      for (DeviationIteratorConst it = f->deviationIteratorConst(); !it.atEnd(); it.advance()) {
        it->kivMarkedForDeletionIs(true);
        doomed_.insert(it->key());
      }
      return;
    case abort:
      for (Kiv::String8 const& key : doomed_) {
        if (KivDeviation const* d = f->deviationMap().find(key)) d->kivMarkedForDeletionIs(false);
      }
      doomed_.clear();
      return;
    case end:
      // Each key is taken off before its deletion: an observer that
      // re-creates the entry makes a new, undoomed one, and the loop ends.
      while (!doomed_.empty()) {
        Kiv::String8 const key = *doomed_.begin();
        doomed_.erase(doomed_.begin());
        KivDeviation const* d = f->deviationMap().find(key);
        if (!d || !d->kivMarkedForDeletion()) continue;
        flagIs(kSuppressEchoBit, true);
        try {
          f->deviationDel(key);
        } catch (...) {
          flagIs(kSuppressEchoBit, false);
          throw;
        }
        flagIs(kSuppressEchoBit, false);
      }
      return;
  }
}

// --- transactions ------------------------------------------------------------------

void Sa::handleAttrTransaction(Kiv::AttributeId attr, AttrTransactionType type, unsigned int n) {
  Kiv::Ptr<Kiv::NboAttrLog::Demuxer> demux = streamDemuxer();
  Kiv::EntityId const id = entityId();
  Kiv::Ptr<Kiv::NboAttrLog::FlowIn> in = demux && id.isAssigned() ? demux->flowIn(id) : nullptr;
  if (in) {
    if (type == end && attr == in->aid()) in->handlingTransactionIs(true);
  } else if (demux && id.isAssigned() && !flag(kMutedBit) && type == begin) {
    in = demux->flowInIs(id);
    in->aidIs(attr);
  }

  if (internal::isFruString(attr)) {
    // A string partly received: its abort or end drops what has arrived.
    if (!in || in->aid() != attr) return;
    if (type != begin) {
      Kiv::NboAttrLog::kivFlowInIteratorDel<Kiv::String8::Iterator>(in.ptr(), attr);
      demux->flowInDel(id);
    }
    Kiv::Entity::KivNboAttrLogSa::handleAttrTransaction(attr, type, n);
    return;
  }
  if (attr == kDeviationAttrId) {
    kivDeviationTransaction(type);
  } else if (attr == kComponentAttrId && type == begin) {
    FruBase* f = fru();
    if (Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> sa =
            f ? componentNboAttrLogAdapter(f->component()) : nullptr) {
      sa->flagIs(kOutboundOffBit, true);
    }
  }
  Kiv::Entity::KivNboAttrLogSa::handleAttrTransaction(attr, type, n);
}

}  // namespace Inventory
