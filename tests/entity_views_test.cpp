// The views every entity wrapper gives (its entity as a counted object, as
// an entity and as each of its base entity types, through voidPtrIs) and
// the parent attribute, on the module's entities and the platform's alike.
#include <Inventory/ComponentBase.h>
#include <Inventory/FruBase.h>
#include <Inventory/GenericIf.h>
#include <Inventory/Port.h>
#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/Builtin.h>
#include <Kiv/Entity.h>
#include <Kiv/GenericIf.h>
#include <Kiv/GenericIfEntity.h>
#include <Kiv/KivType.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Inventory::FruBase;
using Inventory::Port;
using Inventory::Xcvr::Slot;
using Inventory::Xcvr::SlotDir;
using Kiv::Entity;
using Kiv::GenericIf;
using Kiv::KivType;
using Kiv::Ptr;
using Kiv::PtrInterface;
using Kiv::String8;
using Op = GenericIf::AttributeOp;

Ptr<GenericIf> u32(unsigned int v) { return Kiv::Builtin<unsigned int>::genericIfIs(v, false); }

// The argument an exception of the generic interface carries.
template <class E, class F>
std::string argumentOf(F&& f) {
  // Only E is caught here, so an exception of another type leaves the helper and fails the calling
  // test as uncaught.
  try {
    f();
  } catch (E const& e) {
    // The accessor is picked at compile time: an exception type with attribute() is read through
    // it, and any other must offer argument().
    if constexpr (requires { e.attribute(); }) {
      return e.attribute().c_str();
    } else {
      return e.argument().c_str();
    }
  }
  // Reached only when f returned normally. The failure is recorded without stopping the test, and
  // the empty string gives the caller's comparison something to work on.
  ADD_FAILURE() << "expected exception not thrown";
  return "";
}

// The address voidPtrIs answers for `t`, seen as a counted object (null for
// none), so that views through different bases compare.
PtrInterface* viewOf(Ptr<GenericIf> const& w, KivType const* t) {
  // A void pointer carries no type, so it must be cast back to exactly the type that was asked
  // for. Only then may it convert to PtrInterface, a step that can shift the address when bases
  // lie at different offsets. A null stays null through both conversions.
  void* p = w->voidPtrIs(t);
  if (t == PtrInterface::_fwkType()) return static_cast<PtrInterface*>(p);
  if (t == Entity::_fwkType()) return static_cast<Entity*>(p);
  if (t == Inventory::ComponentBase::_fwkType()) return static_cast<Inventory::ComponentBase*>(p);
  if (t == FruBase::_fwkType()) return static_cast<FruBase*>(p);
  ADD_FAILURE() << "no cast for " << t->name().c_str();
  return nullptr;
}

TEST(EntityViews, EveryEntityWrapperGivesItsEntityAsCountedObjectAndEntity) {
  KivType const* const ptrType = PtrInterface::_fwkType();
  ASSERT_NE(ptrType, nullptr);
  // The lookup takes the qualified name, while name() on the descriptor it finds gives the
  // unqualified one.
  EXPECT_EQ(KivType::typeNode(Kiv::Name("Kiv::PtrInterface")), ptrType);
  EXPECT_EQ(ptrType->name(), Kiv::Name("PtrInterface"));
  EXPECT_TRUE(ptrType->attributeQ().empty());
  EXPECT_EQ(PtrInterface::_fwkType(), ptrType);  // one descriptor

  // These locals own the entities for the whole test; the case table below keeps raw pointers to
  // them.
  Ptr<SlotDir> dir = Inventory::Xcvr::slotDirFactory(Kiv::Name("viewDir"));
  Ptr<Slot> slot = dir->xcvrSlotIs(Inventory::SlotId(3), "qsfp");
  Ptr<Inventory::Xcvr::Xcvr> xcvr = slot->xcvrIs(Inventory::SlotId(3));
  Ptr<FruBase> fru = Kiv::make<FruBase>();
  Ptr<Port> port = Kiv::make<Port>();
  Ptr<Kiv::Dir> plain = Kiv::make<Kiv::Dir>(Kiv::Name("viewPlain"));
  struct Case {
    char const* what;
    Ptr<GenericIf> wrapper;
    PtrInterface* entity;
    std::vector<KivType const*> views;  // besides Entity and PtrInterface
  };
  // The "component" row wraps the same object as "fru", but through the ComponentBase descriptor,
  // so a wrapper made for a base type is covered too. The "dir" row is the one const wrapper,
  // which shows that the views don't depend on constness.
  Case const cases[] = {
      {"slot", KivType::genericIf(slot.ptr(), false), slot.ptr(), {}},
      {"dir", KivType::genericIf(dir.ptr(), true), dir.ptr(), {}},
      {"xcvr",
       KivType::genericIf(xcvr.ptr(), false),
       xcvr.ptr(),
       {FruBase::_fwkType(), Inventory::ComponentBase::_fwkType()}},
      {"fru", KivType::genericIf(fru.ptr(), false), fru.ptr(), {Inventory::ComponentBase::_fwkType()}},
      {"component", Inventory::ComponentBase::_fwkType()->genericIf_(fru.ptr(), false), fru.ptr(), {}},
      {"port", KivType::genericIf(port.ptr(), false), port.ptr(), {}},
      {"plain dir", KivType::genericIf(plain.ptr(), false), plain.ptr(), {}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(viewOf(c.wrapper, ptrType), c.entity);
    EXPECT_EQ(viewOf(c.wrapper, Entity::_fwkType()), c.entity);
    for (KivType const* t : c.views) EXPECT_EQ(viewOf(c.wrapper, t), c.entity);
  }
  // A wrapper of no entity gives null; an unrelated type is still refused.
  EXPECT_EQ(Slot::_fwkType()->genericIf_(dir.ptr(), false)->voidPtrIs(ptrType), nullptr);
  // cases[0] is the slot's wrapper. The exception names the wrapper's own type, "Slot", and not
  // the requested Port.
  EXPECT_EQ(argumentOf<GenericIf::TypeException>([&] { cases[0].wrapper->voidPtrIs(Port::_fwkType()); }),
            "Slot");
}

// --- the parent attribute ---------------------------------------------------

class ParentAttribute : public ::testing::Test {
 protected:
  // The root directory outlives each test, so what was filed there has to be removed by name. Only
  // the first test files "parentPort"; for the other, that deletion names an entry that isn't
  // there.
  void TearDown() override {
    Kiv::Dir::root()->entryDel(Kiv::Name("parentShelf"));
    Kiv::Dir::root()->entryDel(Kiv::Name("parentPort"));
  }

  // The parent of the entity `w` wraps, as a wrapper.
  static Ptr<GenericIf> parentOf(Ptr<GenericIf> const& w) {
    return w->attributeOp(Op(Entity::kParentAttrId, Op::kGet), nullptr, nullptr);
  }

  // A directory "parentShelf" under the root holding the slot directory.
  Ptr<Kiv::Dir> shelf = [] {
    // Members are initialised in declaration order, and each of these needs the one before: dir is
    // filed in shelf, and slot is created in dir. Reordering the declarations would use a pointer
    // not yet set.
    Ptr<Kiv::Dir> d = Kiv::make<Kiv::Dir>(Kiv::Name("parentShelf"));
    Kiv::Dir::root()->entryIs(d);
    return d;
  }();
  Ptr<SlotDir> dir = [this] {
    Ptr<SlotDir> d = Inventory::Xcvr::slotDirFactory(Kiv::Name("slots"));
    shelf->entryIs(d);
    return d;
  }();
  Ptr<Slot> slot = dir->xcvrSlotIs(Inventory::SlotId(4), "sfp");
};

TEST_F(ParentAttribute, IsTheParentsOwnWrapperUpToTheRoot) {
  Ptr<Inventory::Xcvr::Xcvr> xcvr = slot->xcvrIs(Inventory::SlotId(4));
  // The chain starts from a const wrapper, and each parent is read from the wrapper before it. The
  // const checks on the slot and on the root therefore show that constness is handed upwards.
  Ptr<GenericIf> x = KivType::genericIf(xcvr.ptr(), true);
  // Transceiver -> slot -> slot directory -> plain directory -> root.
  Ptr<GenericIf> s = parentOf(x);
  EXPECT_EQ(s->type(), Slot::_fwkType());
  EXPECT_EQ(s->voidPtrIs(Slot::_fwkType()), slot.ptr());
  EXPECT_TRUE(s->isConst());
  Ptr<GenericIf> d = parentOf(s);
  EXPECT_EQ(d->type(), SlotDir::_fwkType());
  EXPECT_EQ(d->voidPtrIs(SlotDir::_fwkType()), dir.ptr());
  EXPECT_EQ(d->strRep(), String8("'/parentShelf/slots'"));
  Ptr<GenericIf> p = parentOf(d);
  // A plain directory comes back in the general entity wrapper, so the test checks the wrapper's
  // class and then compares addresses through the Entity view.
  ASSERT_NE(dynamic_cast<Kiv::Entity_GenericIf_*>(p.ptr()), nullptr);
  EXPECT_EQ(p->voidPtrIs(Entity::_fwkType()), static_cast<Entity*>(shelf.ptr()));
  Ptr<GenericIf> root = parentOf(p);
  ASSERT_NE(dynamic_cast<Kiv::Entity_GenericIf_*>(root.ptr()), nullptr);
  EXPECT_EQ(root->voidPtrIs(Entity::_fwkType()), static_cast<Entity*>(Kiv::Dir::root()));
  EXPECT_TRUE(root->isConst());

  // An entity filed at the root level: the root directory's wrapper.
  Ptr<Port> port = Kiv::make<Port>(Kiv::Name("parentPort"));
  Kiv::Dir::root()->entryIs(port);
  Ptr<GenericIf> portParent = parentOf(KivType::genericIf(port.ptr(), false));
  EXPECT_EQ(portParent->voidPtrIs(Entity::_fwkType()), static_cast<Entity*>(Kiv::Dir::root()));
  // The port's wrapper was made non-const, and its parent's wrapper follows suit, the counterpart
  // of the const chain above.
  EXPECT_FALSE(portParent->isConst());
}

TEST_F(ParentAttribute, OfAnOrphanIsAWrapperOfNullAndTheAttributeIsReadOnly) {
  Ptr<GenericIf> w = KivType::genericIf(slot.ptr(), false);
  // The wrapper was made while the slot still had a parent, so the null read next shows that the
  // attribute is looked up at the time of the call. The fixture's own pointer keeps the slot alive
  // after its removal.
  ASSERT_EQ(dir->xcvrSlotDel(Inventory::SlotId(4)), slot);
  Ptr<GenericIf> none = parentOf(w);
  EXPECT_EQ(none->strRep(), String8("None"));
  // The wrapper of null still reports a type, Entity, so callers can inspect it without a null
  // check on the wrapper itself.
  EXPECT_EQ(none->type(), Entity::_fwkType());
  EXPECT_EQ(none->voidPtrIs(Entity::_fwkType()), nullptr);
  Ptr<Port> loose = Kiv::make<Port>();
  EXPECT_EQ(parentOf(KivType::genericIf(loose.ptr(), false))->strRep(), String8("None"));

  // The parent is a single value, so giving any index, here 1, is refused even for a get.
  EXPECT_EQ(argumentOf<GenericIf::BadIndexAttrException>(
                [&] { w->attributeOp(Op(Entity::kParentAttrId, Op::kGet), u32(1), nullptr); }),
            "parent");
  // The value offered is a slot directory, the kind of entity that was this slot's parent, and the
  // wrapper is non-const, so the refusal concerns the operation itself.
  EXPECT_EQ(argumentOf<GenericIf::OpNotSupportedException>([&] {
              w->attributeOp(Op(Entity::kParentAttrId, Op::kSet), nullptr,
                             KivType::genericIf(dir.ptr(), false));
            }),
            "parent");
  // The refused set left the slot without a parent.
  EXPECT_EQ(slot->parent(), nullptr);
}

}  // namespace
