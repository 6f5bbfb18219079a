// Entity references: how paths reach slots and transceivers, and the
// readers of references to the module's entities.
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/EntityText.h>

#include <charconv>
#include <string_view>

namespace Inventory::Xcvr {

namespace {

// The slot number written in `key` (decimal digits only), or 0 when the
// text is not a number of the slot range.
std::uint32_t slotNumber(Kiv::String8 const& key) {
  std::string_view const text(key.c_str(), key.size());
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  if (n < Inventory::SlotId::min || n > Inventory::SlotId::max) return 0;
  return n;
}

}  // namespace

Kiv::Ptr<Kiv::Entity> Slot::kivChildEntity(Kiv::String8 const& attr, Kiv::String8 const& key) const {
  if (attr == Kiv::String8("xcvr") && key.empty()) return xcvr();
  return nullptr;
}

Kiv::Ptr<Kiv::Entity> SlotDir::kivChildEntity(Kiv::String8 const& attr, Kiv::String8 const& key) const {
  if (!(attr == Kiv::String8("xcvrSlot"))) return nullptr;
  std::uint32_t const n = slotNumber(key);
  if (n == 0) return nullptr;
  return xcvrSlot(Inventory::SlotId(n));
}

Kiv::Ptr<Slot> sequenceToValue(Kiv::String8::IteratorConst& it, Kiv::String8::IteratorConst const& end,
                               Kiv::Ptr<Slot>* p) {
  return Kiv::sequenceToValue<Slot>(it, end, p);
}

Kiv::Ptr<SlotDir> sequenceToValue(Kiv::String8::IteratorConst& it, Kiv::String8::IteratorConst const& end,
                                  Kiv::Ptr<SlotDir>* p) {
  return Kiv::sequenceToValue<SlotDir>(it, end, p);
}

Kiv::Ptr<Xcvr> sequenceToValue(Kiv::String8::IteratorConst& it, Kiv::String8::IteratorConst const& end,
                               Kiv::Ptr<Xcvr>* p) {
  return Kiv::sequenceToValue<Xcvr>(it, end, p);
}

}  // namespace Inventory::Xcvr

namespace Kiv {

template Ptr<Inventory::Xcvr::Slot> strepToValue(String8 const&, Ptr<Inventory::Xcvr::Slot>*);
template Ptr<Inventory::Xcvr::SlotDir> strepToValue(String8 const&, Ptr<Inventory::Xcvr::SlotDir>*);
template Ptr<Inventory::Xcvr::Xcvr> strepToValue(String8 const&, Ptr<Inventory::Xcvr::Xcvr>*);

}  // namespace Kiv
