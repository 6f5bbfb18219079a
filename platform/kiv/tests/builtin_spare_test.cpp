// A built-in value wrapper that its caller dropped as it was born serves
// the next request of its type on the same thread; one that is still held,
// or that was given any state, never does.
#include <Kiv/Builtin.h>
#include <Kiv/GenericIf.h>
#include <Kiv/Notifiee.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

using Kiv::Builtin;
using Kiv::GenericIf;
using Kiv::Ptr;
using Kiv::String8;
using Op = GenericIf::AttributeOp;

TEST(BuiltinSpareTest, ADroppedWrapperServesTheNextRequestWithTheNewValueAndFlag) {
  Builtin<String8>* first = Builtin<String8>::genericIfIs(String8("a"), true).ptr();
  Ptr<Builtin<String8>> const second = Builtin<String8>::genericIfCopy(String8("b"), false);
  EXPECT_EQ(second.ptr(), first);
  EXPECT_EQ(second->value(), String8("b"));
  EXPECT_FALSE(second->isConst());
  EXPECT_EQ(second->references(), 2u);  // ours and the thread's
  EXPECT_TRUE(second->hasNotificationActive());
}

TEST(BuiltinSpareTest, AHeldWrapperIsNeverHandedOutAgain) {
  Ptr<Builtin<unsigned int>> const held = Builtin<unsigned int>::genericIfIs(7, false);
  Ptr<Builtin<unsigned int>> const next = Builtin<unsigned int>::genericIfIs(8, false);
  EXPECT_NE(next, held);
  EXPECT_EQ(held->value(), 7u);
  // A wrapper's own get answers a new wrapper, never itself.
  Ptr<GenericIf> const copy = next->attributeOp(Op(0, Op::kGet), nullptr, nullptr);
  EXPECT_NE(copy.ptr(), next.ptr());
  EXPECT_EQ(static_cast<Builtin<unsigned int>*>(copy.ptr())->value(), 8u);
}

// Each change leaves the wrapper unlike a new one: once its caller has
// dropped it (the thread's spare is then its only holder), the next request
// gets another object.  The new object is made before the old spare is let
// go, so the two addresses cannot coincide.
TEST(BuiltinSpareTest, AWrapperGivenAnyStateIsNotReused) {
  struct Case {
    char const* what;
    std::function<void(Builtin<float>&)> change;
  };
  Case const cases[] = {
      {"notifications off", [](Builtin<float>& w) { w.hasNotificationActiveIs(false); }},
      {"a zombie", [](Builtin<float>& w) { w.kivDoZombieReactors(true); }},
      {"flags",
       [](Builtin<float>& w) {
         w.kiv_bitSetIs(Kiv::PtrInterface::NotifieeConst::Kiv_BitSet(w.kiv_bitSet().value() | 1u));
       }},
      {"a pending change", [](Builtin<float>& w) { w.kivPendingAttributeIs(5); }},
      {"a notifier", [](Builtin<float>& w) { w.notifierIs(Builtin<unsigned short>::genericIfIs(0, false)); }},
      {"weak", [](Builtin<float>& w) { w.isWeakReferenceIs(true); }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Ptr<Builtin<float>> changed = Builtin<float>::genericIfIs(1.f, false);
    ASSERT_EQ(changed->references(), 2u) << "the thread's spare";
    c.change(*changed);
    Builtin<float>* const raw = changed.ptr();
    changed = nullptr;
    ASSERT_EQ(raw->references(), 1u);
    Ptr<Builtin<float>> const next = Builtin<float>::genericIfIs(2.f, false);
    EXPECT_NE(next.ptr(), raw);
    EXPECT_EQ(next->value(), 2.f);
  }
}

TEST(BuiltinSpareTest, EachThreadHasItsOwnSpare) {
  GenericIf* const mine = Kiv::genericBool(true).ptr();
  GenericIf* theirs = nullptr;
  Ptr<GenericIf> handedOver;
  std::thread([&] {
    theirs = Kiv::genericBool(false).ptr();
    handedOver = Kiv::genericBool(false);
  }).join();
  EXPECT_NE(theirs, mine);
  // The wrapper handed over by the ended thread stays valid here.
  EXPECT_FALSE(static_cast<Builtin<bool>*>(handedOver.ptr())->value());
  EXPECT_EQ(Kiv::genericBool(true).ptr(), mine);
}

}  // namespace
