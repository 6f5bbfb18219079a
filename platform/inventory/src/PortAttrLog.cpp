#include <Inventory/PortAttrLog.h>
#include <Kiv/KivType.h>

namespace Inventory {

using Sa = Port::KivNboAttrLogSa;

bool Port::kivHasAttrLogInterface() const { return true; }

Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa> Port::kivNboAttrLogSaIs(
    Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags, unsigned int value,
    Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* msgChannelEntry) {
  if (!out) Kiv::throwRangeException("null ValidPtr");
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> existing = kivNboAttrLogSa(out);
  if (existing && dynamic_cast<Sa*>(existing.ptr())) {
    existing->kivFlags().notificationFlagsIs(flags);
    return Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>(existing);
  }
  if (existing) kivNboAttrLogSaDel(out);
  auto sa = Kiv::make<Sa>(flags, Kiv::Ptr<Port>(this), value, out, msgChannelEntry);
  sa->hasNotificationActiveIs(true);
  // Found again through the demultiplexer once it has an id.
  sa->doAssignEntityId();
  return Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>(Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>(sa));
}

Sa::KivNboAttrLogSa(Kiv_BitSet flags, Kiv::Ptr<Port> const& port, unsigned int value,
                    Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* msgChannelEntry)
    : Kiv::Entity::KivNboAttrLogSa(flags, value, out, msgChannelEntry) {
  notifierIs(port);
  if (flag(kWeakRefBit)) {
    // No notifiee of its own in a list: the weak-notifiee table tells it.
    kivWeakWatchIs(true);
    isWeakReferenceIs(true);
  }
}

Sa::~KivNboAttrLogSa() = default;

Port* Sa::port() const noexcept { return dynamic_cast<Port*>(const_cast<Kiv::Entity*>(kivNotifierEntity())); }

void Sa::doSerializeOrphan() {
  Kiv::Ptr<Kiv::NboAttrLog::Out> const& out = nboAttrLogOut();
  Kiv::Ptr<Port> p(port());
  if (!out || !p) return;
  try {
    out->nextHeaderIs({Kiv::NboAttrLog::kOrphanEntityId, Kiv::NboAttrLog::kOrphanAttrId, true, 0, 0, false});
    out << Kiv::Connection::Out::kBeginPayload;
    out->currentPayloadSectionIs(Kiv::NboAttrLog::kTypesSection);
    out << Kiv::TypeId::of("Inventory::Port");
    out->currentPayloadSectionIs(Kiv::NboAttrLog::kArgumentsSection);
    out << p->name().string() << p->description();
    out->currentPayloadSectionIs(Kiv::NboAttrLog::kIdentitySection);
    out << entityId();
    out << Kiv::Connection::Out::kEndPayload;
  } catch (...) {
    if (out->recordOpen()) out->rollback();
    throw;
  }
  doThis();
}

}  // namespace Inventory
