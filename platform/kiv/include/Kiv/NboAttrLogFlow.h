// Flows of the attribute log: what an adapter still owes its log
// (Kiv::NboAttrLog::FlowOut) and what it is still receiving
// (Kiv::NboAttrLog::FlowIn), with the typed helpers for their resume state.
//
// Resume state.  A flow has two slots, a bookmark (where a collection walk
// stopped) and a value iterator (how much of a string was written); an
// inbound flow has one saved iterator (a string received in part).  Each
// slot holds one heap object, remembers its type and WHICH attribute stored
// it, and frees it when cleared or when the flow is destroyed, so nothing
// leaks.  The typed helpers below are the only way to fill them:
// queuing into a full slot is a programming error (assertions
// "!rsc->bookmark()", "!rsc->valueIter()", "!rrc->iter()", source
// "Kiv/NboAttrLogFlow"), as is taking a slot's object as another type.
//
// Threads: a flow belongs to its adapter and is used by the adapter's
// thread only; nothing here locks.
#pragma once

#include <Kiv/Assert.h>
#include <Kiv/NboAttrLog.h>

#include <cstdint>
#include <set>

namespace Kiv::NboAttrLog {

namespace internal {
// One heap object of a resume slot: its address, its deleter and its type.
struct ResumeSlot {
  void* object = nullptr;
  void (*free)(void*) = nullptr;
  void const* type = nullptr;
  AttributeId attr = 0;

  void clear() noexcept {
    if (object && free) free(object);
    object = nullptr;
    free = nullptr;
    type = nullptr;
    attr = 0;
  }
};
template <class T>
inline char const kTypeTag = 0;
template <class T>
void freeObject(void* p) {
  delete static_cast<T*>(p);
}
}  // namespace internal

// What an adapter owes its log.  Created through Demuxer::createFlowOut
// (which asks the adapter's flowOutIs factory), serviced by the log's
// scheduler (Out::service) until it owes nothing.
//
// Ownership: the log's queue and the adapter (as its current flow) hold the
// flow; the flow points at both without a reference.  The log clears the
// flow's pointer to it when it dies, the adapter when it dies or takes
// another flow.
class FlowOut : public VFPtrInterface {
 public:
  // Data bits (kivDataBits): stop servicing for now; skip a full pass.
  static constexpr unsigned char kStopBit = 1u << 4;
  static constexpr unsigned char kSkipFullPassBit = 1u << 2;

  FlowOut(Ptr<Out> const& out, StreamAdapter* sa, ConnectDesc const& desc, bool b, AttributeId start);
  ~FlowOut() override;

  // The base owes something while a pending abort waits; subclasses add
  // their dirty state.
  virtual bool hasDirtyAttributes() const;

  Out* out() const noexcept { return out_; }
  StreamAdapter* streamAdapter() const noexcept { return sa_; }
  void streamAdapterIs(StreamAdapter* sa) noexcept { sa_ = sa; }
  ConnectDesc const& connectDesc() const noexcept { return desc_; }
  // The boolean the flow was created with (the runtime's; not interpreted).
  bool connectFlag() const noexcept { return flag_; }
  // The start attribute the flow was created with: its initial dirty
  // state owes every attribute from this one on.
  AttributeId start() const noexcept { return start_; }

  AttributeId attrId() const noexcept { return attrId_; }
  void attrIdIs(AttributeId a) noexcept { attrId_ = a; }

  // Bookmark slot (type-erased; use kivFlowOutBookmarkEnq/Deq).
  void* bookmark() const noexcept { return bookmark_.object; }
  AttributeId bookmarkAttr() const noexcept { return bookmark_.attr; }
  void const* bookmarkType() const noexcept { return bookmark_.type; }
  // Stores `p` (owned from now on, freed with `free`) for attribute `attr`.
  void bookmarkIs(void* p, void (*free)(void*), void const* type, AttributeId attr) noexcept;
  void bookmarkDel() noexcept { bookmark_.clear(); }

  // Value-iterator slot (use kivFlowOutValueEnq/Deq).
  void* valueIter() const noexcept { return valueIter_.object; }
  AttributeId valueIterAttr() const noexcept { return valueIter_.attr; }
  void const* valueIterType() const noexcept { return valueIter_.type; }
  void valueIterIs(void* p, void (*free)(void*), void const* type, AttributeId attr) noexcept;
  void valueIterDel() noexcept { valueIter_.clear(); }
  // A caller-chosen key for the value iterator (not interpreted).
  std::uint32_t valueIterKey() const noexcept { return valueIterKey_; }
  void valueIterKeyIs(std::uint32_t k) noexcept { valueIterKey_ = k; }

  unsigned char kivDataBits() const noexcept { return dataBits_; }
  void kivDataBitsIs(unsigned char b) noexcept { dataBits_ = b; }
  bool stopRequested() const noexcept { return (dataBits_ & kStopBit) != 0; }

  unsigned int outstandingKeys() const noexcept { return outstandingKeys_; }
  void outstandingKeysIs(unsigned int n) noexcept { outstandingKeys_ = n; }
  void outstandingKeysInc(unsigned int n = 1) noexcept { outstandingKeys_ += n; }

  // Pending aborts: attributes whose transaction must be aborted at the
  // peer before anything else is sent, in attribute order.
  std::set<AttributeId> const& pendingAborts() const noexcept { return pendingAborts_; }
  void pendingAbortIs(AttributeId a) { pendingAborts_.insert(a); }
  bool pendingAbortDel(AttributeId a) noexcept { return pendingAborts_.erase(a) != 0; }

  // Scheduler state: where the next handleAttrFlowOut call resumes.
  AttributeId resumeAttr() const noexcept { return resume_; }
  void resumeAttrIs(AttributeId a) noexcept { resume_ = a; }

 private:
  friend class Out;
  // The flow's place in its log's queue (kNotQueued when it is not queued),
  // so that leaving the queue costs no search.
  static constexpr std::size_t kNotQueued = static_cast<std::size_t>(-1);
  std::size_t queueIndex_ = kNotQueued;
  Out* out_;
  StreamAdapter* sa_;
  ConnectDesc desc_;
  bool flag_;
  AttributeId start_;
  AttributeId attrId_ = 0;
  internal::ResumeSlot bookmark_;
  internal::ResumeSlot valueIter_;
  std::uint32_t valueIterKey_ = 0;
  unsigned char dataBits_ = 0;
  unsigned int outstandingKeys_ = 0;
  std::set<AttributeId> pendingAborts_;
  AttributeId resume_ = 0;
  // Queued while its log's first-sync mark was armed (counted by the log
  // while it stays queued).
  bool firstSync_ = false;
  // The log's list of live flows (Out::liveFlows_), while out_ is set.
  FlowOut* liveNext_ = nullptr;
  FlowOut* livePrev_ = nullptr;
};

// What an adapter is receiving: at most one per entity id in a
// demultiplexer (Demuxer::flowIn/flowInIs/flowInDel).
class FlowIn : public VFPtrInterface {
 public:
  explicit FlowIn(EntityId id) noexcept : id_(id) {}
  ~FlowIn() override;

  EntityId entityId() const noexcept { return id_; }
  // Saved iterator (use kivFlowInIterator*).
  void* iter() const noexcept { return iter_.object; }
  void const* iterType() const noexcept { return iter_.type; }
  void iterIs(void* p, void (*free)(void*) = nullptr, void const* type = nullptr) noexcept;
  void iterDel() noexcept { iter_.clear(); }
  AttributeId aid() const noexcept { return aid_; }
  void aidIs(AttributeId a) noexcept { aid_ = a; }
  bool handlingTransaction() const noexcept { return handlingTransaction_; }
  void handlingTransactionIs(bool b) noexcept { handlingTransaction_ = b; }

 private:
  EntityId id_;
  internal::ResumeSlot iter_;
  AttributeId aid_ = 0;
  bool handlingTransaction_ = false;
};

// --- typed resume helpers ------------------------------------------------------

// Stores a heap copy of `key` as the flow's bookmark, for the flow's
// current attribute.  The flow must hold no bookmark.
template <class K>
void kivFlowOutBookmarkEnq(FlowOut* rsc, K const& key) {
  KIV_ASSERT(!rsc->bookmark(), "!rsc->bookmark()", "Kiv/NboAttrLogFlow", 41);
  rsc->bookmarkIs(new K(key), &internal::freeObject<K>, &internal::kTypeTag<K>, rsc->attrId());
}
template <class K>
void kivFlowOutBookmarkEnq(Ptr<FlowOut> const& rsc, K const& key) {
  kivFlowOutBookmarkEnq<K>(rsc.ptr(), key);
}

// Takes the bookmark: K{} when there is none; otherwise its key, freeing
// the copy.  A bookmark stored as another type fails an assertion.
template <class K>
K kivFlowOutBookmarkDeq(FlowOut* rsc) {
  if (!rsc->bookmark()) return K{};
  KIV_ASSERT(rsc->bookmarkType() == &internal::kTypeTag<K>, "rsc->bookmarkType() == type",
             "Kiv/NboAttrLogFlow", 60);
  K key = *static_cast<K*>(rsc->bookmark());
  rsc->bookmarkDel();
  return key;
}
template <class K>
K kivFlowOutBookmarkDeq(Ptr<FlowOut> const& rsc) {
  return kivFlowOutBookmarkDeq<K>(rsc.ptr());
}

// Stores a heap copy of `it` (it keeps its string alive) as the flow's
// value iterator, for the flow's current attribute.  The slot must be empty.
template <class It>
void kivFlowOutValueEnq(FlowOut* rsc, It const& it) {
  KIV_ASSERT(!rsc->valueIter(), "!rsc->valueIter()", "Kiv/NboAttrLogFlow", 75);
  rsc->valueIterIs(new It(it), &internal::freeObject<It>, &internal::kTypeTag<It>, rsc->attrId());
}
template <class It>
void kivFlowOutValueEnq(Ptr<FlowOut> const& rsc, It const& it) {
  kivFlowOutValueEnq<It>(rsc.ptr(), it);
}

// Takes the value iterator: an iterator at the start of the empty string
// when there is none; otherwise the stored one, freeing the copy.
template <class It>
It kivFlowOutValueDeq(FlowOut* rsc) {
  if (!rsc->valueIter()) return It();
  KIV_ASSERT(rsc->valueIterType() == &internal::kTypeTag<It>, "rsc->valueIterType() == type",
             "Kiv/NboAttrLogFlow", 90);
  It it = *static_cast<It*>(rsc->valueIter());
  rsc->valueIterDel();
  return it;
}
template <class It>
It kivFlowOutValueDeq(Ptr<FlowOut> const& rsc) {
  return kivFlowOutValueDeq<It>(rsc.ptr());
}

// The inbound flow's saved iterator, whatever attribute saved it.  When
// there is none: null if `noCreate`, else a new empty iterator saved under
// `aid` (the flow's aid() becomes `aid`).
template <class It>
It* kivFlowInIterator(FlowIn* rrc, AttributeId aid, bool noCreate) {
  if (rrc->iter()) {
    KIV_ASSERT(rrc->iterType() == &internal::kTypeTag<It>, "rrc->iterType() == type", "Kiv/NboAttrLogFlow",
               107);
    return static_cast<It*>(rrc->iter());
  }
  if (noCreate) return nullptr;
  It* it = new It();
  rrc->iterIs(it, &internal::freeObject<It>, &internal::kTypeTag<It>);
  rrc->aidIs(aid);
  return it;
}

// Saves a copy of `it` (sharing its string) under `aid`.  The flow must
// hold no iterator.
template <class It>
void kivFlowInIteratorIs(FlowIn* rrc, AttributeId aid, It const& it) {
  KIV_ASSERT(!rrc->iter(), "!rrc->iter()", "Kiv/NboAttrLogFlow", 122);
  rrc->iterIs(new It(it), &internal::freeObject<It>, &internal::kTypeTag<It>);
  rrc->aidIs(aid);
}

// Frees the saved iterator, if any; the flow's aid() becomes 0.
template <class It>
void kivFlowInIteratorDel(FlowIn* rrc, AttributeId) {
  rrc->iterDel();
  rrc->aidIs(0);
}

}  // namespace Kiv::NboAttrLog
