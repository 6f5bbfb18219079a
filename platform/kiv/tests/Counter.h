// A tiny replicated entity for the runtime's own tests: "Test::Counter"
// with an integer attribute `value` (300, a 32-bit record) and a string
// attribute `label` (301, sent in pieces).  Its adapter follows the shape
// every type's adapter has: write now when the log takes it, otherwise owe
// the attribute in a flow that the log's scheduler services; apply the
// peer's records with echo suppression.  Nothing here reaches the peer's
// objects: a mirror exists only through the records it decodes.
#pragma once

#include <Kiv/KivType.h>
#include <Kiv/StreamAdapter.h>

#include <algorithm>
#include <vector>

namespace counter {

using Kiv::AttributeId;
using Kiv::Ptr;
using Kiv::String8;
using Kiv::NboAttrLog::Out;
using Bits = Kiv::PtrInterface::NotifieeConst::Kiv_BitSet;

// Pairs an entity with its adapters, one for each log, and drives both directions of replication.
// A setter that changes an attribute calls the adapters in the list; each writes a record at once
// or marks the attribute in its Flow, and handleAttrFlowOut later writes what is marked. Inbound
// records go through the same setters with the echo flag raised on the receiving adapter, so the
// other adapters can still forward the change. CounterType creates the mirror from the name that
// doSerializeOrphan wrote.
class CounterSa;

class Counter : public Kiv::Entity {
 public:
  // The order of the two ids matters: a flow that resumes at 301 has passed 300, and the <= tests
  // below rely on that.
  static constexpr AttributeId kValueAttrId = 300;
  static constexpr AttributeId kLabelAttrId = 301;
  static constexpr char const* kTypeName = "Test::Counter";

  explicit Counter(Kiv::Name name);
  ~Counter() override;
  Kiv::KivType const* fwkType() const override;

  int value() const noexcept { return value_; }
  void valueIs(int v);
  String8 const& label() const noexcept { return label_; }
  void labelIs(String8 s);

  bool kivHasAttrLogInterface() const override { return true; }
  Ptr<KivNboAttrLogSa> kivNboAttrLogSa(Ptr<Out const> const& out) override;
  using Kiv::Entity::kivNboAttrLogSa;
  Kiv::ValidPtr<KivNboAttrLogSa> kivNboAttrLogSaIs(Bits flags, unsigned int value, Ptr<Out> const& out,
                                                   Kiv::PtrInterface* entry) override;

  std::vector<CounterSa*> adapters;  // raw: an adapter leaves when it dies

 private:
  int value_ = 0;
  String8 label_;
};

class CounterSa : public Kiv::Entity::KivNboAttrLogSa {
 public:
  class Flow : public Kiv::NboAttrLog::FlowOut {
   public:
    // start is the first attribute owed: 0 marks both, 301 only the label, and anything above 301
    // neither.
    Flow(Ptr<Out> const& out, StreamAdapter* sa, Kiv::ConnectDesc const& d, bool b, AttributeId start)
        : FlowOut(out, sa, d, b, start),
          valueDirty(start <= Counter::kValueAttrId),
          labelDirty(start <= Counter::kLabelAttrId) {}
    bool hasDirtyAttributes() const override {
      // A half-sent label counts through valueIter() even when labelDirty is false.
      return FlowOut::hasDirtyAttributes() || valueDirty || labelDirty || valueIter();
    }
    bool valueDirty;
    bool labelDirty;
  };

  CounterSa(Bits flags, Counter* c, unsigned int value, Ptr<Out> const& out, Kiv::PtrInterface* entry)
      : KivNboAttrLogSa(flags, value, out, entry) {
    notifierIs(Ptr<Kiv::PtrInterface const>(c));
    if (flag(kWeakRefBit)) {
      kivWeakWatchIs(true);  // no notifiee of its own in a list
      isWeakReferenceIs(true);
    }
    c->adapters.push_back(this);
  }
  ~CounterSa() override {
    if (Counter* c = counter())
      c->adapters.erase(std::remove(c->adapters.begin(), c->adapters.end(), this), c->adapters.end());
  }

  Counter* counter() const { return const_cast<Counter*>(static_cast<Counter const*>(notifier())); }
  Flow* flow() const { return static_cast<Flow*>(flowOut().ptr()); }

  // Counts of what the adapter did, for the tests.
  int valueRecords = 0;

  // --- outbound --------------------------------------------------------------------
  void onValue() {
    // A muted adapter neither writes nor owes the value.
    if (flag(kMutedBit)) return;
    if (flag(kSuppressEchoBit)) {
      // The flag is used up by the one change it was raised for.
      flagIs(kSuppressEchoBit, false);
      return;
    }
    if (!nboAttrLogOut() || !counter()) return;
    bool const room = nboAttrLogOut()->hasSufficientBuffer();
    // Inside a scheduled turn the value is written directly; otherwise the base class decides,
    // told whether room is short.
    if (flag(kHandlingScheduledFlowOutBit) || prepareImmediateTransmission(Counter::kValueAttrId, !room)) {
      // The record carries the current value, so an earlier debt is paid by it too.
      if (flow()) flow()->valueDirty = false;
      writeValue();
      return;
    }
    // Only a mark is kept, not the value, and writeValue reads the counter when the turn comes: a
    // change to 5 and then to 6 while waiting needs one record, with 6.
    owe()->valueDirty = true;
  }

  // True when the whole label is sent.
  bool onLabel() {
    if (flag(kMutedBit)) return false;
    if (flag(kSuppressEchoBit)) {
      flagIs(kSuppressEchoBit, false);
      return true;
    }
    Ptr<Out> const& out = nboAttrLogOut();
    if (!out || !counter()) return true;
    if (!flag(kHandlingScheduledFlowOutBit)) {
      owe()->labelDirty = true;  // strings wait for the scheduler
      return false;
    }
    Flow* f = flow();
    // A parked iterator goes on where the last turn stopped; without one the label starts from its
    // beginning.
    String8::IteratorConst it = f->valueIter()
                                    ? Kiv::NboAttrLog::kivFlowOutValueDeq<String8::IteratorConst>(f)
                                    : counter()->label().begin();
    for (;;) {
      // A piece is begun only with room for a full-sized message. When the turn or the room ends,
      // the iterator is parked in the flow and the attribute id is set so that the flow resumes
      // here.
      if (!continueFlowOut() || out->maxMessageSize() > out->bytesFree()) {
        f->attrIdIs(Counter::kLabelAttrId);
        Kiv::NboAttrLog::kivFlowOutValueEnq(f, it);
        return false;
      }
      out->nextHeaderIs({entityId(), Counter::kLabelAttrId, true, 0, 0, false});
      out << Kiv::Connection::Out::kBeginPayload;
      out << it;
      out << Kiv::Connection::Out::kEndPayload;
      // Tested after the write, so an empty label still sends one record, with an empty payload.
      if (it.atEnd()) return true;
    }
  }

  // Returns the attribute to resume at, or 0 when this pass is done. start skips what an earlier
  // pass got through: at 301 the value branch is not entered.
  AttributeId handleAttrFlowOut(AttributeId start) override {
    Flow* f = flow();
    if (!f) return 0;
    if (start <= Counter::kValueAttrId) {
      if (f->valueDirty) onValue();
      if (!continueFlowOut()) return Counter::kLabelAttrId;
    }
    if (start <= Counter::kLabelAttrId && (f->labelDirty || f->valueIter())) {
      f->labelDirty = !onLabel();
      if (f->labelDirty) return Counter::kLabelAttrId;
    }
    return 0;
  }

  Ptr<Kiv::NboAttrLog::FlowOut> flowOutIs(Ptr<Out> const& out, Kiv::ConnectDesc const& d, bool b,
                                          AttributeId start) override {
    return Kiv::make<Flow>(out, this, d, b, start);
  }

  void doSerializeOrphan() override {
    Ptr<Out> const& out = nboAttrLogOut();
    if (!out || !counter()) return;
    // This record introduces the entity, so it goes under the reserved orphan ids and carries the
    // type, the constructor argument and the entity id in separate sections.
    out->nextHeaderIs({Kiv::NboAttrLog::kOrphanEntityId, Kiv::NboAttrLog::kOrphanAttrId, true, 0, 0, false});
    out << Kiv::Connection::Out::kBeginPayload;
    out->currentPayloadSectionIs(Kiv::NboAttrLog::kTypesSection);
    out << Kiv::TypeId::of(Counter::kTypeName);
    out->currentPayloadSectionIs(Kiv::NboAttrLog::kArgumentsSection);
    // newEntity reads this string back as the counter's name, so the two must keep the same form.
    out << counter()->name().string();
    out->currentPayloadSectionIs(Kiv::NboAttrLog::kIdentitySection);
    out << entityId();
    out << Kiv::Connection::Out::kEndPayload;
    doThis();
  }

  // --- inbound --------------------------------------------------------------------
  void handleAttrDeserialization(AttributeId attr, DeserializationOptions opts, unsigned int size,
                                 Ptr<Kiv::NboAttrLog::In> const& given) override {
    // Without a log in the call, the record is read from the reverse of the outgoing log.
    Ptr<Kiv::NboAttrLog::In> in = given ? given : nboAttrLogOut()->reverseLog();
    if (!in || !counter()) return;
    // The setters return early on an equal value and a partial label calls no setter, so the flag
    // may not be used up. The destructor clears it on every way out, exceptions included; left
    // raised, it would swallow the next local change.
    struct Clear {
      CounterSa& sa;
      ~Clear() { sa.flagIs(kSuppressEchoBit, false); }
    } clear{*this};
    flagIs(kSuppressEchoBit, true);
    if (attr == Counter::kValueAttrId) {
      counter()->valueIs(in->nextint());
    } else if (attr == Counter::kLabelAttrId) {
      Ptr<Kiv::NboAttrLog::FlowIn> f = streamDemuxer()->flowIn(entityId());
      String8::Iterator local;
      // A label that spans records keeps its iterator in an inbound flow; one that arrives whole
      // needs only the local one.
      String8::Iterator* it =
          f ? Kiv::NboAttrLog::kivFlowInIterator<String8::Iterator>(f.ptr(), attr, false) : &local;
      // writePiece adds no bytes for an empty string, so there is no piece to read, and a fresh
      // local iterator yields the empty label.
      if (size != 0) in >> *it;
      // The entity gets the label only once no bytes are missing, so its readers do not see half a
      // string.
      if (it->pending() == 0) {
        counter()->labelIs(it->string());
        if (f) streamDemuxer()->flowInDel(entityId());
      } else if (!f) {
        // The first of several pieces: the iterator goes into a new flow, where the next record
        // picks it up.
        Kiv::NboAttrLog::kivFlowInIteratorIs(streamDemuxer()->flowInIs(entityId()).ptr(), attr, local);
      }
    } else {
      doBaseKivNboAttrLogSaMsg(attr, opts, size, given);
    }
  }

 private:
  // The start value lies above both ids, so a new flow has neither attribute marked until the
  // caller sets one.
  Flow* owe() {
    if (!flow())
      streamDemuxer()->createFlowOut(Ptr<StreamAdapter>(this), Kiv::ConnectDesc(), false, 0x7fffffff);
    return flow();
  }
  void writeValue() {
    Ptr<Out> const& out = nboAttrLogOut();
    // The 4 has to match the bytes that operator<< writes for an int.
    out->nextHeaderIs({entityId(), Counter::kValueAttrId, false, 4, 0, false});
    out << Kiv::Connection::Out::kBeginPayload << counter()->value() << Kiv::Connection::Out::kEndPayload;
    ++valueRecords;
  }
};

class CounterType : public Kiv::KivType {
 public:
  CounterType() : KivType(Kiv::Name("Counter"), nullptr, nullptr, KivTypeFlags()) {}
  Ptr<Kiv::Entity> newEntity(Ptr<Kiv::NboAttrLog::In> const& in, Bits, unsigned int,
                             Kiv::PtrInterface*) const override {
    return Kiv::make<Counter>(Kiv::Name(in->nextString()));
  }
  static CounterType* instance() {
    // Built and registered once, on the first call, however many counters are made.
    static CounterType* const t = [] {
      auto* t = new CounterType;  // never freed
      t->isNondestructingIs(true);
      KivType::typeNodeIs(t, Kiv::Name(Counter::kTypeName));
      return t;
    }();
    return t;
  }
};

inline Counter::~Counter() {
  // Adapters reach this object through their notifier, so they are told while it still exists.
  for (CounterSa* sa : adapters) sa->kivNotifierGone();
  adapters.clear();
}

inline Counter::Counter(Kiv::Name name) : Kiv::Entity(std::move(name)) {
  CounterType::instance();  // registered before any peer names it
}

inline Kiv::KivType const* Counter::fwkType() const { return CounterType::instance(); }

inline void Counter::valueIs(int v) {
  // An equal value stops here, so a repeated record does not spread to other logs.
  if (v == value_) return;
  value_ = v;
  // Walks a copy, so an adapter added during onValue does not invalidate the loop's iterators.
  for (CounterSa* sa : std::vector<CounterSa*>(adapters)) sa->onValue();
}

inline void Counter::labelIs(String8 s) {
  if (s == label_) return;
  label_ = std::move(s);
  for (CounterSa* sa : std::vector<CounterSa*>(adapters)) sa->onLabel();
}

inline Ptr<Kiv::Entity::KivNboAttrLogSa> Counter::kivNboAttrLogSa(Ptr<Out const> const& out) {
  // A null log finds nothing, even if an adapter has no log either.
  for (CounterSa* sa : adapters) {
    if (out && sa->nboAttrLogOut() == out) return Ptr<KivNboAttrLogSa>(sa);
  }
  return nullptr;
}

inline Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa> Counter::kivNboAttrLogSaIs(Bits flags, unsigned int value,
                                                                              Ptr<Out> const& out,
                                                                              Kiv::PtrInterface* entry) {
  if (!out) Kiv::throwNullValidPtr();
  // Keeps to one adapter per log: a second request only replaces the flags, and value and entry
  // are ignored. A new adapter enters itself in the list from its constructor.
  if (Ptr<KivNboAttrLogSa> sa = kivNboAttrLogSa(out)) {
    sa->kivFlags().notificationFlagsIs(flags);
    return sa;
  }
  return Ptr<KivNboAttrLogSa>(Kiv::make<CounterSa>(flags, this, value, out, entry));
}

}  // namespace counter
