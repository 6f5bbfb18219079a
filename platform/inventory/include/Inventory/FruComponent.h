// Inventory::FruComponent: the component child of a field-replaceable unit
// (FruBase::componentIs), a plain named entity that can travel in an
// attribute log.
//
// It replicates no attributes of its own: on a log it carries an entity id
// only (the runtime's plain adapter, Kiv::Entity::KivNboAttrLogSa), so
// that the unit's component record can name it and the peer can bind its
// own component to that id.  Its parent is the unit (parent attribute 388)
// while it is the unit's component.
#pragma once

#include <Kiv/Entity.h>

namespace Inventory {

class FruComponent : public Kiv::Entity {
 public:
  explicit FruComponent(Kiv::Name name = Kiv::Name());
  ~FruComponent() override;

  // True: the runtime's entity operations attach a plain adapter on demand.
  bool kivHasAttrLogInterface() const override;
};

}  // namespace Inventory
