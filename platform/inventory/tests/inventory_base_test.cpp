/*
 * Checks the change contract of FruBase with GoogleTest, plus attribute names on FruBase,
 * ComponentBase and Port: a write stores its value before observers hear of it, and a write that
 * changes nothing stays silent. Recorders attached to a unit append callbacks to a shared Log, and
 * the tests drain it with take() and compare the exact sequence. A take() therefore also sets the
 * starting point for the next expectation, so adding or moving one changes what later lines see.
 * Where a test sets the log's probe, each entry also captures the unit's state at the moment of
 * the callback.
 */
#include <Inventory/BaseTypes.h>
#include <Inventory/ComponentBase.h>
#include <Inventory/FruBase.h>
#include <Inventory/Port.h>
#include <Kiv/Entity.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/InventoryRecorders.h"
#include "tests/support/Log.h"

namespace {

using Inventory::ComponentBase;
using Inventory::FruBase;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the notifiees heard, in order: "<tag>:<callback>", followed by
// "=<probe()>" when a probe is set (to see the entity's state at the time
// of the call).
using vantro::test::Log;

// Record the component and unit callbacks; `throwOn` names a callback that
// throws after recording itself.
using ComponentRecorder = vantro::test::ComponentRecorder<ComponentBase::Notifiee>;
using FruRecorder = vantro::test::FruRecorder<FruBase::Notifiee>;

// R must be constructible from a log pointer and a tag, as both recorder types are. Callers keep
// the returned pointer in a local for the rest of the test. Recorders attached to one unit are
// called in the order of attachment, which the multi-recorder tests rely on.
template <class R>
Kiv::Ptr<R> attach(Log* log, std::string tag, Kiv::Ptr<FruBase> const& fru) {
  Kiv::Ptr<R> n = Kiv::make<R>(log, std::move(tag));
  n->isRegisteredNotifieeIs(true);
  n->notifierIs(fru);
  return n;
}

// A string with its own buffer, so that equality must be by content.
Kiv::String8 fresh(char const* s) { return Kiv::String8(std::string(s)); }

// GoogleTest builds a new fixture for each test, so the unit starts at its defaults and the log
// starts empty.
class FruTest : public ::testing::Test {
 protected:
  Kiv::Ptr<FruBase> fru = Kiv::make<FruBase>(Kiv::Name());
  Log log;
};

// Each row writes a first value, the same value again, then a second one.
struct ScalarCase {
  // The bare callback name; the test adds the recorder's tag in front, giving for example
  // "F:onKvn=k1".
  char const* callback;
  std::function<void(FruBase&, int)> write;  // writes value 1 or 2
  // Serves both as the probe during the callback and as the source of the expected text after the
  // write, so the two use the same format.
  std::function<std::string(FruBase const&)> read;
};

TEST_F(FruTest, ScalarMutatorsStoreFirstThenNotifyOnceAndIgnoreEqualWrites) {
  using Inventory::Requirement;
  // Value 1 must differ from the unit's default, or the first write would count as equal and stay
  // silent; this is why validIs gets true first. The uNum row uses large numbers on purpose: 1
  // gives 40000, while 2 gives 80000, which the cast to unsigned short wraps to 14464. Both are
  // distinct and non-zero.
  std::vector<ScalarCase> cases = {
      {"onDescription", [](FruBase& f, int v) { f.descriptionIs(fresh(v == 1 ? "a" : "b")); },
       [](FruBase const& f) { return f.description().str(); }},
      {"onApi", [](FruBase& f, int v) { f.apiIs(fresh(v == 1 ? "x" : "y")); },
       [](FruBase const& f) { return f.api().str(); }},
      {"onRequirement",
       [](FruBase& f, int v) { f.requirementIs(v == 1 ? Inventory::required : Inventory::optional); },
       [](FruBase const& f) { return std::to_string(f.requirement()); }},
      {"onUNum", [](FruBase& f, int v) { f.uNumIs(static_cast<unsigned short>(v * 40000)); },
       [](FruBase const& f) { return std::to_string(f.uNum()); }},
      {"onKvn", [](FruBase& f, int v) { f.kvnIs(fresh(v == 1 ? "k1" : "k2")); },
       [](FruBase const& f) { return f.kvn().str(); }},
      {"onValid", [](FruBase& f, int v) { f.validIs(v == 1); },
       [](FruBase const& f) { return std::to_string(f.valid()); }},
      {"onManagingCellId", [](FruBase& f, int v) { f.managingCellIdIs(Cell::CellId(v == 1 ? 1 : 65535)); },
       [](FruBase const& f) { return std::to_string(f.managingCellId().value()); }},
      {"onGenerationId", [](FruBase& f, int v) { f.generationIdIs(Fru::GenerationId(v * 7u)); },
       [](FruBase const& f) { return std::to_string(f.generationId().value()); }},
      {"onSliceId", [](FruBase& f, int v) { f.sliceIdIs(fresh(v == 1 ? "s1" : "s2")); },
       [](FruBase const& f) { return f.sliceId().str(); }},
  };
  auto n = attach<FruRecorder>(&log, "F", fru);
  for (ScalarCase const& c : cases) {
    SCOPED_TRACE(c.callback);
    // Reads the attribute from inside the callback. If a mutator notified before storing, the
    // entry would carry the old value and differ from v1 or v2, which are read after the write
    // returns.
    log.probe = [&] { return c.read(*fru); };
    c.write(*fru, 1);
    std::string v1 = c.read(*fru);
    EXPECT_THAT(log.take(), ElementsAre(std::string("F:") + c.callback + "=" + v1));
    // For the string rows fresh() builds another buffer with the same text, so silence here shows
    // that the comparison is by content.
    c.write(*fru, 1);
    EXPECT_THAT(log.take(), IsEmpty());
    c.write(*fru, 2);
    std::string v2 = c.read(*fru);
    // Without two distinct readings, the check below could not tell a stale value from the new
    // one.
    EXPECT_NE(v1, v2);
    EXPECT_THAT(log.take(), ElementsAre(std::string("F:") + c.callback + "=" + v2));
  }
}

TEST_F(FruTest, NewUnitHoldsDefaults) {
  EXPECT_TRUE(fru->description().empty());
  EXPECT_EQ(fru->requirement(), Inventory::requirementUnknown);
  EXPECT_EQ(fru->uNum(), 0);
  EXPECT_EQ(fru->managingCellId(), Cell::CellId());
  EXPECT_EQ(fru->generationId(), Fru::GenerationId(0));
  EXPECT_FALSE(fru->valid());
  EXPECT_EQ(fru->deviations(), 0u);
  EXPECT_EQ(fru->component(), nullptr);
  EXPECT_EQ(fru->componentDir(), nullptr);
  EXPECT_TRUE(fru->kivHasAttrLogInterface()) << "a unit replicates its attributes";
}

// Three writes of isNondestructing (true, true, false) give two callbacks, because the repeated
// true is dropped. zeroReferencesIs(false) is reported although no earlier call here set it to
// true.
TEST_F(FruTest, NondestructingChangesNotifyOnceAndZeroReferencesAlways) {
  auto n = attach<FruRecorder>(&log, "F", fru);
  fru->isNondestructingIs(true);
  fru->isNondestructingIs(true);
  EXPECT_TRUE(fru->isNondestructing());
  fru->isNondestructingIs(false);
  EXPECT_FALSE(fru->isNondestructing());
  fru->zeroReferencesIs(false);
  EXPECT_THAT(log.take(), ElementsAre("F:onIsNondestructing", "F:onIsNondestructing", "F:onZeroReferences"));
}

TEST_F(FruTest, ComponentNotifieeHearsComponentChangesButNotUnitChanges) {
  // Attached before the unit recorder, so "C:" precedes "F:" for each change that both hear.
  auto c = attach<ComponentRecorder>(&log, "C", fru);
  auto f = attach<FruRecorder>(&log, "F", fru);
  fru->descriptionIs("d");
  fru->uNumIs(3);
  fru->isNondestructingIs(true);
  fru->isNondestructingIs(false);
  EXPECT_THAT(log.take(), ElementsAre("C:onDescription", "F:onDescription", "C:onUNum", "F:onUNum",
                                      "C:onIsNondestructing", "F:onIsNondestructing", "C:onIsNondestructing",
                                      "F:onIsNondestructing"));
  // From here on the changes belong to the unit alone, so the component recorder must stay silent.
  fru->kvnIs("k");
  fru->deviationIs("dev", true);
  fru->componentIs("comp", nullptr);
  fru->validIs(true);
  // Announces the key without writing a value: "dev" is already true, yet one more callback
  // arrives.
  fru->deviationNotify("dev");
  EXPECT_THAT(log.take(), ElementsAre("F:onKvn", "F:onDeviation(dev)", "F:onComponent", "F:onValid",
                                      "F:onDeviation(dev)"));
}

TEST_F(FruTest, DeviationCollectionStoresFirstAndNotifiesOncePerChangedKey) {
  auto n = attach<FruRecorder>(&log, "F", fru);
  // Shows the number of entries, then the value under "a": "1/1" is one entry holding true, and
  // "1/0" is one entry with "a" false or absent.
  log.probe = [&] { return std::to_string(fru->deviations()) + "/" + std::to_string(fru->deviation("a")); };

  fru->deviationIs(fresh("a"), true);
  fru->deviationIs(fresh("a"), true);  // equal value, key in another buffer
  EXPECT_THAT(log.take(), ElementsAre("F:onDeviation(a)=1/1"));
  EXPECT_TRUE(fru->deviation(fresh("a")));

  fru->deviationIs("a", false);  // overwritten, not removed
  EXPECT_THAT(log.take(), ElementsAre("F:onDeviation(a)=1/0"));
  EXPECT_EQ(fru->deviations(), 1u);

  // Absent keys are not errors: lookups and removals give the default.
  EXPECT_FALSE(fru->deviation("zz"));
  // The result is the removed value, so false can mean either an absent key or an entry that held
  // false; the entry count tells them apart.
  EXPECT_FALSE(fru->deviationDel("zz"));
  fru->deviationIs("b", false);  // a false value is filed like any other
  EXPECT_EQ(fru->deviations(), 2u);
  // Discards the entry for "b" so that the next check sees the changes to "a" alone.
  log.take();

  fru->deviationIs("a", true);
  EXPECT_TRUE(fru->deviationDel(fresh("a")));  // returns the removed value
  // With "b" still filed, setting "a" shows 2/1. The removal shows 1/0, so the entry is already
  // gone when its callback runs.
  EXPECT_THAT(log.take(), ElementsAre("F:onDeviation(a)=2/1", "F:onDeviation(a)=1/0"));
  EXPECT_EQ(fru->deviations(), 1u);
}

TEST_F(FruTest, DeviationRemovalThroughIteratorsAndDelAllFollowsIterationOrder) {
  // Filled before the recorder is attached, so these five insertions leave nothing in the log.
  for (char const* k : {"alpha", "beta", "gamma", "delta", "epsilon"}) fru->deviationIs(k, true);
  std::vector<std::string> order;
  // The iteration order is read from the collection instead of being assumed; the expected
  // callbacks below are built from it and stay valid if the order changes.
  for (auto it = fru->deviationIteratorConst(); !it.atEnd(); it.advance()) order.push_back(it.key().str());
  ASSERT_EQ(order.size(), 5u);
  std::vector<std::string> expected;
  for (auto const& k : order) expected.push_back("F:onDeviation(" + k + ")");

  auto n = attach<FruRecorder>(&log, "F", fru);
  // Removal through an iterator: the iterator stays on the removed entry and
  // advancing reaches the one that followed it.
  auto it = fru->deviationIterator();
  EXPECT_TRUE(fru->deviationDel(it));
  EXPECT_FALSE(fru->deviationDel(it));  // already gone: nothing changes
  it.advance();
  EXPECT_EQ(it.key().str(), order[1]);
  // Two removal attempts through the same iterator leave one entry: the second, which returned
  // false, notified nobody.
  EXPECT_THAT(log.take(), ElementsAre(expected[0]));

  // An iterator of another unit's collection removes nothing here.
  auto other = Kiv::make<FruBase>(Kiv::Name());
  // Uses a key that fru also holds, so a removal that matched by key alone would wrongly delete
  // fru's own entry.
  other->deviationIs(Kiv::String8(order[1]), true);
  auto foreign = other->deviationIterator();
  EXPECT_FALSE(fru->deviationDel(foreign));
  EXPECT_EQ(other->deviations(), 1u);

  fru->deviationDelAll();
  // order[0] went through the iterator earlier. That order[1] is still reported here confirms that
  // the foreign iterator left fru's entry in place.
  EXPECT_THAT(log.take(), ElementsAre(expected[1], expected[2], expected[3], expected[4]));
  EXPECT_EQ(fru->deviations(), 0u);
  // The collection is empty, so this iterator is at its end from the start, and removing through
  // it must change nothing.
  auto end = fru->deviationIterator();
  EXPECT_FALSE(fru->deviationDel(end));
  fru->deviationDelAll();
  EXPECT_THAT(log.take(), IsEmpty());
}

TEST_F(FruTest, ComponentChildIsFoundOrCreatedReplacedAndRemoved) {
  auto dir = Kiv::make<Kiv::Dir>(Kiv::Name("cards"));
  auto n = attach<FruRecorder>(&log, "F", fru);

  Kiv::Ptr<Kiv::Entity> c1 = fru->componentIs("c1", dir.ptr());
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(c1->name().string(), "c1");
  EXPECT_EQ(c1->parent(), fru.ptr());
  EXPECT_EQ(c1->parentAttrId(), FruBase::kComponentAttrId);
  EXPECT_EQ(c1->uriPath(), "/component[c1]");
  EXPECT_EQ(fru->component(), c1);
  EXPECT_EQ(fru->componentDir(), dir.ptr());
  EXPECT_EQ(dir->entries(), 0u);  // the directory is remembered, never filled
  EXPECT_THAT(log.take(), ElementsAre("F:onComponent"));

  // Same name and same directory: the existing child comes back and no callback is made. The
  // lookup is by content, since fresh() supplies another buffer.
  EXPECT_EQ(fru->componentIs(fresh("c1"), dir.ptr()), c1);
  EXPECT_THAT(log.take(), IsEmpty());
  EXPECT_EQ(fru->componentIs("c1", nullptr), c1);  // another directory, same child
  EXPECT_EQ(fru->componentDir(), nullptr);
  EXPECT_THAT(log.take(), ElementsAre("F:onComponent"));

  // A different name replaces the child. The former one is detached, and the swap is reported as
  // one change, not as a removal plus an addition.
  Kiv::Ptr<Kiv::Entity> c2 = fru->componentIs("c2", dir.ptr());
  EXPECT_NE(c2, c1);
  EXPECT_EQ(c1->parent(), nullptr);
  EXPECT_EQ(c2->parent(), fru.ptr());
  EXPECT_EQ(c1->references(), 1u);  // the unit let go of the former child
  EXPECT_THAT(log.take(), ElementsAre("F:onComponent"));

  // Removal hands back the child and also forgets the directory, in a single callback. A second
  // removal returns null silently.
  EXPECT_EQ(fru->componentDel(), c2);
  EXPECT_EQ(c2->parent(), nullptr);
  EXPECT_EQ(fru->component(), nullptr);
  EXPECT_EQ(fru->componentDir(), nullptr);
  EXPECT_THAT(log.take(), ElementsAre("F:onComponent"));
  EXPECT_EQ(fru->componentDel(), nullptr);
  EXPECT_THAT(log.take(), IsEmpty());
}

TEST(FruLifetime, DestroyedUnitDetachesItsComponentAndNotifiesNobody) {
  Log log;
  // Declared outside the inner scope, like the recorder, so that both outlive the unit and can be
  // inspected after its destruction.
  Kiv::Ptr<Kiv::Entity> child;
  Kiv::Ptr<FruRecorder> n = Kiv::make<FruRecorder>(&log, "F");
  {
    auto fru = Kiv::make<FruBase>(Kiv::Name("fru"));
    child = fru->componentIs("c", nullptr);
    // Gives the unit an entry as well as a child, so a teardown that reported its removals would
    // show up in the log.
    fru->deviationIs("d", true);
    n->isRegisteredNotifieeIs(true);
    n->notifierIs(fru);
    n->isWeakReferenceIs(true);  // the notifiee does not keep the unit alive
    // Drops whatever the setup recorded, leaving only what happens as the scope ends.
    log.take();
  }
  // Only the runtime's zero-references call is heard; the teardown itself
  // reports nothing.
  EXPECT_THAT(log.take(), ElementsAre("F:onZeroReferences"));
  EXPECT_EQ(child->parent(), nullptr);
  // Without a parent the path is just the name; an attached child has a path such as
  // "/component[c1]".
  EXPECT_EQ(child->uriPath(), "/c");
  EXPECT_EQ(n->notifier(), nullptr);
  EXPECT_TRUE(n->name().empty());

  // The orphaned notifiee can be attached again and still registered.
  auto other = Kiv::make<FruBase>(Kiv::Name());
  // isRegisteredNotifieeIs is not called again, so the callback below shows that the flag survived
  // the loss of the first unit.
  n->notifierIs(other);
  other->validIs(true);
  EXPECT_THAT(log.take(), ElementsAre("F:onValid"));
}

TEST_F(FruTest, ThrowingCallbackIsReportedOnceWithTheAttributeIdAndDispatchGoesOn) {
  struct Case {
    char const* callback;
    Kiv::AttributeId id;
    std::function<void(FruBase&)> change;
  };
  // Each change depends on the current value (append a character, or flip the flag), so it is
  // never an equal write that would skip the callbacks.
  std::vector<Case> cases = {
      {"onDescription", 258, [](FruBase& f) { f.descriptionIs(f.description() + "x"); }},
      {"onKvn", 386, [](FruBase& f) { f.kvnIs(f.kvn() + "x"); }},
      {"onDeviation(k)", 387, [](FruBase& f) { f.deviationIs("k", !f.deviation("k")); }},
  };
  auto a = attach<FruRecorder>(&log, "A", fru);
  // The throwing recorder sits between two others: A shows that earlier observers are unaffected,
  // and C that later ones are still called.
  auto b = attach<FruRecorder>(&log, "B", fru);
  auto c = attach<FruRecorder>(&log, "C", fru);
  for (Case const& k : cases) {
    SCOPED_TRACE(k.callback);
    b->throwOn = k.callback;
    // Called with no handler around it, so an exception that escaped the dispatch would fail the
    // test.
    k.change(*fru);
    std::string cb = k.callback;
    EXPECT_THAT(log.take(),
                ElementsAre("A:" + cb, "B:" + cb, "B:exception(" + std::to_string(k.id) + ")", "C:" + cb));
  }
}

TEST(InventoryAttributeNames, TablesNameEveryAttributeAndDeferToTheRuntime) {
  auto fru = Kiv::make<FruBase>(Kiv::Name());
  // The component's ids run from 258 to 268 and the unit's own from 386 to 392. The rows 269 and
  // 385 probe the two edges of the gap between them, where the name must be empty. Ids 5 and 6 lie
  // below both ranges.
  struct Row {
    Kiv::AttributeId id;
    char const* name;
  } rows[] = {{258, "description"},
              {259, "modelName"},
              {260, "vendorType"},
              {261, "hardwareRev"},
              {262, "firmwareRev"},
              {263, "serialNum"},
              {264, "mfgName"},
              {265, "mfgDate"},
              {266, "api"},
              {267, "requirement"},
              {268, "uNum"},
              {386, "kvn"},
              {387, "deviation"},
              {388, "component"},
              {389, "managingCellId"},
              {390, "sliceId"},
              {391, "valid"},
              {392, "generationId"},
              {6, "isNondestructing"},
              {5, "zeroReferences"},
              {269, ""},
              {385, ""}};
  for (Row const& r : rows) EXPECT_EQ(fru->attributeString(r.id), r.name) << r.id;

  // A plain component shares the lower range with the unit but must not know the unit's ids.
  auto component = Kiv::make<ComponentBase>(Kiv::Name());
  EXPECT_EQ(component->attributeString(266), "api");
  EXPECT_EQ(component->attributeString(386), "");  // a unit's attribute, not a component's

  auto port = Kiv::make<Inventory::Port>(Kiv::Name("et1"));
  EXPECT_EQ(port->name().string(), "et1");
  port->descriptionIs("front 1");
  EXPECT_EQ(port->description(), "front 1");
  EXPECT_EQ(port->attributeString(Inventory::Port::kDescriptionAttrId), "description");
  EXPECT_EQ(port->attributeString(1), "name");
}

}  // namespace
