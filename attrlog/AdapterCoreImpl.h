// Template definitions of attrlog/AdapterCore.h; include that header, not
// this one.
#pragma once

#include <algorithm>

namespace Inventory::Xcvr::internal::attrlog {

template <class Flow, class Value, class DirtyIs>
bool serializeString(Sa& sa, StringRow const& row, Value&& value, DirtyIs&& dirtyIs) {
  using SA = Kiv::StreamAdapter;
  using It = Kiv::String8::IteratorConst;
  if (!admitted(sa, row.id)) return false;
  EchoClear clear(sa);
  // Borrowed: writing pieces and owing the rest never replace the log.
  Kiv::Ptr<Out> const* const log = gateLogBorrowed(sa, row.handle);
  if (!log) return true;
  Kiv::Ptr<Out> const& out = *log;

  Flow* f = flowOf<Flow>(sa);
  bool const servicing = sa.flag(SA::kHandlingScheduledFlowOutBit);
  bool const direct = sa.flag(SA::kDirectModeBit);
  // Another string's pieces are still owed: this one waits, so that the
  // peer never joins pieces of two values.
  if (f && f->valueIter() && f->valueIterAttr() != row.id) {
    dirtyIs(*f, true);
    return false;
  }
  bool const useFlow = f && (!direct || servicing);
  It it;
  if (useFlow && servicing) {
    it = f->valueIter() ? Kiv::NboAttrLog::kivFlowOutValueDeq<It>(f) : value().begin();
  } else if (useFlow) {
    // Outside servicing, strings wait for the scheduler.  A new value
    // replaces the old one still going out: the next piece is a first one.
    sa.prepareImmediateTransmission(row.id, true);
    if (f->valueIter()) f->valueIterDel();
    dirtyIs(*f, true);
    return false;
  } else {
    if (f && f->valueIter()) f->valueIterDel();
    it = value().begin();
  }

  if (it.atEnd() && it.offset() != 0) return true;
  RecordShape const shape{row.id};
  for (bool first = true;; first = false) {
    bool stop = false;
    bool defer = false;
    if (useFlow) {
      stop = (servicing && !sa.continueFlowOut()) || !out->isBuffered() ||
             !Kiv::NboAttrLog::pieceRoom(*out, out->maxMessageSize(), it.remaining());
    } else if (first) {
      defer = !out->isBuffered() || out->bytesFree() < std::min(kDirectStringRoom, out->capacity());
    } else {
      defer = true;
    }
    if (stop) {
      f->attrIdIs(row.id);
      Kiv::NboAttrLog::kivFlowOutValueEnq<It>(f, it);
      return false;
    }
    if (defer) {
      auto* g = static_cast<Flow*>(ensureFlow(sa));
      if (!g) return true;  // no demultiplexer: nothing can be owed
      g->attrIdIs(row.id);
      dirtyIs(*g, true);
      g->outstandingKeysIs(1);
      if (g->valueIter()) g->valueIterDel();
      Kiv::NboAttrLog::kivFlowOutValueEnq<It>(g, it);
      return false;
    }
    writeRecord(sa, out, shape, [&](Kiv::Ptr<Out> const& o) { o << it; });
    if (it.atEnd()) return true;
  }
}

template <class C>
bool serializeColl(typename C::Adapter& sa) {
  using Flow = typename C::Flow;
  using Key = typename C::Key;
  using MapIt = typename C::Map::IteratorConst;
  using DirtyIt = typename C::DirtyMap::Iterator;
  using Ops = DirtyMapOps<typename C::DirtyMap>;

  if (!admitted(sa, C::id)) return false;
  bool open = false;
  {
    EchoClear clear(sa);
    open = gateLogBorrowed(sa, C::handle()) != nullptr;
  }
  if (!open) return true;
  typename C::Map const* map = C::map(sa);
  if (!map) return true;

  Flow* f = flowOf<Flow>(sa);
  if (!f) {
    for (MapIt it(*map); !it.atEnd(); it.advance()) C::sendNode(sa, *it);
    return true;
  }
  bool const skip = (f->kivDataBits() & BaseFlow::kSkipFullPassBit) != 0;
  bool const ownBookmark = f->bookmark() && f->bookmarkAttr() == C::id;
  if (!f->dirtyBit(C::syncedBit) && skip) {
    // No pass: an end marker only closes a pass that was begun.
    f->attrIdIs(C::id);
    if (ownBookmark) {
      f->bookmarkDel();
      marker(sa, C::id, Kiv::StreamAdapter::end);
    }
    f->dirtyBitIs(C::syncedBit, true);
  } else if (!f->dirtyBit(C::syncedBit)) {
    MapIt it;
    if (ownBookmark) {
      it = MapIt(*map, Kiv::NboAttrLog::kivFlowOutBookmarkDeq<Key>(f));
    } else {
      // A bookmark left by another collection is freed; that collection
      // starts its pass over.
      if (f->bookmark()) f->bookmarkDel();
      marker(sa, C::id, Kiv::StreamAdapter::begin);
      it = MapIt(*map);
    }
    while (!it.atEnd()) {
      Key const key = it.key();
      Outcome const o = C::sendNode(sa, *it);
      // An entry the log would not take now stops the flow like a blocked
      // one: the walk resumes this pass here, so its bookmark is never
      // left behind while other collections run.
      if (o == Outcome::owed)
        f->kivDataBitsIs(static_cast<unsigned char>(f->kivDataBits() | BaseFlow::kStopBit));
      bool const blocked = f->stopRequested() || o == Outcome::blocked;
      // A full sync owes no keys: the common empty map costs no lookup.
      if (!blocked && o != Outcome::parked && C::dirty(*f).members() != 0) Ops::del(C::dirty(*f), key);
      if (blocked || !sa.continueFlowOut()) {
        if (!blocked) it.advance();
        f->attrIdIs(C::id);
        if (it.atEnd()) {
          marker(sa, C::id, Kiv::StreamAdapter::end);
          f->dirtyBitIs(C::syncedBit, true);
          return C::dirty(*f).members() == 0;
        }
        Kiv::NboAttrLog::kivFlowOutBookmarkEnq<Key>(f, it.key());
        return false;
      }
      it.advance();
    }
    f->attrIdIs(C::id);
    f->dirtyBitIs(C::syncedBit, true);
    marker(sa, C::id, Kiv::StreamAdapter::end);
  }

  bool parked = false;
  for (DirtyIt it(C::dirty(*f)); !it.atEnd(); it.advance()) {
    if (!sa.continueFlowOut()) return false;
    Key const key = it->key();
    Outcome const o = C::sendKey(sa, key);
    if (o == Outcome::owed)
      f->kivDataBitsIs(static_cast<unsigned char>(f->kivDataBits() | BaseFlow::kStopBit));
    if (f->stopRequested() || o == Outcome::blocked) return false;
    if (o == Outcome::parked) {
      parked = true;
      continue;
    }
    Ops::delNode(C::dirty(*f), it.ptr());
  }
  return !parked;
}

template <class A, class Flow, class Base>
AttributeId walkFlowOut(A& sa, AttributeId start, std::span<FlowRow<A> const> rows, Base&& base) {
  Flow* f = flowOf<Flow>(sa);
  Sa::HandlingScheduledFlowOutAnchor anchor(&sa, f != nullptr);
  if (f) {
    f->kivDataBitsIs(static_cast<unsigned char>(f->kivDataBits() & ~BaseFlow::kStopBit));
    while (!f->pendingAborts().empty()) {
      AttributeId const a = *f->pendingAborts().begin();
      sa.sendTransactionMarker(a, Kiv::StreamAdapter::abort, 0);
      f->pendingAbortDel(a);
    }
  }
  if (start < rows.front().id) {
    if (AttributeId const r = base(start)) return r;
    if (!sa.continueFlowOut()) return rows.front().id;
  }
  // A start that names no row continues at the next row.
  std::size_t i = 0;
  while (i < rows.size() && rows[i].id < start) ++i;
  auto next = [&](std::size_t k) { return k + 1 < rows.size() ? rows[k + 1].id : 0; };
  // While a string's pieces are owed, every other string of the entity
  // waits for it: the walk resumes at the string that holds the flow's
  // value iterator (one of these rows, or one of the base's below them),
  // never at a waiting one, so the owner always gets its turn.
  auto resume = [&](AttributeId r) -> AttributeId {
    Flow* g = flowOf<Flow>(sa);
    if (r != 0 && g && g->valueIter() && g->valueIterAttr() != r) return g->valueIterAttr();
    return r;
  };
  bool finished = true;
  for (; i < rows.size(); ++i) {
    FlowRow<A> const& row = rows[i];
    f = flowOf<Flow>(sa);
    if (f) f->attrIdIs(row.id);
    finished = true;
    switch (row.kind) {
      case RowKind::scalar:
        if (f && f->dirtyBit(row.dirtyBit)) (sa.*row.send)();
        break;
      case RowKind::string: {
        bool const ownIter = f && f->valueIter() && f->valueIterAttr() == row.id;
        if (ownIter || (f && f->dirtyBit(row.dirtyBit))) {
          finished = (sa.*row.serialize)();
          if (Flow* g = flowOf<Flow>(sa)) g->dirtyBitIs(row.dirtyBit, !finished);
        }
        break;
      }
      case RowKind::collection:
        finished = (sa.*row.serialize)();
        break;
    }
    f = flowOf<Flow>(sa);
    if (f && f->stopRequested()) return resume(row.id);
    if (!sa.continueFlowOut()) {
      if (row.kind == RowKind::scalar) return resume(next(i));
      if (!finished) return resume(row.id);
      return f && f->hasDirtyAttributes() ? resume(next(i)) : 0;
    }
  }
  // The last row unfinished (a collection or a string) is resumed there.
  if (!finished) return resume(rows.back().id);
  return 0;
}

}  // namespace Inventory::Xcvr::internal::attrlog
