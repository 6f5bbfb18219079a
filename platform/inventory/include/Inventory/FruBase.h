// Inventory::FruBase: the base entity of every field-replaceable unit, a
// component (Inventory::ComponentBase) with the unit's own attributes: its
// kvn, the keyed collection of deviations, its component child entity, the
// managing cell, slice, validity and record generation.
//
// Notification follows ComponentBase's change contract.  The unit's
// notifiees live in the inherited ComponentBase list; the unit's own changes
// are told only to the members that are FruBase::NotifieeConst (filtered
// with internal::dispatchTo), while a plain component notifiee registered on
// a unit still hears every component change.  Types derived from FruBase
// tell their own changes the same way:
//
//   internal::storeThenDispatch<Derived::NotifieeConst>(kivNotifieeList(), field_, v, id,
//                                                      &Derived::NotifieeConst::onField);
//
// Ownership: the unit holds its deviation entries, its component child and
// the component's directory by counted references.  Destruction detaches
// the component child (its parent becomes null) and empties the deviation
// collection, notifying nobody.
#pragma once

#include <Inventory/BaseTypes.h>
#include <Inventory/ComponentBase.h>
#include <Kiv/Entity.h>
#include <Kiv/HashMap.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>

#include <cstdint>

namespace Inventory {

class FruBase : public ComponentBase {
 public:
  class NotifieeConst;
  class Notifiee;
  // The unit's attribute-log adapter (<Inventory/FruBaseAttrLog.h>).
  class KivNboAttrLogSa;

  // An entry of the deviation collection: a deviation name and whether it
  // applies.  The key never changes; the value changes only through
  // deviationIs.  fwkHmNext is the collection's chain link (null while the
  // entry is in no collection).
  class KivDeviation : public Kiv::PtrInterface {
   public:
    KivDeviation(Kiv::String8 key, bool value) noexcept : key_(std::move(key)), value_(value) {}
    ~KivDeviation() override;

    Kiv::String8 const& key() const noexcept { return key_; }
    bool value() const noexcept { return value_; }
    void valueIs(bool v) noexcept { value_ = v; }

    Kiv::Ptr<KivDeviation> const& fwkHmNext() const noexcept { return fwkHmNext_; }
    void fwkHmNextIs(Kiv::Ptr<KivDeviation> const& n) noexcept { fwkHmNext_ = n; }

   private:
    Kiv::String8 const key_;
    bool value_;
    Kiv::Ptr<KivDeviation> fwkHmNext_;
  };

  using DeviationMap = Kiv::HashMap<KivDeviation, Kiv::String8, bool>;
  using DeviationIteratorConst = DeviationMap::IteratorConst;
  using DeviationIterator = DeviationMap::Iterator;

  static constexpr Kiv::AttributeId kKvnAttrId = 386;
  static constexpr Kiv::AttributeId kDeviationAttrId = 387;
  static constexpr Kiv::AttributeId kComponentAttrId = 388;
  static constexpr Kiv::AttributeId kManagingCellIdAttrId = 389;
  static constexpr Kiv::AttributeId kSliceIdAttrId = 390;
  static constexpr Kiv::AttributeId kValidAttrId = 391;
  static constexpr Kiv::AttributeId kGenerationIdAttrId = 392;

  // The unit's own attributes, in declaration order (ComponentBase::kAttrNames
  // lists the inherited ones).
  static constexpr internal::AttrName kAttrNames[] = {
      {kKvnAttrId, "kvn"},
      {kDeviationAttrId, "deviation"},
      {kComponentAttrId, "component"},
      {kManagingCellIdAttrId, "managingCellId"},
      {kSliceIdAttrId, "sliceId"},
      {kValidAttrId, "valid"},
      {kGenerationIdAttrId, "generationId"},
  };

  // Strings empty, no deviations, no component, cell and generation 0,
  // valid false.  Registers nothing and notifies nothing.
  explicit FruBase(Kiv::Name name = Kiv::Name());
  // The type's descriptor (never null).
  static Kiv::KivType* _fwkType();
  Kiv::KivType const* fwkType() const override;
  ~FruBase() override;

  Kiv::String8 kvn() const noexcept { return kvn_; }
  // The value filed under `key`; false when there is none.
  bool deviation(Kiv::String8 const& key) const;
  std::uint32_t deviations() const noexcept { return deviation_.members(); }
  // The collection itself, in its iteration order (see <Kiv/HashMap.h>).
  DeviationMap const& deviationMap() const noexcept { return deviation_; }
  DeviationIteratorConst deviationIteratorConst() const { return DeviationIteratorConst(deviation_); }
  // On `key`, or on the first entry after where it would sort.
  DeviationIteratorConst deviationIteratorConst(Kiv::String8 const& key) const {
    return DeviationIteratorConst(deviation_, key);
  }
  // The iterator deviationDel(DeviationIterator&) removes through.
  DeviationIterator deviationIterator() { return DeviationIterator(deviation_); }
  // The component child, or null.
  Kiv::Ptr<Kiv::Entity> component() const noexcept { return component_; }
  // The directory given with the component (may be null), or null.
  Kiv::Dir* componentDir() const noexcept { return componentDir_.ptr(); }
  Cell::CellId managingCellId() const noexcept { return managingCellId_; }
  Kiv::String8 sliceId() const noexcept { return sliceId_; }
  bool valid() const noexcept { return valid_; }
  Fru::GenerationId generationId() const noexcept { return generationId_; }

  // The names of kAttrNames, then ComponentBase's.
  Kiv::String8 attributeString(Kiv::AttributeId id) const override;

  // --- the attribute log (<Inventory/FruBaseAttrLog.h>) ------------------
  // A unit replicates its attributes through FruBase::KivNboAttrLogSa; the
  // adapters' notifiees sit at the head of the unit's list, where the
  // lookup finds them.  Types derived from FruBase attach their own
  // adapter classes and override these.
  bool kivHasAttrLogInterface() const override;
  // The unit's adapter on `out` (see internal::nboAttrLogSaInList), or null.
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSa(
      Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) override;
  using Kiv::Entity::kivNboAttrLogSa;
  // Finds the adapter on `out` (an existing FruBase::KivNboAttrLogSa gets
  // the given notification bits; one of another class is detached first)
  // or creates one with notification active.  A null `out` raises the
  // range exception "null ValidPtr".
  Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSaIs(
      Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags, unsigned int value,
      Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* msgChannelEntry) override;
  // Withdraws the adapter's registration from `out`'s demultiplexer and
  // returns it (null when none or no demultiplexer).
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSaDel(
      Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) override;

  // Mutators.  Scalars follow the change contract with callbacks onKvn,
  // onManagingCellId, onSliceId, onValid, onGenerationId.  kvn and sliceId
  // longer than 16 MiB raise Kiv::RangeException "FruBase::kvn longer than
  // 16777216 bytes not allowed" (sliceId the same) and are not stored.
  virtual void kvnIs(Kiv::String8 v);
  // Removes the entry filed under `key`, notifies onDeviation(key) and
  // returns its value; an absent key returns false and notifies nobody.
  virtual bool deviationDel(Kiv::String8 key);
  // Removes the entry `it` stands on, likewise.  The iterator keeps
  // standing on the removed entry; advancing it goes to the entry that
  // followed.  At the end, or on an entry of another collection, it returns
  // false and changes nothing.
  virtual bool deviationDel(DeviationIterator& it);
  // Dispatches onDeviation(key) (id 387) to the FruBase::NotifieeConst
  // members, whether or not anything changed.
  virtual void deviationNotify(Kiv::String8 key);
  // Files `v` under `key`: an equal value already filed notifies nobody; a
  // different one is overwritten, an absent key is inserted, and either
  // notifies onDeviation(key) once.
  virtual void deviationIs(Kiv::String8 key, bool v);
  // Removes the component child: detaches it (parent null), forgets its
  // directory, notifies onComponent() and returns it; null, notifying
  // nobody, when there is none.
  virtual Kiv::Ptr<Kiv::Entity> componentDel();
  // Finds or creates the component child named `name`, with `dir` as its
  // directory (held, never filed into).  The same name and directory change
  // nothing; the same name with another directory keeps the child and
  // remembers the new directory; another name replaces the child by a new
  // Inventory::FruComponent named `name` (an entity that can travel in an
  // attribute log), whose parent is this unit with parent attribute 388
  // (the former child is detached).  Each change notifies onComponent()
  // once.  Returns the child.
  virtual Kiv::Ptr<Kiv::Entity> componentIs(Kiv::Name name, Kiv::Dir* dir);
  virtual void managingCellIdIs(Cell::CellId v);
  virtual void sliceIdIs(Kiv::String8 v);
  virtual void validIs(bool v);
  virtual void generationIdIs(Fru::GenerationId v);

  // Removes every entry in iteration order, one onDeviation(key) each.
  void deviationDelAll();
  // Creates an entry and files it; looks for no existing entry and notifies
  // nobody (deviationIs is its caller).
  Kiv::Ptr<KivDeviation> newDeviation(Kiv::String8 key, bool v);

 private:
  Kiv::String8 kvn_;
  DeviationMap deviation_;
  Kiv::Ptr<Kiv::Entity> component_;
  Kiv::Ptr<Kiv::Dir> componentDir_;
  Cell::CellId managingCellId_;
  Kiv::String8 sliceId_;
  bool valid_ = false;
  Fru::GenerationId generationId_;
};

// Observer of a field-replaceable unit: the component callbacks, then the
// unit's, each doing nothing by default.  Registration is ComponentBase's.
//
// The deviation key state (a key and a pending-change count) belongs to
// the runtime's deferred notification: a notifiee that defers onDeviation
// keeps there the key of the pending change and how many keys changed
// (0 none, 1 the stored key, more than 1 several).  Key empty and count 0
// at construction.
class FruBase::NotifieeConst : public ComponentBase::NotifieeConst {
 public:
  ~NotifieeConst() override;

  // See ComponentBase::NotifieeConst::kivNotifieeAs.
  void* kivNotifieeAs(void const* tag) noexcept override;
  static char const kivNotifieeTag;
  using KivTagged = NotifieeConst;

  virtual void onKvn() {}
  virtual void onDeviation(Kiv::String8 /*key*/) {}
  virtual void onDeviationkivImmediate() {}
  virtual void onDeviation() {}
  virtual void onComponent() {}
  virtual void onManagingCellId() {}
  virtual void onSliceId() {}
  virtual void onValid() {}
  virtual void onGenerationId() {}

  Kiv::String8 const& kivDeviationKey() const noexcept { return deviationKey_; }
  void kivDeviationKeyIs(Kiv::String8 key) noexcept { deviationKey_ = std::move(key); }
  unsigned char kivDeviationFlag() const noexcept { return deviationFlag_; }
  void kivDeviationFlagIs(unsigned char f) noexcept { deviationFlag_ = f; }
  // Where the runtime counts pending deviation changes.
  unsigned char* kivDeviationFlagPtr() noexcept { return &deviationFlag_; }

 private:
  Kiv::String8 deviationKey_;
  unsigned char deviationFlag_ = 0;
};

// The mutable-observer variant; adds nothing.
class FruBase::Notifiee : public FruBase::NotifieeConst {
 public:
  ~Notifiee() override;
};

}  // namespace Inventory
