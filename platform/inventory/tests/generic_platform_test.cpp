// The platform side of the entity generic interface: deferred notification
// on the notifiee base, the entity wrapper base and its shared deferred
// handling, the inventory base library's wrappers (FruBase, Port), the
// plain entity wrapper, and the value wrappers of the platform value types.
// (The views and the parent attribute on the module's own entities are
// tests/entity_views_test.cpp.)
#include <Hardware/Mdio/PortAddr.h>
#include <Hardware/SmbusDeviceId.h>
#include <Inventory/FruBase.h>
#include <Inventory/GenericIf.h>
#include <Inventory/Port.h>
#include <Inventory/SlotId.h>
#include <Kiv/Builtin.h>
#include <Kiv/Entity.h>
#include <Kiv/GenericIf.h>
#include <Kiv/GenericIfEntity.h>
#include <Kiv/KivType.h>
#include <Kiv/Notifiee.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Inventory::FruBase;
using Inventory::Port;
using Kiv::AttributeId;
using Kiv::Builtin;
using Kiv::GenericIf;
using Kiv::KivType;
using Kiv::Ptr;
using Kiv::String8;
using Notifiee = Kiv::PtrInterface::NotifieeConst;
using Op = GenericIf::AttributeOp;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// --- helpers ---------------------------------------------------------------

Ptr<GenericIf> str(char const* s) { return Builtin<String8>::genericIfIs(String8(s), false); }
Ptr<GenericIf> u32(unsigned int v) { return Builtin<unsigned int>::genericIfIs(v, false); }
Ptr<GenericIf> u8(unsigned char v) { return Builtin<unsigned char>::genericIfIs(v, false); }
Ptr<GenericIf> flag(bool v) { return Builtin<bool>::genericIfIs(v, false); }

// T cannot be deduced from the argument, so callers name it, as in valueOf<bool>(...). The wrapper
// is read through T's own descriptor.
template <class T>
T valueOf(Ptr<GenericIf const> const& w) {
  return Kiv::genericValue<T>(w, Builtin<T>::_fwkType(), "test");
}

// The elements are taken by value and moved into the list object. An empty vector and null
// elements are both passed on purpose by the value wrapper test below.
Ptr<GenericIf> list(std::vector<Ptr<GenericIf const>> elements) {
  return Kiv::make<GenericIf::List_>(std::move(elements));
}

// Runs `f`, expects it to throw E and returns the exception's text; "" when
// it did not throw E.
template <class E, class F>
std::string thrown(F&& f) {
  // Only E is caught. An exception of another type leaves the helper and fails the calling test.
  // ADD_FAILURE does not stop the test, so the caller goes on with the empty text.
  try {
    f();
  } catch (E const& e) {
    return e.what();
  }
  ADD_FAILURE() << "expected exception not thrown";
  return "";
}

// The argument an exception of the generic interface carries.
template <class E, class F>
std::string argumentOf(F&& f) {
  try {
    f();
  } catch (E const& e) {
    // Some exceptions name an attribute and others an argument. The branch is chosen at compile
    // time, so E needs just one of the two accessors; attribute() wins if it has both.
    if constexpr (requires { e.attribute(); }) {
      return e.attribute().c_str();
    } else {
      return e.argument().c_str();
    }
  }
  ADD_FAILURE() << "expected exception not thrown";
  return "";
}

// --- deferral on the notifiee base ----------------------------------------

// A notifiee that records what its deferred handling delivers.
class Recorder : public Notifiee {
 public:
  // Entries stand in the order of delivery, so a single comparison checks both what was delivered
  // and when.
  std::vector<std::string> heard;
  // Optional hook, run after the entry is recorded. A hook that throws therefore still leaves its
  // "attr" entry in front of the "exception" one.
  std::function<void(AttributeId)> onAttr;

  void onAttribute(AttributeId id) override {
    heard.push_back("attr " + std::to_string(id));
    if (onAttr) onAttr(id);
  }
  void onNotification() override { heard.push_back("all"); }
  void onNotificationException(AttributeId id) override {
    heard.push_back("exception " + std::to_string(id));
  }
};

// A policy answers true to defer a change. This one looks only at the attribute, so one notifiee
// can have some changes deferred and others delivered at once.
bool deferOnly262(Notifiee const&, AttributeId id) { return id == 262; }

TEST(Deferral, DefaultPolicyNeverDefers) {
  // The remaining checks rely on no policy being installed, hence ASSERT. Tests that install one
  // do so through a DeferPolicyScope, which takes it away again at its end.
  ASSERT_EQ(Notifiee::kivDeferPolicy(), nullptr);
  Ptr<Recorder> n = Kiv::make<Recorder>();
  unsigned char f = 0;
  // False tells the caller to deliver the change now. In that case neither the caller's flag nor
  // the pending identifier may be touched.
  EXPECT_FALSE(n->kivOnAttribute(262, &f));
  EXPECT_EQ(f, 0);
  EXPECT_EQ(n->kivPendingAttribute(), 0);
  EXPECT_FALSE(n->kivHasPendingNotification());
}

TEST(Deferral, PendingIdentifierMergesAndFlagCounts) {
  Kiv::DeferPolicyScope policy(&Notifiee::kivDeferAlways);
  Ptr<Recorder> n = Kiv::make<Recorder>();
  unsigned char f = 0;
  // True means the change was only noted: the pending identifier goes from 0 to 262 and the flag
  // from 0 to 1. The caller must then not deliver it.
  EXPECT_TRUE(n->kivOnAttribute(262, &f));
  EXPECT_EQ(n->kivPendingAttribute(), 262);
  EXPECT_EQ(f, 1);  // one key changed
  EXPECT_TRUE(n->kivOnAttribute(262, &f));
  EXPECT_EQ(n->kivPendingAttribute(), 262);
  EXPECT_EQ(f, 2);  // several keys
  // Sets the limit directly instead of making 255 changes. An unsigned char would wrap from 255 to
  // 0, and one more change would then look like a single changed key.
  f = 255;
  EXPECT_TRUE(n->kivOnAttribute(262, &f));
  EXPECT_EQ(f, 255);  // saturates, never wraps back to "one key"

  // A second attribute: only "everything" describes both.
  EXPECT_TRUE(n->kivOnAttribute(261, nullptr));
  EXPECT_EQ(n->kivPendingAttribute(), Notifiee::kPendingAll);
  EXPECT_TRUE(n->kivOnAttribute(263, nullptr));
  EXPECT_EQ(n->kivPendingAttribute(), Notifiee::kPendingAll);

  // The unkeyed form is the stronger one. A later change must not weaken it to kPendingAll, since
  // the handling would then believe the pending-change count and could report a single key.
  n->kivPendingAttributeIs(Notifiee::kPendingAllUnkeyed);
  EXPECT_TRUE(n->kivOnAttribute(261, nullptr));
  EXPECT_EQ(n->kivPendingAttribute(), Notifiee::kPendingAllUnkeyed);
}

TEST(Deferral, PolicyDecidesPerChangeAndScopeRestores) {
  {
    // The scope sits in an inner block so that it ends before the check after the block, which
    // shows that the former policy, here none, is back.
    Kiv::DeferPolicyScope policy(&deferOnly262);
    Ptr<Recorder> n = Kiv::make<Recorder>();
    // The policy is asked for each change: 261 is turned down and leaves nothing pending, while
    // 262 on the same notifiee is deferred.
    EXPECT_FALSE(n->kivOnAttribute(261, nullptr));
    EXPECT_EQ(n->kivPendingAttribute(), 0);
    EXPECT_TRUE(n->kivOnAttribute(262, nullptr));
    EXPECT_EQ(n->kivPendingAttribute(), 262);
  }
  EXPECT_EQ(Notifiee::kivDeferPolicy(), nullptr);
}

TEST(Deferral, RedispatchLetsExactlyOneChangeThrough) {
  Kiv::DeferPolicyScope policy(&Notifiee::kivDeferAlways);
  Ptr<Recorder> n = Kiv::make<Recorder>();
  // Grants one pass. The next kivOnAttribute answers false although the policy defers everything,
  // and this uses up the pass, so the second call is deferred.
  n->redispatch(nullptr);
  EXPECT_FALSE(n->kivOnAttribute(261, nullptr));
  EXPECT_TRUE(n->kivOnAttribute(261, nullptr));
}

// The base handling of the pending identifier, as the runtime's activity
// loop runs it.
TEST(Deferral, BaseHandlingOfPendingIdentifiers) {
  // Pairs a pending identifier with the calls it must lead to. With 0 nothing is pending and
  // nothing is called; both "everything" identifiers end in the same onNotification.
  struct Case {
    AttributeId pending;
    std::vector<std::string> heard;
  };
  std::vector<Case> const cases = {
      {0, {}},
      {261, {"attr 261"}},
      {Notifiee::kPendingAll, {"all"}},
      {Notifiee::kPendingAllUnkeyed, {"all"}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.pending);
    Ptr<Recorder> n = Kiv::make<Recorder>();
    // The identifier is set directly, so no policy is needed to get it there. Each case has a new
    // notifiee, so no entries carry over.
    n->kivPendingAttributeIs(c.pending);
    n->kivDoDeferredNotification();
    EXPECT_EQ(n->heard, c.heard);
    EXPECT_FALSE(n->kivHasPendingNotification());
    EXPECT_FALSE(n->kivIsDelivering());
  }
}

TEST(Deferral, DeliveryIsNotDeferredAgainAndFailuresAreReported) {
  Kiv::DeferPolicyScope policy(&Notifiee::kivDeferAlways);
  Ptr<Recorder> n = Kiv::make<Recorder>();
  std::vector<bool> deferredInside;
  // The hook captures n by reference, not as a Ptr copy, so the recorder does not hold a reference
  // to itself.
  n->onAttr = [&](AttributeId id) {
    // Asks about the same attribute while its delivery is running. The answer must be false in
    // spite of the policy, or a delivery could keep putting itself off. It is stored before the
    // throw, which ends the hook.
    deferredInside.push_back(n->kivOnAttribute(id, nullptr));
    throw std::runtime_error("observer fails");
  };
  // ASSERT, because without a pending identifier the handling below would have nothing to deliver.
  ASSERT_TRUE(n->kivOnAttribute(264, nullptr));
  n->kivDoDeferredNotification();
  EXPECT_THAT(deferredInside, ElementsAre(false));
  // The exception from onAttribute does not leave kivDoDeferredNotification. It is turned into a
  // call of onNotificationException with the same identifier.
  EXPECT_THAT(n->heard, ElementsAre("attr 264", "exception 264"));
  // Delivery is over: the next change is deferred again.
  EXPECT_FALSE(n->kivIsDelivering());
  EXPECT_TRUE(n->kivOnAttribute(264, nullptr));
}

// --- the shared deferred handling of entity wrappers -----------------------

// A wrapper with the reactor side of a module's wrapper: scalar attributes
// 6 and 260, a collection 262 with a key and a pending-change count, and
// generic callbacks that follow the deferral protocol.  It watches a port
// (any entity will do).
class ReactorWrapper : public Kiv::GenericIfEntity {
 public:
  explicit ReactorWrapper(Ptr<Port> const& p) : GenericIfEntity(p, false) {}

  std::vector<std::string> heard;
  // The last key that changed. A later change overwrites it, so it describes what is pending only
  // while keyFlag is 1.
  unsigned char key = 0;
  // Number of changes of 262 waiting to be handled: 0 for none, 1 when key names the changed
  // entry, more when only the collection as a whole can be reported. The handling sets it back to
  // 0.
  unsigned char keyFlag = 0;

  KivType const* type() const override { return Port::_fwkType(); }
  void* voidPtrIs(Ptr<KivType const> const&) const override { return entity(); }
  using GenericIf::clone;
  Ptr<GenericIf> clone() override {
    // The copy wraps the same port but starts afresh: recorded entries, key and pending count are
    // not carried over.
    return Kiv::make<ReactorWrapper>(Ptr<Port>(dynamic_cast<Port*>(entity())));
  }

  // Generic callbacks.
  void onScalar(AttributeId id) {
    // Must come before any reaction. True means the change is noted and handleNotification will
    // call onScalar again later; during that handling the answer is false and the rest runs.
    if (kivOnAttribute(id, nullptr)) return;
    actsm();
    // Attribute 6 has no generic callback. It still passes through the deferral check and actsm(),
    // but leaves no entry in heard, which is why the expected lists below never show it.
    if (id != 6) onAttribute(id);
  }
  void onKeyed(unsigned char k) {
    // Stored before the deferral check, because a deferred change returns on the next line and the
    // later handling reads the key from here to call onKeyed again.
    key = k;
    // Passing keyFlag lets the base count the deferred changes, which a scalar does not need. Two
    // changes before the handling leave it at 2, and the key is then no longer reported.
    if (kivOnAttribute(262, &keyFlag)) return;
    actsm();
    // A named variable is needed because the keyed onAttribute takes the wrapper by non-const
    // reference, to which a temporary does not bind.
    Ptr<GenericIf const> w = Builtin<unsigned char>::genericIfIs(k, true);
    onAttribute(262, w);
  }

  void handleNotification(Kiv::ActivityConfig* config) override {
    // Gives the order in which attributes are handled when everything is pending. The flag marks a
    // collection, which goes to the second callback below instead of the first.
    static constexpr DeferredAttr kOrder[] = {{6, false}, {260, false}, {262, true}};
    // A single pending identifier from the table runs just its own callback; an identifier that is
    // not in the table ends in onAttribute(id).
    handleDeferredNotification(
        config, kOrder, [this](AttributeId id) { onScalar(id); },
        [this](AttributeId id, bool unkeyed) {
          // With everything pending, a count of 1 replays onKeyed and gives "262[5]" for key 5, a
          // count of 3 gives plain "262", and a count of 0 gives nothing. If unkeyed is set the
          // result is "262" whatever the count.
          deferredCollectionStep(id, keyFlag, unkeyed, [this] { onKeyed(key); });
        });
  }

  // The text tells the two overloads apart: "262" is a report without a key, "262[7]" one for key
  // 7.
  void onAttribute(AttributeId id) override { heard.push_back(std::to_string(id)); }
  void onAttribute(AttributeId id, Ptr<GenericIf const>& k) override {
    heard.push_back(std::to_string(id) + "[" + k->strRep().c_str() + "]");
  }
  void onNotification() override { heard.push_back("all"); }
};

// GoogleTest builds the fixture anew for each test, so the entries, key and count start out empty.
// The port is declared first because the wrapper's initializer uses it.
class DeferredHandling : public ::testing::Test {
 protected:
  Ptr<Port> port = Kiv::make<Port>(Kiv::Name("p"));
  Ptr<ReactorWrapper> w = Kiv::make<ReactorWrapper>(port);
};

TEST_F(DeferredHandling, ImmediateWithoutPolicy) {
  // No policy is installed, so each callback goes through at once and the entries follow the order
  // of the calls. The change of 6 is silent.
  w->onKeyed(7);
  w->onScalar(260);
  w->onScalar(6);
  EXPECT_THAT(w->heard, ElementsAre("262[7]", "260"));
}

TEST_F(DeferredHandling, OneKeyReportedByKeySeveralKeysUnkeyed) {
  Kiv::DeferPolicyScope policy(&Notifiee::kivDeferAlways);
  w->onKeyed(7);
  EXPECT_THAT(w->heard, IsEmpty());
  // The pending identifier is 262 with a count of 1, so the handling calls onKeyed(7) again. The
  // policy is still in force but does not defer the replay.
  w->kivDoDeferredNotification();
  EXPECT_THAT(w->heard, ElementsAre("262[7]"));
  EXPECT_EQ(w->keyFlag, 0);

  w->heard.clear();
  w->onKeyed(7);
  // The stored key is now 9 and the count 2. Reporting "262[9]" would hide the change of 7, so the
  // handling must report the collection without a key.
  w->onKeyed(9);  // another key before the handling
  w->kivDoDeferredNotification();
  EXPECT_THAT(w->heard, ElementsAre("262"));
  EXPECT_EQ(w->keyFlag, 0);
  EXPECT_FALSE(w->kivHasPendingNotification());
}

TEST_F(DeferredHandling, EveryAttributeInOrderAfterTheBaseHandling) {
  struct Case {
    AttributeId pending;
    // Value of keyFlag when the handling starts. The stored key is 5 in every case, so "[5]" in
    // the expected entries shows that the key was used.
    unsigned char flag;
    std::vector<std::string> heard;
  };
  std::vector<Case> const cases = {
      // The base handling first ("all"), then 6 (no generic callback), 260
      // and the collection step of 262.
      {Notifiee::kPendingAll, 1, {"all", "260", "262[5]"}},
      {Notifiee::kPendingAll, 0, {"all", "260"}},
      {Notifiee::kPendingAll, 3, {"all", "260", "262"}},
      {Notifiee::kPendingAllUnkeyed, 1, {"all", "260", "262"}},
      {Notifiee::kPendingAllUnkeyed, 0, {"all", "260", "262"}},
      // Not one of the wrapper's attributes: the base's onAttribute.
      {999, 1, {"999"}},
  };
  Kiv::DeferPolicyScope policy(&Notifiee::kivDeferAlways);  // nothing may be deferred again
  for (Case const& c : cases) {
    SCOPED_TRACE(c.pending);
    // All cases share the fixture's wrapper, so entries, key and count are set again before each
    // one.
    w->heard.clear();
    w->key = 5;
    w->keyFlag = c.flag;
    w->kivPendingAttributeIs(c.pending);
    w->kivDoDeferredNotification();
    EXPECT_EQ(w->heard, c.heard);
    EXPECT_FALSE(w->kivHasPendingNotification());
    // The "everything" identifiers are negative. Only those cases run the collection step and so
    // reset the count; 999 has nothing to do with the collection.
    if (c.pending < 0) {
      EXPECT_EQ(w->keyFlag, 0);
    }
  }
  // Outside the handling changes are deferred again.
  w->onScalar(260);
  // Handling is over, so the scalar change is noted again instead of being delivered.
  EXPECT_EQ(w->kivPendingAttribute(), 260);
}

// --- entity wrapper base and FruBase --------------------------------------

class FruWrapper : public ::testing::Test {
 protected:
  // Declared before the two wrappers, since members are initialized in order of declaration and
  // both wrap this unit.
  Ptr<FruBase> fru = Kiv::make<FruBase>();
  // Made by the descriptor itself (as KivType::genericIf would, from the
  // unit's fwkType()).
  Ptr<GenericIf> w = FruBase::_fwkType()->genericIf_(fru.ptr(), false);
  // A const wrapper of the same unit. Changes made through w can be read through both, while cw
  // must refuse to make them.
  Ptr<GenericIf> cw = FruBase::_fwkType()->genericIf_(fru.ptr(), true);

  // The operand carries the key of a keyed operation and the value what is to be set. Both default
  // to null, which the tests also use to show that a missing argument is refused.
  Ptr<GenericIf> op(Ptr<GenericIf> const& on, AttributeId id, std::uint32_t o,
                    Ptr<GenericIf const> operand = nullptr, Ptr<GenericIf> value = nullptr) {
    return on->attributeOp(Op(id, o), operand, value);
  }
};

// A unit observer, to see that generic changes go through the mutators.
class FruObserver : public FruBase::Notifiee {
 public:
  std::vector<std::string> heard;
  void onSerialNum() override { heard.push_back("serialNum"); }
  void onDeviation(String8 key) override { heard.push_back(std::string("deviation ") + key.c_str()); }
  void onComponent() override { heard.push_back("component"); }
};

TEST_F(FruWrapper, ReachedThroughTheDescriptors) {
  ASSERT_NE(dynamic_cast<Inventory::FruBase_GenericIf_*>(w.ptr()), nullptr);
  EXPECT_EQ(w->type(), FruBase::_fwkType());
  EXPECT_TRUE(FruBase::_fwkType()->hasGenericIfSupport());
  EXPECT_TRUE(w->hasNotificationActive());
  // The component descriptor wraps the same unit as a component.
  Ptr<GenericIf> c = Inventory::ComponentBase::_fwkType()->genericIf_(fru.ptr(), false);
  ASSERT_NE(dynamic_cast<Inventory::ComponentBase_GenericIf_*>(c.ptr()), nullptr);
  // FruBase has several base views. Each voidPtrIs call must return the address of the view asked
  // for, so the expected pointer is converted with static_cast before the comparison.
  EXPECT_EQ(c->voidPtrIs(Inventory::ComponentBase::_fwkType()),
            static_cast<Inventory::ComponentBase*>(fru.ptr()));
  // The unit's views, and a refusal for an unrelated type.
  EXPECT_EQ(w->voidPtrIs(FruBase::_fwkType()), fru.ptr());
  EXPECT_EQ(w->voidPtrIs(Kiv::Entity::_fwkType()), static_cast<Kiv::Entity*>(fru.ptr()));
  // The exception names the type of the wrapper that refuses, not the type that was asked for.
  EXPECT_EQ(argumentOf<GenericIf::TypeException>([&] { w->voidPtrIs(Port::_fwkType()); }), "FruBase");
  // A port given to the FruBase descriptor: a wrapper of null.
  Ptr<Port> port = Kiv::make<Port>();
  // An object of an unrelated type is not refused here. The wrapper is made without an object, and
  // the refusal comes when an attribute is used.
  Ptr<GenericIf> none = FruBase::_fwkType()->genericIf_(port.ptr(), false);
  EXPECT_EQ(none->strRep(), String8("None"));
  EXPECT_EQ(argumentOf<GenericIf::TypeException>([&] { op(none, 263, Op::kGet); }), "FruBase");
}

TEST_F(FruWrapper, ScalarsGetAndSetThroughTheMutators) {
  // Attached before the first change, so it can tell a set that reaches the mutator and changes
  // the value from one that repeats it.
  Ptr<FruObserver> obs = Kiv::make<FruObserver>();
  obs->isRegisteredNotifieeIs(true);
  obs->notifierIs(fru);

  // A set has no result and returns null, while a get returns a wrapper of the value.
  EXPECT_EQ(op(w, 263, Op::kSet, nullptr, str("SN1")), nullptr);
  EXPECT_EQ(fru->serialNum(), String8("SN1"));
  op(w, 263, Op::kSet, nullptr, str("SN1"));  // the same value: nobody told
  EXPECT_THAT(obs->heard, ElementsAre("serialNum"));
  EXPECT_EQ(valueOf<String8>(op(w, 263, Op::kGet)), String8("SN1"));

  op(w, 386, Op::kSet, nullptr, str("kvn-7"));
  EXPECT_EQ(fru->kvn(), String8("kvn-7"));
  op(w, 391, Op::kSet, nullptr, flag(true));
  EXPECT_TRUE(fru->valid());
  op(w, 268, Op::kSet, nullptr, Builtin<unsigned short>::genericIfIs(12, false));
  EXPECT_EQ(fru->uNum(), 12);

  // Values of the base library's own types, built from their text forms.
  KivType const* reqType = FruBase::_fwkType()->attrById(267)->valueType();
  op(w, 267, Op::kSet, nullptr, reqType->genericIf(String8("'required'"), false));
  EXPECT_EQ(fru->requirement(), Inventory::required);
  EXPECT_EQ(op(w, 267, Op::kGet)->strRep(), String8("'required'"));
  KivType const* genType = FruBase::_fwkType()->attrById(392)->valueType();
  op(w, 392, Op::kSet, nullptr, genType->genericIf(String8("41"), false));
  EXPECT_EQ(fru->generationId().value(), 41u);
  // Feeds the result of a get straight back into a set, to show that the two agree on the value's
  // type. The number stays 0.
  op(w, 389, Op::kSet, nullptr, op(w, 389, Op::kGet));
  EXPECT_EQ(fru->managingCellId().value(), 0);

  // The component child is named by the attribute's value.
  op(w, 388, Op::kSet, nullptr, Builtin<Kiv::Name>::genericIfIs(Kiv::Name("cpu"), false));
  // Setting the name has created the child. ASSERT guards the next line, which uses it.
  ASSERT_TRUE(fru->component());
  EXPECT_EQ(fru->component()->name(), Kiv::Name("cpu"));
  // A delete returns what it removed, here the child's name. A later get yields a
  // default-constructed name instead of null or an exception.
  EXPECT_EQ(valueOf<Kiv::Name>(op(w, 388, Op::kDelete)), Kiv::Name("cpu"));
  EXPECT_FALSE(fru->component());
  EXPECT_EQ(valueOf<Kiv::Name>(op(w, 388, Op::kGet)), Kiv::Name());
}

TEST_F(FruWrapper, Refusals) {
  // A const wrapper refuses changes first, and its gets are const.
  EXPECT_EQ(thrown<GenericIf::ConstException>([&] { op(cw, 263, Op::kSet, nullptr, str("x")); }),
            "attempting to modify a const instance");
  // The type has no attribute 999, yet constness is what gets reported: the check for it comes
  // before the identifier is looked up.
  EXPECT_EQ(thrown<GenericIf::ConstException>([&] { op(cw, 999, Op::kDelete); }),
            "attempting to modify a const instance");
  EXPECT_TRUE(op(cw, 263, Op::kGet)->isConst());
  EXPECT_FALSE(op(w, 263, Op::kGet)->isConst());
  // The refused set has not reached the unit.
  EXPECT_EQ(fru->serialNum(), String8());

  // serialNum is a scalar, so an index is an error even for a get. The exception carries the
  // attribute's name.
  EXPECT_EQ(argumentOf<GenericIf::BadIndexAttrException>([&] { op(w, 263, Op::kGet, str("i")); }),
            "serialNum");
  EXPECT_EQ(argumentOf<GenericIf::TypeException>([&] { op(w, 263, Op::kSet); }), "serialNum");
  // A value of the wrong type is refused by its own voidPtrIs.
  EXPECT_THROW(op(w, 263, Op::kSet, nullptr, u32(1)), GenericIf::TypeException);
  // Written out instead of using argumentOf, because the attribute, the operation and the flag of
  // the exception are all checked.
  try {
    op(w, 263, Op::kContains);
    ADD_FAILURE();
  } catch (GenericIf::OpNotSupportedException const& e) {
    EXPECT_EQ(e.attribute(), String8("serialNum"));
    EXPECT_EQ(e.op(), Op::kContains);
    EXPECT_FALSE(e.flag());
  }
  // The runtime's own attributes are read-only and take no index; an
  // identifier the type does not have is unknown.
  EXPECT_EQ(
      argumentOf<GenericIf::OpNotSupportedException>([&] { op(w, Kiv::Entity::kNameAttrId, Op::kCount); }),
      "name");
  // The operation itself is what gets refused, so the type of the offered value does not come into
  // play.
  EXPECT_EQ(argumentOf<GenericIf::OpNotSupportedException>(
                [&] { op(w, Kiv::Entity::kIsNondestructingAttrId, Op::kSet, nullptr, u32(1)); }),
            "isNondestructing");
  EXPECT_EQ(argumentOf<GenericIf::BadIndexAttrException>(
                [&] { op(w, Kiv::Entity::kNameAttrId, Op::kGet, str("i")); }),
            "name");
  EXPECT_EQ(op(w, Kiv::Entity::kNameAttrId, Op::kGet)->strRep(), Kiv::valueToStrep(fru->name()));
  EXPECT_EQ(op(w, Kiv::Entity::kIsNondestructingAttrId, Op::kGet)->strRep(), String8("False"));
  // An unknown identifier has no name to report, so the exception carries the type's name. A
  // failed lookup by name, in NamesAndText, carries the name that was asked for.
  EXPECT_EQ(argumentOf<GenericIf::UnknownAttrException>([&] { op(w, 999, Op::kGet); }), "FruBase");
  EXPECT_EQ(fru->serialNum(), String8());
}

TEST_F(FruWrapper, NamesAndText) {
  EXPECT_EQ(w->attributeId("deviation"), 387);
  EXPECT_EQ(w->attributeId("serialNum"), 263);  // inherited from ComponentBase
  EXPECT_EQ(w->attributeId("name"), Kiv::Entity::kNameAttrId);
  EXPECT_EQ(argumentOf<GenericIf::UnknownAttrException>([&] { w->attributeId("noSuch"); }), "noSuch");
  EXPECT_EQ(w->attributeString(387), String8("deviation"));
  EXPECT_EQ(w->attributeString(263), String8("serialNum"));

  // Text form: the entity reference; read back through the descriptor.
  Ptr<FruBase> named = Kiv::make<FruBase>(Kiv::Name("genericFru"));
  // The text form is a path from the root directory, so the unit has to be entered there before it
  // can be written as "'/genericFru'" and found again.
  Kiv::Dir::root()->entryIs(named);
  Ptr<GenericIf> nw = FruBase::_fwkType()->genericIf_(named.ptr(), false);
  EXPECT_EQ(nw->strRep(), String8("'/genericFru'"));
  Ptr<GenericIf> back = FruBase::_fwkType()->genericIf(nw->strRep(), true);
  // Compares addresses: reading the text finds the existing unit and does not create another.
  EXPECT_EQ(back->voidPtrIs(FruBase::_fwkType()), named.ptr());
  EXPECT_TRUE(back->isConst());
  EXPECT_EQ(FruBase::_fwkType()->genericIf(String8("None"), false)->strRep(), String8("None"));
  Ptr<Port> port = Kiv::make<Port>(Kiv::Name("genericPort"));
  Kiv::Dir::root()->entryIs(port);
  // A path that leads to an entity of the wrong type fails with the same exception type as a path
  // that leads nowhere.
  EXPECT_THROW(FruBase::_fwkType()->genericIf(String8("'/genericPort'"), false), Kiv::RangeException);
  EXPECT_THROW(FruBase::_fwkType()->genericIf(String8("'/noSuchEntity'"), false), Kiv::RangeException);
  // The root directory is shared with the other tests of the program, so the entries are taken out
  // again.
  Kiv::Dir::root()->entryDel(Kiv::Name("genericFru"));
  Kiv::Dir::root()->entryDel(Kiv::Name("genericPort"));
}

TEST_F(FruWrapper, DeviationKeyedOperations) {
  Ptr<FruObserver> obs = Kiv::make<FruObserver>();
  obs->isRegisteredNotifieeIs(true);
  obs->notifierIs(fru);
  auto count = [&] { return valueOf<unsigned int>(op(w, 387, Op::kCount)); };
  auto version = [&] { return valueOf<unsigned int>(op(w, 387, Op::kVersion)); };

  // Reading an absent key must not insert it. The count of 2 after the two sets below would
  // otherwise be 3.
  EXPECT_FALSE(valueOf<bool>(op(w, 387, Op::kGet, str("a"))));  // absent: false
  EXPECT_FALSE(valueOf<bool>(op(w, 387, Op::kContains, str("a"))));
  // The starting version is not assumed, only that each of the two sets adds one to it.
  unsigned int const v0 = version();
  op(w, 387, Op::kSet, str("a"), flag(true));
  // Stored with the value false. A get alone cannot tell this from an absent key; kContains can,
  // as the checks on "b" show.
  op(w, 387, Op::kSet, str("b"), flag(false));
  EXPECT_EQ(count(), 2u);
  EXPECT_EQ(version(), v0 + 2);
  EXPECT_TRUE(valueOf<bool>(op(w, 387, Op::kGet, str("a"))));
  EXPECT_TRUE(valueOf<bool>(op(w, 387, Op::kContains, str("b"))));
  EXPECT_FALSE(valueOf<bool>(op(w, 387, Op::kGet, str("b"))));

  EXPECT_TRUE(valueOf<bool>(op(w, 387, Op::kDelete, str("a"))));  // the removed value
  // Deleting an absent key answers false and changes nothing: the observer's list below has no
  // entry for "zz".
  EXPECT_FALSE(valueOf<bool>(op(w, 387, Op::kDelete, str("zz"))));
  EXPECT_EQ(count(), 1u);
  EXPECT_FALSE(fru->deviationMap().find(String8("a")));
  // The second "deviation a" comes from the delete. Observers hear only the key and have to look
  // up whether the entry still exists.
  EXPECT_THAT(obs->heard, ElementsAre("deviation a", "deviation b", "deviation a"));

  EXPECT_EQ(argumentOf<GenericIf::TypeException>([&] { op(w, 387, Op::kGet); }), "kiv_index");
  // The key is given but the value is missing, so the exception names the attribute. When the key
  // itself is missing it names "kiv_index".
  EXPECT_EQ(argumentOf<GenericIf::TypeException>([&] { op(w, 387, Op::kSet, str("c")); }), "deviation");
  EXPECT_THROW(op(w, 387, Op::kGet, u32(1)), GenericIf::TypeException);  // a key of another type
  EXPECT_THROW(op(cw, 387, Op::kDelete, str("b")), GenericIf::ConstException);
  EXPECT_EQ(argumentOf<GenericIf::OpNotSupportedException>([&] { op(w, 387, Op::kEquals, str("b")); }),
            "deviation");
  // None of the refused operations changed the collection; "b" is still its only entry.
  EXPECT_EQ(count(), 1u);
}

// --- iteration -------------------------------------------------------------

class DeviationIteration : public FruWrapper {
 protected:
  void SetUp() override {
    // The value follows from the character code: 'a' is 97 and gives false, 'b' is 98 and gives
    // true.
    for (char const* k : {"a", "b", "c", "d", "e", "f"}) fru->deviationIs(String8(k), k[0] % 2 == 0);
    // Recorded from the collection because the tests must not assume alphabetical order. This
    // happens once, so later insertions and removals do not change it.
    for (auto const& n : fru->deviationMap()) order.push_back(n.key().c_str());
  }

  // Returns the text form of the key, which has quotes: key a gives "'a'". Expected keys must go
  // through quoted() or be quoted by hand.
  std::string keyOf(GenericIf::AttributeIteratorConst const& it) const {
    return w->attributeIterator_iterKey(it)->strRep().c_str();
  }
  // The keys from `it` to the end, advancing it.
  std::vector<std::string> rest(GenericIf::AttributeIteratorConst const& it) {
    std::vector<std::string> keys;
    // The iterator is passed as const, but iterInc moves the position it refers to. After this
    // loop it is at the end, and a second call would return nothing.
    for (; w->attributeIterator_nonNull(it); w->attributeIterator_iterInc(it)) keys.push_back(keyOf(it));
    return keys;
  }

  std::vector<std::string> order;  // the collection's own order, unquoted
};

// Takes its argument by value, so the fixture's order stays unquoted and can still be used to
// build keys for the unit.
std::vector<std::string> quoted(std::vector<std::string> keys) {
  for (std::string& k : keys) k = "'" + k + "'";
  return keys;
}

TEST_F(DeviationIteration, VisitsTheCollectionInItsOrder) {
  GenericIf::AttributeIteratorConst it = w->attributeIteratorConst(387);
  EXPECT_EQ(it.attr, 387);
  EXPECT_EQ(rest(it), quoted(order));
  EXPECT_FALSE(w->attributeIterator_nonNull(it));
  EXPECT_EQ(w->attributeIterator_iterKey(it), nullptr);
  EXPECT_EQ(w->attributeIterator_iterObj(it), nullptr);
  w->attributeIterator_iterInc(it);  // at the end it stays there
  EXPECT_FALSE(w->attributeIterator_nonNull(it));
  // The tests hand each iterator they obtain to iterDel once they are done with it, whether it has
  // reached the end or not. The call returns null.
  EXPECT_EQ(w->attributeIterator_iterDel(it), nullptr);
}

TEST_F(DeviationIteration, SurvivesRemovalOfTheCurrentEntry) {
  GenericIf::AttributeIteratorConst it = w->attributeIteratorConst(387);
  w->attributeIterator_iterInc(it);
  w->attributeIterator_iterInc(it);  // on order[2]
  ASSERT_EQ(keyOf(it), "'" + order[2] + "'");
  // Removes the entry the iterator stands on, then one it has yet to reach. Of order[2] to
  // order[5], the first must still be visited and order[4] must be skipped.
  fru->deviationDel(String8(order[2]));
  fru->deviationDel(String8(order[4]));  // and one ahead of it
  // Still readable: the iterator holds the removed entry.
  EXPECT_EQ(keyOf(it), "'" + order[2] + "'");
  EXPECT_EQ(rest(it), quoted({order[2], order[3], order[5]}));
  w->attributeIterator_iterDel(it);
}

TEST_F(DeviationIteration, InsertionBeforeThePositionIsNotVisited) {
  GenericIf::AttributeIteratorConst it = w->attributeIteratorConst(387);
  // Three steps from order[0] lead to order[3], which leaves entries on both sides of the
  // position.
  for (int i = 0; i < 3; ++i) w->attributeIterator_iterInc(it);  // on order[3]
  // Find a new key that sorts before the current entry.
  std::string early;
  // The collection's order is not known here, so n0, n1 and so on are inserted until one lands in
  // front of order[3]. Those that land behind it are removed again.
  for (int i = 0; early.empty(); ++i) {
    std::string k = "n" + std::to_string(i);
    fru->deviationIs(String8(k), true);
    std::vector<std::string> now;
    for (auto const& n : fru->deviationMap()) now.push_back(n.key().c_str());
    // Compares positions within the snapshot. Both keys are in it: k has just been inserted and
    // order[3] is never removed.
    if (std::find(now.begin(), now.end(), k) < std::find(now.begin(), now.end(), order[3])) {
      early = k;
    } else {
      fru->deviationDel(String8(k));
    }
  }
  std::vector<std::string> seen = rest(it);
  w->attributeIterator_iterDel(it);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "'" + early + "'"), 0);
  // The insertions and removals while the iterator was waiting have not moved it off its entry.
  EXPECT_EQ(seen.front(), "'" + order[3] + "'");
}

TEST_F(DeviationIteration, KeyLookupCloneAndConstness) {
  // The key is passed as a plain string value; the quotes appear only in its text form.
  GenericIf::AttributeIteratorConst at = w->attributeIteratorKeyConst(387, str("d"));
  ASSERT_TRUE(w->attributeIterator_nonNull(at));
  EXPECT_EQ(keyOf(at), "'d'");
  EXPECT_TRUE(valueOf<bool>(w->attributeIterator_iterObj(at)));  // 'd' is even
  EXPECT_TRUE(w->attributeIterator_iterKey(at)->isConst());      // keys are always const
  EXPECT_FALSE(w->attributeIterator_iterObj(at)->isConst());
  // The constness of the value comes from the wrapper that is asked, not from the one that made
  // the iterator.
  EXPECT_TRUE(cw->attributeIterator_iterObj(at)->isConst());

  // A clone moves on its own.
  GenericIf::AttributeIteratorConst copy{at.wrapper, at.attr, w->attributeIterator_iterClone(at)};
  w->attributeIterator_iterInc(copy);
  EXPECT_EQ(keyOf(at), "'d'");
  // A clone has its own position and is therefore released on its own, separately from the
  // iterator it was made from.
  w->attributeIterator_iterDel(copy);
  w->attributeIterator_iterDel(at);

  // No entry has this key. The lookup gives an iterator at the end instead of throwing, and it is
  // released like the others. A null key, in contrast, is refused.
  GenericIf::AttributeIteratorConst absent = w->attributeIteratorKeyConst(387, str("dd"));
  EXPECT_FALSE(w->attributeIterator_nonNull(absent));
  w->attributeIterator_iterDel(absent);
  EXPECT_EQ(argumentOf<GenericIf::TypeException>([&] { w->attributeIteratorKeyConst(387, nullptr); }),
            "kiv_index");
}

TEST_F(DeviationIteration, OtherAttributesReachTheDefaults) {
  // 263 exists but cannot be iterated, so the operation is refused under the attribute's name. 999
  // does not exist, which is reported as an unknown attribute of the type.
  EXPECT_EQ(argumentOf<GenericIf::OpNotSupportedException>([&] { w->attributeIteratorConst(263); }),
            "serialNum");
  EXPECT_EQ(argumentOf<GenericIf::UnknownAttrException>([&] { w->attributeIteratorConst(999); }), "FruBase");
  // Built by hand with no position behind it. The calls must treat it like an iterator at the end
  // and answer false or null.
  GenericIf::AttributeIteratorConst none{w, 263, nullptr};
  EXPECT_FALSE(w->attributeIterator_nonNull(none));
  EXPECT_EQ(w->attributeIterator_iterKey(none), nullptr);
  EXPECT_EQ(w->attributeIterator_iterInc(none), nullptr);
}

// A type derived from FruBase hands what it does not know to its base's
// generic interface.
class DerivedFruWrapper : public Kiv::GenericIfEntity {
 public:
  static KivType* _fwkType() {
    // Names FruBase's descriptor function as the base, which is what lets baseGenericIf() find the
    // FruBase wrapper. The size is FruBase's because the test wraps a plain FruBase and has no
    // derived unit class.
    static constexpr Kiv::internal::TypeDecl kDecl{"DerivedFru",       "Test::DerivedFru",
                                                   &FruBase::_fwkType, Kiv::internal::TypeDecl::entity,
                                                   sizeof(FruBase),    {}};
    // Kept between calls, together with the declaration, so that the descriptor is set up once and
    // each call returns the same one.
    static KivType* t = nullptr;
    return Kiv::internal::typeDescriptorOnce(t, kDecl);
  }
  DerivedFruWrapper(Ptr<FruBase> const& f, bool isConst) : GenericIfEntity(f, isConst) {}
  KivType const* type() const override { return _fwkType(); }
  // Makes no check of its own, nor do the overrides below. Types, identifiers and constness are
  // judged by the base wrapper, so its exceptions reach the caller unchanged.
  void* voidPtrIs(Ptr<KivType const> const& t) const override { return baseGenericIf()->voidPtrIs(t); }
  Ptr<GenericIf> attributeOp(Op const& op, Ptr<GenericIf const> const& operand,
                             Ptr<GenericIf> const& value) override {
    return baseGenericIf()->attributeOp(op, operand, value);
  }
  AttributeIteratorConst attributeIteratorConst(AttributeId id) const override {
    return baseGenericIf()->attributeIteratorConst(id);
  }
  bool attributeIterator_nonNull(AttributeIteratorConst const& it) const override {
    return baseGenericIf()->attributeIterator_nonNull(it);
  }
  void* attributeIterator_iterDel(AttributeIteratorConst const& it) const override {
    return baseGenericIf()->attributeIterator_iterDel(it);
  }
  using GenericIf::clone;
  Ptr<GenericIf> clone() override { return nullptr; }
};

TEST_F(FruWrapper, BaseGenericIfOfADerivedType) {
  Ptr<DerivedFruWrapper> d = Kiv::make<DerivedFruWrapper>(fru, false);
  Ptr<GenericIf> base = d->baseGenericIf();
  ASSERT_NE(dynamic_cast<Inventory::FruBase_GenericIf_*>(base.ptr()), nullptr);
  EXPECT_EQ(base->voidPtrIs(FruBase::_fwkType()), fru.ptr());
  // A second call must return the same wrapper object and not merely an equal one.
  EXPECT_EQ(d->baseGenericIf(), base);  // kept
  auto* fruBase = dynamic_cast<Kiv::GenericIfPtrInterface*>(base.ptr());
  ASSERT_NE(fruBase, nullptr);
  // The chain goes on one type at a time: from the derived type to FruBase, and from there to
  // ComponentBase.
  EXPECT_EQ(fruBase->baseGenericIf()->type(), Inventory::ComponentBase::_fwkType());

  op(d, 263, Op::kSet, nullptr, str("through base"));
  EXPECT_EQ(fru->serialNum(), String8("through base"));
  // Gives the collection an entry, so that the iterator obtained through the base does not start
  // at its end.
  fru->deviationIs(String8("x"), true);
  GenericIf::AttributeIteratorConst it = d->attributeIteratorConst(387);
  EXPECT_TRUE(d->attributeIterator_nonNull(it));
  d->attributeIterator_iterDel(it);

  // Constness has to be handed down when the base wrapper is made. The derived wrapper only
  // forwards, so the refusal of the set comes from the base.
  Ptr<DerivedFruWrapper> dc = Kiv::make<DerivedFruWrapper>(fru, true);
  EXPECT_TRUE(dc->baseGenericIf()->isConst());
  EXPECT_THROW(op(dc, 263, Op::kSet, nullptr, str("no")), GenericIf::ConstException);
}

// --- Port ------------------------------------------------------------------

TEST(PortWrapper, DescriptionTextAndNull) {
  // Has a name of its own because the root directory is shared with the other tests.
  Ptr<Port> port = Kiv::make<Port>(Kiv::Name("genericPort2"));
  Kiv::Dir::root()->entryIs(port);
  Ptr<GenericIf> w = Port::_fwkType()->genericIf_(port.ptr(), false);
  ASSERT_NE(dynamic_cast<Inventory::Port_GenericIf_*>(w.ptr()), nullptr);
  w->attributeOp(Op(258, Op::kSet), nullptr, str("front 1"));
  EXPECT_EQ(port->description(), String8("front 1"));
  EXPECT_EQ(valueOf<String8>(w->attributeOp(Op(258, Op::kGet), nullptr, nullptr)), String8("front 1"));
  EXPECT_EQ(w->attributeId("description"), 258);
  EXPECT_EQ(w->strRep(), String8("'/genericPort2'"));
  EXPECT_EQ(Port::_fwkType()->genericIf(w->strRep(), false)->voidPtrIs(Port::_fwkType()), port.ptr());
  EXPECT_EQ(w->voidPtrIs(Kiv::Entity::_fwkType()), static_cast<Kiv::Entity*>(port.ptr()));
  EXPECT_EQ(argumentOf<GenericIf::TypeException>([&] { w->voidPtrIs(FruBase::_fwkType()); }), "Port");
  Ptr<GenericIf> c = w->clone();
  // A clone is another wrapper object, but it stands for the same port; the entity itself is not
  // copied.
  EXPECT_NE(c, w);
  EXPECT_EQ(c->voidPtrIs(Port::_fwkType()), port.ptr());

  Ptr<FruBase> fru = Kiv::make<FruBase>();
  Ptr<GenericIf> none = Port::_fwkType()->genericIf_(fru.ptr(), false);
  EXPECT_EQ(none->strRep(), String8("None"));
  // Asking a wrapper of null for its own type gives a null pointer without an exception. Only the
  // use of an attribute throws.
  EXPECT_EQ(none->voidPtrIs(Port::_fwkType()), nullptr);
  EXPECT_EQ(
      argumentOf<GenericIf::TypeException>([&] { none->attributeOp(Op(258, Op::kGet), nullptr, nullptr); }),
      "Port");
  Kiv::Dir::root()->entryDel(Kiv::Name("genericPort2"));
}

// --- views as counted object and entity; the plain entity wrapper ---------

using Kiv::Entity;
using Kiv::PtrInterface;

TEST(PlainEntityWrapper, WrapsAnyEntityWithTheRuntimesAttributes) {
  Ptr<Kiv::Dir> plain = Kiv::make<Kiv::Dir>(Kiv::Name("plainDir"));
  Kiv::Dir::root()->entryIs(plain);
  // Here the static function picks the wrapper from the object itself. A Dir ends up with the
  // plain entity wrapper, as the next line checks.
  Ptr<GenericIf> w = KivType::genericIf(plain.ptr(), false);
  ASSERT_NE(dynamic_cast<Kiv::Entity_GenericIf_*>(w.ptr()), nullptr);
  EXPECT_EQ(w->type(), Entity::_fwkType());
  EXPECT_TRUE(Entity::_fwkType()->hasGenericIfSupport());
  EXPECT_TRUE(w->hasNotificationActive());
  EXPECT_EQ(w->strRep(), String8("'/plainDir'"));
  EXPECT_EQ(w->attributeId("parent"), Entity::kParentAttrId);
  auto const op = [&w](AttributeId id, std::uint32_t o, Ptr<GenericIf> value = nullptr) {
    return w->attributeOp(Op(id, o), nullptr, value);
  };
  EXPECT_EQ(valueOf<Kiv::Name>(op(Entity::kNameAttrId, Op::kGet)), Kiv::Name("plainDir"));
  EXPECT_EQ(
      argumentOf<GenericIf::OpNotSupportedException>([&] { op(Entity::kNameAttrId, Op::kSet, str("x")); }),
      "name");
  // 258 is the description of a Port. The plain wrapper does not know attributes of particular
  // entity types.
  EXPECT_EQ(argumentOf<GenericIf::UnknownAttrException>([&] { op(258, Op::kGet); }), "Entity");
  EXPECT_EQ(argumentOf<GenericIf::TypeException>([&] { w->voidPtrIs(Port::_fwkType()); }), "Entity");
  // The plain type is the root of the entity types: no base wrapper.
  EXPECT_EQ(dynamic_cast<Kiv::GenericIfPtrInterface&>(*w).baseGenericIf(), nullptr);

  // Cloning is a non-const call, so it is made on the new wrapper directly. The clone must keep
  // the constness of its source.
  Ptr<GenericIf const> c = Entity::_fwkType()->genericIf_(plain.ptr(), true)->clone();
  EXPECT_NE(c, w);
  EXPECT_TRUE(c->isConst());
  EXPECT_EQ(c->voidPtrIs(Entity::_fwkType()), static_cast<Entity*>(plain.ptr()));
  // The cast only gets past the compiler, as c points to a const wrapper. The wrapper's own const
  // flag must then refuse the set, before the name's being read-only is considered.
  EXPECT_THROW(const_cast<GenericIf&>(*c).attributeOp(Op(Entity::kNameAttrId, Op::kSet), nullptr, str("x")),
               GenericIf::ConstException);

  // A counted object that is no entity: a wrapper of null.  Texts are read
  // by the named entity's own descriptor, not by the plain one.
  Ptr<GenericIf> none = Entity::_fwkType()->genericIf_(u32(1).ptr(), false);
  EXPECT_EQ(none->strRep(), String8("None"));
  EXPECT_EQ(none->voidPtrIs(PtrInterface::_fwkType()), nullptr);
  // The directory is still entered at this point, so the refusal is due to the plain descriptor
  // and not to a missing entity.
  EXPECT_THROW(Entity::_fwkType()->genericIf(String8("'/plainDir'"), false), GenericIf::TypeException);
  Kiv::Dir::root()->entryDel(Kiv::Name("plainDir"));
}

TEST_F(FruWrapper, ComponentWrapperHandsTheRuntimesAttributesToThePlainWrapper) {
  Ptr<GenericIf> c = Inventory::ComponentBase::_fwkType()->genericIf_(fru.ptr(), true);
  // The cast to a reference throws if the component wrapper lacks this interface, which ends the
  // test.
  Ptr<GenericIf> base = dynamic_cast<Kiv::GenericIfPtrInterface&>(*c).baseGenericIf();
  ASSERT_NE(dynamic_cast<Kiv::Entity_GenericIf_*>(base.ptr()), nullptr);
  EXPECT_EQ(base->voidPtrIs(Entity::_fwkType()), static_cast<Entity*>(fru.ptr()));
  EXPECT_TRUE(base->isConst());
  EXPECT_EQ(valueOf<Kiv::Name>(base->attributeOp(Op(Entity::kNameAttrId, Op::kGet), nullptr, nullptr)),
            fru->name());
}

// --- value wrappers ---------------------------------------------------------

struct ValueCase {
  // Also the suffix of the generated test's name, so it may hold only letters and digits, and the
  // type name expected in the exceptions.
  char const* name;
  // A function instead of a descriptor, so that filling the table during static initialization
  // does not call it.
  KivType* (*type)();
  Ptr<GenericIf> (*number)(unsigned int);  // a wrapper of the number type
  char const* defaultText;
  char const* sampleText;
  // Must be the number that sampleText stands for and must differ from the default, since the test
  // checks both.
  unsigned int sampleNumber;
  char const* badText;           // refused by the reader's range check
  char const* badMessagePrefix;  // of that refusal
};

Ptr<GenericIf> asU32(unsigned int v) { return u32(v); }
// The narrowing loses nothing for the numbers in use: 1 and the samples 255 and 31 all fit into an
// unsigned char.
Ptr<GenericIf> asU8(unsigned int v) { return u8(static_cast<unsigned char>(v)); }

// The sample is the largest value in each row. The refused text lies one above it for the first
// two; PortAddr uses a negative number, which fails in the conversion. SlotId's default is 1
// because 0 is outside its range.
std::array<ValueCase, 3> const kValueCases = {{
    {"SlotId", &Inventory::SlotId::_fwkType, &asU32, "1", "1024", 1024, "1025",
     "SlotId::value < SlotId::min or > SlotId::max not allowed"},
    {"SmbusDeviceId", &Hardware::SmbusDeviceId::_fwkType, &asU8, "0", "255", 255, "256",
     "number 256 at column 0 is out of range"},
    {"PortAddr", &Hardware::Mdio::PortAddr::_fwkType, &asU8, "0", "31", 31, "-1", "cannot convert"},
}};

class ValueWrappers : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueWrappers, TextListsAndRanges) {
  ValueCase const& c = GetParam();
  KivType const* t = c.type();
  // No source value means the default. The cast selects the overload that takes the address of a
  // value.
  Ptr<GenericIf> d = t->genericIf(static_cast<void const*>(nullptr), false);
  EXPECT_EQ(d->strRep(), String8(c.defaultText));
  // Identifier 0 addresses the value as a whole, here and in the comparisons and the whole-value
  // set below.
  EXPECT_TRUE(valueOf<bool>(d->attributeOp(Op(0, Op::kIsDefault), nullptr, nullptr)));
  EXPECT_EQ(d->type(), t);
  EXPECT_TRUE(t->hasGenericIfSupport());

  // Text round trip, and the refusals of the reader.
  Ptr<GenericIf> s = t->genericIf(String8(c.sampleText), true);
  EXPECT_EQ(s->strRep(), String8(c.sampleText));
  EXPECT_TRUE(s->isConst());
  EXPECT_THAT(thrown<Kiv::RangeException>([&] { t->genericIf(String8(c.badText), false); }),
              StartsWith(c.badMessagePrefix));
  // The whole text has to be used up: with "1024 x" the number is read and the rest is refused.
  EXPECT_THAT(
      thrown<Kiv::RangeException>([&] { t->genericIf(String8(std::string(c.sampleText) + " x"), false); }),
      StartsWith("junk at column"));

  // Lists: none gives the default, one number that value, more refused.
  EXPECT_EQ(t->genericIf(list({}).ptr(), false)->strRep(), String8(c.defaultText));
  Ptr<GenericIf> fromList = t->genericIf(list({c.number(c.sampleNumber)}).ptr(), false);
  EXPECT_TRUE(valueOf<bool>(fromList->attributeOp(Op(0, Op::kEquals), s, nullptr)));
  EXPECT_EQ(argumentOf<GenericIf::UnknownArgException>([&] {
              t->genericIf(list({c.number(1), c.number(1)}).ptr(), false);
            }),
            c.name);
  // A null element is refused under the name of the parameter it would fill. Something that is not
  // a list at all, below, is refused under the name of the list type.
  EXPECT_EQ(argumentOf<GenericIf::TypeException>([&] { t->genericIf(list({nullptr}).ptr(), false); }),
            "value");
  EXPECT_THROW(t->genericIf(list({str("1")}).ptr(), false), GenericIf::TypeException);
  EXPECT_EQ(argumentOf<GenericIf::TypeException>([&] { t->genericIf(str("1").ptr(), false); }),
            "Kiv::GenericIf::List_");

  // The number as attribute "value".
  Ptr<GenericIf> m = d->clone();
  AttributeId const value = m->attributeId("value");
  EXPECT_EQ(value, 1);
  m->attributeOp(Op(value, Op::kSet), nullptr, c.number(c.sampleNumber));
  EXPECT_EQ(m->strRep(), String8(c.sampleText));
  EXPECT_EQ(m->attributeOp(Op(value, Op::kGet), nullptr, nullptr)->strRep(), String8(c.sampleText));
  EXPECT_TRUE(valueOf<bool>(m->attributeOp(Op(0, Op::kDiffers), d, nullptr)));
  EXPECT_EQ(argumentOf<GenericIf::BadIndexAttrException>(
                [&] { m->attributeOp(Op(value, Op::kGet), c.number(1), nullptr); }),
            "value");
  EXPECT_EQ(
      argumentOf<GenericIf::TypeException>([&] { m->attributeOp(Op(0, Op::kEquals), nullptr, nullptr); }),
      "kivOpArg");
  // The wrapper holds a number but does not hand itself out as one; only its own type is accepted.
  EXPECT_EQ(argumentOf<GenericIf::TypeException>([&] { m->voidPtrIs(Builtin<unsigned int>::_fwkType()); }),
            c.name);
  // Whole-value set from a wrapper of the same type; const wrappers refuse.
  m->attributeOp(Op(0, Op::kSet), nullptr, d);
  EXPECT_EQ(m->strRep(), String8(c.defaultText));
  EXPECT_THROW(s->attributeOp(Op(value, Op::kSet), nullptr, c.number(1)), GenericIf::ConstException);
  EXPECT_EQ(s->strRep(), String8(c.sampleText));
}

// Uses the name field instead of an index, which gives test names that end in "/SlotId" and so on.
INSTANTIATE_TEST_SUITE_P(Platform, ValueWrappers, ::testing::ValuesIn(kValueCases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(ValueWrappers, SlotIdRangeCheckOnTheNumberLeavesTheValue) {
  KivType const* t = Inventory::SlotId::_fwkType();
  Inventory::SlotId const five(5);
  Ptr<GenericIf> w = t->genericIf(static_cast<void const*>(&five), false);
  // The numbers just outside the range of 1 to 1024. Both ways in are tried, the attribute set and
  // the construction from a list.
  for (unsigned int bad : {0u, 1025u}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(thrown<Kiv::RangeException>([&] { w->attributeOp(Op(1, Op::kSet), nullptr, u32(bad)); }),
              "SlotId::value < SlotId::min or > SlotId::max not allowed");
    EXPECT_THROW(t->genericIf(list({u32(bad)}).ptr(), false), Kiv::RangeException);
  }
  // The range check comes before the value is stored, so the wrapper still holds 5 after both
  // refused sets.
  EXPECT_EQ(w->strRep(), String8("5"));
  EXPECT_EQ(static_cast<Inventory::SlotId const*>(w->voidPtrIs(t))->value(), 5u);
  EXPECT_THROW(t->genericIf(String8("0"), false), Kiv::RangeException);
}

}  // namespace
