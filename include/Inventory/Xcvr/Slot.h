// Inventory::Xcvr::Slot: one transceiver slot of the device.
//
// A slot has its identity (slotId, slotType; fixed at construction), scalar
// properties, five keyed collections and at most one placed transceiver.
// It is always held through Kiv::Ptr<Slot>.  Slots are made by their
// directory (SlotDir::xcvrSlotIs), which files them by slotId and becomes
// their parent, or by the type's factory when a peer announces one.
//
// Change rule of every mutator: a write of the value already held stores
// nothing and tells nobody; any other change is stored first and then told
// synchronously to the registered notifiees (attribute-log adapters first,
// then the others in registration order).  An exception from a notifiee's
// callback never leaves the mutator: the notifiee hears
// onNotificationException(attribute identifier) instead.  A mutator on a
// slot without notifiees allocates nothing.
//
// Threads: a slot is used by one thread at a time.
#pragma once

#include <Hardware/Mdio/PortAddr.h>
#include <Hardware/SmbusDeviceId.h>
#include <Inventory/Port.h>
#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/ChannelDesc.h>
#include <Inventory/Xcvr/KeyedNode.h>
#include <Inventory/Xcvr/LaneId.h>
#include <Inventory/Xcvr/MboDevice.h>
#include <Inventory/Xcvr/XcvrSlotCapabilities.h>
#include <Kiv/Entity.h>
#include <Kiv/HashMap.h>

namespace Inventory::Xcvr {

class Xcvr;
class SlotDir;

class Slot : public Kiv::Entity {
 public:
  class NotifieeConst;
  class Notifiee;
  class GenericIf_;
  class _Type;
  class KivNboAttrLogSa;

  // Attribute identifiers.
  enum : Kiv::AttributeId {
    kSlotIdAttrId = 258,
    kSlotTypeAttrId = 259,
    kDerivedNameAttrId = 260,
    kMboDeviceAttrId = 261,
    kSmbusDeviceIdAttrId = 262,
    kMdioPortAddressAttrId = 263,
    kXcvrAttrId = 264,
    kPortAttrId = 265,
    kXcvrSlotCapabilitiesAttrId = 266,
    kLaneToChannelMappingAttrId = 267,
    kScaledXcvrRxTraceLengthAttrId = 268,
    kScaledXcvrTxTraceLengthAttrId = 269,
  };

  // Collection nodes: key, value, chain link.
  class KivSmbusDeviceId
      : public internal::KeyedNode<KivSmbusDeviceId, unsigned char, Hardware::SmbusDeviceId> {
   public:
    using KeyedNode::KeyedNode;
  };
  class KivPort : public internal::KeyedNode<KivPort, unsigned int, Kiv::Ptr<Inventory::Port>> {
   public:
    using KeyedNode::KeyedNode;
  };
  class KivLaneToChannelMapping : public internal::KeyedNode<KivLaneToChannelMapping, LaneId, ChannelDesc> {
   public:
    using KeyedNode::KeyedNode;
  };
  class KivScaledXcvrRxTraceLength
      : public internal::KeyedNode<KivScaledXcvrRxTraceLength, unsigned char, float> {
   public:
    using KeyedNode::KeyedNode;
  };
  class KivScaledXcvrTxTraceLength
      : public internal::KeyedNode<KivScaledXcvrTxTraceLength, unsigned char, float> {
   public:
    using KeyedNode::KeyedNode;
  };

  using SmbusDeviceIdMap = Kiv::HashMap<KivSmbusDeviceId, unsigned char, Hardware::SmbusDeviceId>;
  using PortMap = Kiv::HashMap<KivPort, unsigned int, Inventory::Port>;
  using LaneToChannelMappingMap = Kiv::HashMap<KivLaneToChannelMapping, LaneId, ChannelDesc>;
  using ScaledXcvrRxTraceLengthMap = Kiv::HashMap<KivScaledXcvrRxTraceLength, unsigned char, float>;
  using ScaledXcvrTxTraceLengthMap = Kiv::HashMap<KivScaledXcvrTxTraceLength, unsigned char, float>;

  // A slot with empty collections, no transceiver and default scalars; it
  // has no parent and no notifiees.
  Slot(Inventory::SlotId slotId, Kiv::String8 slotType);
  // Removes the transceiver (notified as onXcvr()), unlinks every notifiee,
  // then releases the collections without notification.
  ~Slot() override;

  // Runtime operations.
  void isNondestructingIs(bool nondestructing) override;
  // Tells the notifiees onZeroReferences(); the argument is not used.
  void zeroReferencesIs(bool zero) override;
  // The type's descriptor, made on first use (never null).
  static Kiv::KivType* _fwkType();
  Kiv::KivType const* fwkType() const override;
  Kiv::String8 attributeString(Kiv::AttributeId id) const override;
  // The slot's number, its key in its directory.
  Kiv::String8 kivChildKey() const override;
  // "xcvr" (no key) names the transceiver; nothing else names a child.
  Kiv::Ptr<Kiv::Entity> kivChildEntity(Kiv::String8 const& attr, Kiv::String8 const& key) const override;
  bool kivHasAttrLogInterface() const override;
  // Attribute-log adapters (attrlog/): the adapter on `out` (the const form
  // calls the other); the adapter sharing `other`'s message channel; the
  // find-or-attach of the adapter on `out` (a null `out` raises the range
  // exception "null ValidPtr"); the removal of its registration from
  // `out`'s demultiplexer (the adapter is returned, not destroyed).
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSa(
      Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) const override;
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) override;
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSaForMsgChannel(
      Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> const& other) const override;
  Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSaIs(Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags,
                                                                unsigned int value,
                                                                Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                                Kiv::PtrInterface* msgChannelEntry) override;
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSaDel(
      Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) override;

  // Identity.
  Inventory::SlotId slotId() const noexcept { return slotId_; }
  Kiv::String8 const& slotType() const noexcept { return slotType_; }

  // Scalars.
  Kiv::String8 const& derivedName() const noexcept { return derivedName_; }
  void derivedNameIs(Kiv::String8 v);
  MboDevice mboDevice() const noexcept { return mboDevice_; }
  void mboDeviceIs(MboDevice v);
  Hardware::Mdio::PortAddr mdioPortAddress() const noexcept { return mdioPortAddress_; }
  void mdioPortAddressIs(Hardware::Mdio::PortAddr v);
  XcvrSlotCapabilities xcvrSlotCapabilities() const noexcept { return xcvrSlotCapabilities_; }
  void xcvrSlotCapabilitiesIs(XcvrSlotCapabilities v);

  // The placed transceiver (null when the slot is empty).
  Kiv::Ptr<Xcvr> xcvr() const;
  // Returns the placed transceiver when its slotId equals `slotId`;
  // otherwise detaches any placed one, places a new Xcvr(slotId) and tells
  // onXcvr() once.
  Kiv::Ptr<Xcvr> xcvrIs(Inventory::SlotId slotId);
  // Removes and returns the placed transceiver (null, telling nobody, when
  // there is none).
  Kiv::Ptr<Xcvr> xcvrDel();
  // Makes a transceiver with this slot as parent; does not place it.
  Kiv::Ptr<Xcvr> newXcvr(Inventory::SlotId slotId);

  // Keyed collections.  For each: `x(key)` returns the stored value or the
  // value type's default; `xIs` sets an entry (an equal value tells
  // nobody); `xDel` removes an entry and returns its value (the default,
  // telling nobody, when absent); `xDelAll` removes every entry in
  // iteration order, one notification per key; `xNotify` tells
  // onX(key); `newX` makes and files a node without looking or telling.
  Hardware::SmbusDeviceId smbusDeviceId(unsigned char key) const;
  void smbusDeviceIdIs(unsigned char key, Hardware::SmbusDeviceId value);
  Hardware::SmbusDeviceId smbusDeviceIdDel(unsigned char key);
  Hardware::SmbusDeviceId smbusDeviceIdDel(SmbusDeviceIdMap::Iterator& it);
  void smbusDeviceIdDelAll();
  void smbusDeviceIdNotify(unsigned char key);
  Kiv::Ptr<KivSmbusDeviceId> newSmbusDeviceId(unsigned char key, Hardware::SmbusDeviceId value);
  SmbusDeviceIdMap const& smbusDeviceIdMap() const noexcept { return smbusDeviceId_; }
  SmbusDeviceIdMap::IteratorConst smbusDeviceIdIteratorConst() const {
    return SmbusDeviceIdMap::IteratorConst(smbusDeviceId_);
  }
  SmbusDeviceIdMap::Iterator smbusDeviceIdIterator() { return SmbusDeviceIdMap::Iterator(smbusDeviceId_); }

  // A null port is never stored: portIs(key, null) removes the entry.
  Kiv::Ptr<Inventory::Port> port(unsigned int key) const;
  void portIs(unsigned int key, Kiv::Ptr<Inventory::Port> const& value);
  Kiv::Ptr<Inventory::Port> portDel(unsigned int key);
  Kiv::Ptr<Inventory::Port> portDel(PortMap::Iterator& it);
  void portDelAll();
  void portNotify(unsigned int key);
  Kiv::Ptr<KivPort> newPort(unsigned int key, Kiv::Ptr<Inventory::Port> const& value);
  PortMap const& portMap() const noexcept { return port_; }
  PortMap::IteratorConst portIteratorConst() const { return PortMap::IteratorConst(port_); }
  PortMap::Iterator portIterator() { return PortMap::Iterator(port_); }

  ChannelDesc laneToChannelMapping(LaneId key) const;
  void laneToChannelMappingIs(LaneId key, ChannelDesc value);
  ChannelDesc laneToChannelMappingDel(LaneId key);
  ChannelDesc laneToChannelMappingDel(LaneToChannelMappingMap::Iterator& it);
  void laneToChannelMappingDelAll();
  void laneToChannelMappingNotify(LaneId key);
  Kiv::Ptr<KivLaneToChannelMapping> newLaneToChannelMapping(LaneId key, ChannelDesc value);
  LaneToChannelMappingMap const& laneToChannelMappingMap() const noexcept { return laneToChannelMapping_; }
  LaneToChannelMappingMap::IteratorConst laneToChannelMappingIteratorConst() const {
    return LaneToChannelMappingMap::IteratorConst(laneToChannelMapping_);
  }
  LaneToChannelMappingMap::Iterator laneToChannelMappingIterator() {
    return LaneToChannelMappingMap::Iterator(laneToChannelMapping_);
  }

  // Trace lengths compare with floating-point ==: writing NaN always stores
  // and tells; -0.0 over +0.0 (or the reverse) stores nothing.
  float scaledXcvrRxTraceLength(unsigned char key) const;
  void scaledXcvrRxTraceLengthIs(unsigned char key, float value);
  float scaledXcvrRxTraceLengthDel(unsigned char key);
  float scaledXcvrRxTraceLengthDel(ScaledXcvrRxTraceLengthMap::Iterator& it);
  void scaledXcvrRxTraceLengthDelAll();
  void scaledXcvrRxTraceLengthNotify(unsigned char key);
  Kiv::Ptr<KivScaledXcvrRxTraceLength> newScaledXcvrRxTraceLength(unsigned char key, float value);
  ScaledXcvrRxTraceLengthMap const& scaledXcvrRxTraceLengthMap() const noexcept {
    return scaledXcvrRxTraceLength_;
  }
  ScaledXcvrRxTraceLengthMap::IteratorConst scaledXcvrRxTraceLengthIteratorConst() const {
    return ScaledXcvrRxTraceLengthMap::IteratorConst(scaledXcvrRxTraceLength_);
  }
  ScaledXcvrRxTraceLengthMap::Iterator scaledXcvrRxTraceLengthIterator() {
    return ScaledXcvrRxTraceLengthMap::Iterator(scaledXcvrRxTraceLength_);
  }

  float scaledXcvrTxTraceLength(unsigned char key) const;
  void scaledXcvrTxTraceLengthIs(unsigned char key, float value);
  float scaledXcvrTxTraceLengthDel(unsigned char key);
  float scaledXcvrTxTraceLengthDel(ScaledXcvrTxTraceLengthMap::Iterator& it);
  void scaledXcvrTxTraceLengthDelAll();
  void scaledXcvrTxTraceLengthNotify(unsigned char key);
  Kiv::Ptr<KivScaledXcvrTxTraceLength> newScaledXcvrTxTraceLength(unsigned char key, float value);
  ScaledXcvrTxTraceLengthMap const& scaledXcvrTxTraceLengthMap() const noexcept {
    return scaledXcvrTxTraceLength_;
  }
  ScaledXcvrTxTraceLengthMap::IteratorConst scaledXcvrTxTraceLengthIteratorConst() const {
    return ScaledXcvrTxTraceLengthMap::IteratorConst(scaledXcvrTxTraceLength_);
  }
  ScaledXcvrTxTraceLengthMap::Iterator scaledXcvrTxTraceLengthIterator() {
    return ScaledXcvrTxTraceLengthMap::Iterator(scaledXcvrTxTraceLength_);
  }

  // Directory chain link (the slot is a node of its directory's
  // collection); null whenever the slot is in no directory.
  Kiv::Ptr<Slot> const& fwkHmNext() const noexcept { return fwkHmNext_; }
  void fwkHmNextIs(Kiv::Ptr<Slot> const& n) { fwkHmNext_ = n; }
  // The key of the slot in its directory.
  Inventory::SlotId const& key() const noexcept { return slotId_; }

  // The registered notifiees (owned by nobody here).
  Kiv::ListRaw<NotifieeConst>& kivNotifieeList() const noexcept { return notifiees_; }

 private:
  template <class... Args>
  void notify(Kiv::AttributeId id, void (NotifieeConst::*callback)(std::type_identity_t<Args>...),
              Args const&... args);

  Inventory::SlotId slotId_;
  Kiv::String8 slotType_;
  Kiv::String8 derivedName_;
  MboDevice mboDevice_ = MboDevice::avagoAFBR81RxyZ_AFBR82RxyZ;
  SmbusDeviceIdMap smbusDeviceId_;
  Hardware::Mdio::PortAddr mdioPortAddress_;
  Kiv::Ptr<Xcvr> xcvr_;
  PortMap port_;
  XcvrSlotCapabilities xcvrSlotCapabilities_;
  LaneToChannelMappingMap laneToChannelMapping_;
  ScaledXcvrRxTraceLengthMap scaledXcvrRxTraceLength_;
  ScaledXcvrTxTraceLengthMap scaledXcvrTxTraceLength_;
  Kiv::Ptr<Slot> fwkHmNext_;
  mutable Kiv::ListRaw<NotifieeConst> notifiees_;
};

// Observer of a slot.  Every callback's default does nothing.  The keyed
// callbacks (`onSmbusDeviceId(key)` and the like) are the ones the slot
// calls; the `kivImmediate` and unkeyed forms exist for the runtime and for
// derived notifiees.
class Slot::NotifieeConst : public Kiv::internal::TypedNotifiee<Slot, Slot::NotifieeConst> {
 public:
  virtual void onIsNondestructing() {}
  virtual void onDerivedName() {}
  virtual void onMboDevice() {}
  virtual void onSmbusDeviceId(unsigned char) {}
  virtual void onSmbusDeviceIdkivImmediate() {}
  virtual void onSmbusDeviceId() {}
  virtual void onMdioPortAddress() {}
  virtual void onXcvr() {}
  virtual void onPort(unsigned int) {}
  virtual void onPortkivImmediate() {}
  virtual void onPort() {}
  virtual void onXcvrSlotCapabilities() {}
  virtual void onLaneToChannelMapping(LaneId) {}
  virtual void onLaneToChannelMappingkivImmediate() {}
  virtual void onLaneToChannelMapping() {}
  virtual void onScaledXcvrRxTraceLength(unsigned char) {}
  virtual void onScaledXcvrRxTraceLengthkivImmediate() {}
  virtual void onScaledXcvrRxTraceLength() {}
  virtual void onScaledXcvrTxTraceLength(unsigned char) {}
  virtual void onScaledXcvrTxTraceLengthkivImmediate() {}
  virtual void onScaledXcvrTxTraceLength() {}

  // Collection key state, one per keyed collection in declaration order
  // (used by deferred notification).
  internal::KivKeyState<unsigned char> kivSmbusDeviceId;
  internal::KivKeyState<unsigned int> kivPort;
  internal::KivKeyState<LaneId> kivLaneToChannelMapping;
  internal::KivKeyState<unsigned char> kivScaledXcvrRxTraceLength;
  internal::KivKeyState<unsigned char> kivScaledXcvrTxTraceLength;
};

class Slot::Notifiee : public Slot::NotifieeConst {
 public:
  ~Notifiee() override;
};

// Reads a reference to a Slot in its text form (None, or the quoted path of
// the entity, see <Kiv/EntityText.h>).  A path naming no entity raises
// Kiv::RangeException; one naming an entity of another type, the runtime's
// cannot-convert error.
Kiv::Ptr<Slot> sequenceToValue(Kiv::String8::IteratorConst& it, Kiv::String8::IteratorConst const& end,
                               Kiv::Ptr<Slot>*);

}  // namespace Inventory::Xcvr
