// Descriptors of the inventory base library's types: the entities
// Inventory::ComponentBase, Inventory::FruBase and Inventory::Port, the
// value Inventory::SlotId, and the value types that the base attributes
// hold (Inventory::Requirement, Cell::CellId, Fru::GenerationId).
//
// Loading the library registers all of them under their full names, so
// that modules built on it find them (Kiv::KivType::typeNode) before
// anyone has asked for one.
//
// Every descriptor makes generic wrappers (<Inventory/GenericIf.h>).
#include <Inventory/BaseTypes.h>
#include <Inventory/ComponentBase.h>
#include <Inventory/FruBase.h>
#include <Inventory/GenericIf.h>
#include <Inventory/Port.h>
#include <Inventory/Requirement.h>
#include <Inventory/SlotId.h>
#include <Kiv/Builtin.h>
#include <Kiv/GenericIfEntity.h>
#include <Kiv/KivType.h>
#include <Kiv/NboAttrLog.h>
#include <Kiv/Text.h>

#include <iterator>

namespace Inventory {

namespace {

using Kiv::internal::OwnAttrDecl;
using Kiv::internal::TypeDecl;

Kiv::KivType* requirementDescriptor();
Kiv::KivType* cellIdDescriptor();
Kiv::KivType* generationIdDescriptor();

// --- generic interface of the value types ---------------------------------

struct SlotIdTraits : Kiv::internal::NumberValueTraits<SlotId, unsigned int, &SlotId::_fwkType> {
  static constexpr char const* kName = "SlotId";
};
struct CellIdTraits : Kiv::internal::NumberValueTraits<Cell::CellId, unsigned short, &cellIdDescriptor> {
  static constexpr char const* kName = "CellId";
};
struct GenerationIdTraits
    : Kiv::internal::NumberValueTraits<Fru::GenerationId, unsigned int, &generationIdDescriptor> {
  static constexpr char const* kName = "GenerationId";
};

// Requirement reads and writes its enumerator names, quoted like strings.
struct RequirementTraits {
  using Value = Requirement;
  using Number = unsigned int;
  static constexpr char const* kName = "Requirement";
  // Indexed by the enumerators' numbers.
  static constexpr char const* kNames[] = {"requirementUnknown", "required", "optional", "notRequired"};

  static Kiv::KivType* type() { return requirementDescriptor(); }
  static Number number(Value v) { return static_cast<Number>(v); }
  static Value fromNumber(Number n) { return RequirementInstance(n); }
  // A number outside the enumeration (only valIs can store one) is written
  // as Requirement(n), which reads back as nothing.
  static Kiv::String8 text(Value v) {
    Number const n = number(v);
    if (n < std::size(kNames)) return Kiv::valueToStrep(kNames[n]);
    return Kiv::format("Requirement(%u)", n);
  }
  static Value read(Kiv::String8::IteratorConst& it, Kiv::String8::IteratorConst const& end) {
    Kiv::String8 const name = Kiv::readValue<Kiv::String8>(it, end);
    for (Number n = 0; n < std::size(kNames); ++n) {
      if (name == Kiv::String8(kNames[n])) return static_cast<Value>(n);
    }
    Kiv::throwRangeException("Requirement");
  }
};

// Flags of the base attributes: stored (0x2001), notified (0x20000), held
// in the attribute log (0x400 of the second word); a keyed collection adds
// 0x40.
constexpr Kiv::KivAttr::AttrFlags kScalar{0x22001, 0x400};
constexpr Kiv::KivAttr::AttrFlags kCollection{0x22041, 0x400};

Kiv::KivType* requirementType = nullptr;  // each set once, never reset
Kiv::KivType* cellIdType = nullptr;
Kiv::KivType* generationIdType = nullptr;
Kiv::KivType* slotIdType = nullptr;
Kiv::KivType* componentBaseType = nullptr;
Kiv::KivType* fruBaseType = nullptr;
Kiv::KivType* portType = nullptr;

// A value type whose descriptor hands out generic wrappers made by Traits.
template <class Traits, class T>
constexpr TypeDecl wrappedValueDecl(char const* name, char const* fullName) {
  return {name,
          fullName,
          nullptr,
          TypeDecl::value,
          sizeof(T),
          {},
          &Kiv::internal::GenericValueType<Traits>::create};
}

constexpr TypeDecl kRequirementDecl =
    wrappedValueDecl<RequirementTraits, Requirement>("Requirement", "Inventory::Requirement");
constexpr TypeDecl kCellIdDecl = wrappedValueDecl<CellIdTraits, Cell::CellId>("CellId", "Cell::CellId");
constexpr TypeDecl kGenerationIdDecl =
    wrappedValueDecl<GenerationIdTraits, Fru::GenerationId>("GenerationId", "Fru::GenerationId");
constexpr TypeDecl kSlotIdDecl = wrappedValueDecl<SlotIdTraits, SlotId>("SlotId", "Inventory::SlotId");

Kiv::KivType* requirementDescriptor() {
  return Kiv::internal::typeDescriptorOnce(requirementType, kRequirementDecl);
}
Kiv::KivType* cellIdDescriptor() { return Kiv::internal::typeDescriptorOnce(cellIdType, kCellIdDecl); }
Kiv::KivType* generationIdDescriptor() {
  return Kiv::internal::typeDescriptorOnce(generationIdType, kGenerationIdDecl);
}

using String8Type = Kiv::Builtin<Kiv::String8>;

// In the order of their identifiers, which is the order of declaration.
constexpr OwnAttrDecl kComponentAttrs[] = {
    {"description", ComponentBase::kDescriptionAttrId, &String8Type::_fwkType, nullptr, kScalar, 0},
    {"modelName", ComponentBase::kModelNameAttrId, &String8Type::_fwkType, nullptr, kScalar, 0},
    {"vendorType", ComponentBase::kVendorTypeAttrId, &String8Type::_fwkType, nullptr, kScalar, 0},
    {"hardwareRev", ComponentBase::kHardwareRevAttrId, &String8Type::_fwkType, nullptr, kScalar, 0},
    {"firmwareRev", ComponentBase::kFirmwareRevAttrId, &String8Type::_fwkType, nullptr, kScalar, 0},
    {"serialNum", ComponentBase::kSerialNumAttrId, &String8Type::_fwkType, nullptr, kScalar, 0},
    {"mfgName", ComponentBase::kMfgNameAttrId, &String8Type::_fwkType, nullptr, kScalar, 0},
    {"mfgDate", ComponentBase::kMfgDateAttrId, &String8Type::_fwkType, nullptr, kScalar, 0},
    {"api", ComponentBase::kApiAttrId, &String8Type::_fwkType, nullptr, kScalar, 0},
    {"requirement", ComponentBase::kRequirementAttrId, &requirementDescriptor, nullptr, kScalar, 0},
    {"uNum", ComponentBase::kUNumAttrId, &Kiv::Builtin<unsigned short>::_fwkType, nullptr, kScalar, 0},
};

constexpr OwnAttrDecl kFruAttrs[] = {
    {"kvn", FruBase::kKvnAttrId, &String8Type::_fwkType, nullptr, kScalar, 0},
    {"deviation", FruBase::kDeviationAttrId, &Kiv::Builtin<bool>::_fwkType, &String8Type::_fwkType,
     kCollection, 0},
    {"component", FruBase::kComponentAttrId, &Kiv::Builtin<Kiv::Name>::_fwkType, nullptr, kScalar, 0},
    {"managingCellId", FruBase::kManagingCellIdAttrId, &cellIdDescriptor, nullptr, kScalar, 0},
    {"sliceId", FruBase::kSliceIdAttrId, &String8Type::_fwkType, nullptr, kScalar, 0},
    {"valid", FruBase::kValidAttrId, &Kiv::Builtin<bool>::_fwkType, nullptr, kScalar, 0},
    {"generationId", FruBase::kGenerationIdAttrId, &generationIdDescriptor, nullptr, kScalar, 0},
};

constexpr OwnAttrDecl kPortAttrs[] = {
    {"description", Port::kDescriptionAttrId, &String8Type::_fwkType, nullptr, kScalar, 0},
};

constexpr TypeDecl kComponentBaseDecl{
    "ComponentBase",
    "Inventory::ComponentBase",
    &Kiv::Entity::_fwkType,
    TypeDecl::entity,
    sizeof(ComponentBase),
    kComponentAttrs,
    &Kiv::internal::GenericEntityType<ComponentBase, ComponentBase_GenericIf_>::create};
constexpr TypeDecl kFruBaseDecl{"FruBase",
                                "Inventory::FruBase",
                                &ComponentBase::_fwkType,
                                TypeDecl::entity,
                                sizeof(FruBase),
                                kFruAttrs,
                                &Kiv::internal::GenericEntityType<FruBase, FruBase_GenericIf_>::create};
// The port's descriptor also makes the port a peer announces: an orphan
// record's construction arguments are its name and description (whole
// strings, <Inventory/PortAttrLog.h>).
class PortType : public Kiv::internal::GenericEntityType<Port, Port_GenericIf_> {
 public:
  using GenericEntityType::GenericEntityType;
  using Kiv::KivType::newEntity;

  static Kiv::KivType* create(Kiv::Name const& name, Kiv::KivType* base) {
    Kiv::KivType* t = new PortType(name, nullptr, base, KivTypeFlags());
    t->hasGenericIfSupportIs(true);
    return t;
  }

  // A port named `name`, with an empty description; scripts make ports
  // this way.  The directory is not filed into (the caller files the port).
  Kiv::Ptr<Kiv::Entity> newEntity(Kiv::Name const& name, Kiv::Dir*) const override {
    if (name.string().empty()) Kiv::throwRangeException("Inventory::Port needs a name");
    return Kiv::make<Port>(name);
  }

  // Reads the name and the description; short or malformed arguments raise
  // Kiv::StreamException and make nothing.
  Kiv::Ptr<Kiv::Entity> newEntity(Kiv::Ptr<Kiv::NboAttrLog::In> const& in,
                                  Kiv::PtrInterface::NotifieeConst::Kiv_BitSet, unsigned int,
                                  Kiv::PtrInterface*) const override {
    if (!in) Kiv::throwInternalException("Inventory::Port: no construction arguments to read");
    Kiv::Name name(in->nextString());
    Kiv::String8 description = in->nextString();
    Kiv::Ptr<Port> p = Kiv::make<Port>(std::move(name));
    p->descriptionIs(std::move(description));
    return p;
  }
};

constexpr TypeDecl kPortDecl{"Port",       "Inventory::Port", &Kiv::Entity::_fwkType, TypeDecl::entity,
                             sizeof(Port), kPortAttrs,        &PortType::create};

}  // namespace

Kiv::KivType* SlotId::_fwkType() { return Kiv::internal::typeDescriptorOnce(slotIdType, kSlotIdDecl); }
Kiv::KivType* ComponentBase::_fwkType() {
  return Kiv::internal::typeDescriptorOnce(componentBaseType, kComponentBaseDecl);
}
Kiv::KivType* FruBase::_fwkType() { return Kiv::internal::typeDescriptorOnce(fruBaseType, kFruBaseDecl); }
Kiv::KivType* Port::_fwkType() { return Kiv::internal::typeDescriptorOnce(portType, kPortDecl); }

Kiv::KivType const* ComponentBase::fwkType() const { return _fwkType(); }
Kiv::KivType const* FruBase::fwkType() const { return _fwkType(); }
Kiv::KivType const* Port::fwkType() const { return _fwkType(); }

namespace {

struct RegisterTypes {
  RegisterTypes() {
    SlotId::_fwkType();
    ComponentBase::_fwkType();
    FruBase::_fwkType();
    Port::_fwkType();
  }
};
[[maybe_unused]] RegisterTypes const registerTypes;

}  // namespace

}  // namespace Inventory
