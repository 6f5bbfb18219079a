// Xcvr: construction, the identification EEPROM strings, attribute names,
// the inherited unit attributes as the transceiver's notifiees hear them,
// and placement in a slot when notifiees interfere.
#include <Inventory/BaseTypes.h>
#include <Inventory/FruBase.h>
#include <Inventory/Requirement.h>
#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/Entity.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/InventoryRecorders.h"
#include "tests/support/Log.h"

namespace {

using Inventory::FruBase;
using Inventory::SlotId;
using Inventory::Xcvr::Slot;
using Inventory::Xcvr::Xcvr;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the notifiee heard, "<callback>=<probe()>" (the transceiver's state
// at the time of the call).
using vantro::test::Log;

// Records every callback a transceiver notifiee has (untagged).
class XcvrRecorder : public vantro::test::FruRecorder<Xcvr::Notifiee> {
 public:
  explicit XcvrRecorder(Log* log) : FruRecorder(log, "") {}

  // Only the transceiver's own two callbacks are added here; the inherited unit callbacks are
  // recorded by FruRecorder.
  void onIdEepromContents() override { rec("onIdEepromContents"); }
  void onIdEepromEncoding() override { rec("onIdEepromEncoding"); }
};

class XcvrTest : public ::testing::Test {
 protected:
  Kiv::Ptr<Xcvr> x = Kiv::make<Xcvr>(SlotId(12));
  Log log;

  // Attaches a recorder to the fixture's transceiver. The recorder holds a plain pointer to log,
  // so tests keep the result in a local, which goes away before the fixture's members do.
  Kiv::Ptr<XcvrRecorder> watch() {
    auto n = Kiv::make<XcvrRecorder>(&log);
    n->isRegisteredNotifieeIs(true);
    n->notifierIs(x);
    return n;
  }
};

TEST_F(XcvrTest, NewTransceiverKnowsItsSlotAndNothingElse) {
  EXPECT_EQ(x->slotId(), SlotId(12));
  EXPECT_TRUE(x->idEepromContents().empty());
  EXPECT_TRUE(x->idEepromEncoding().empty());
  EXPECT_TRUE(x->name().empty());
  // Built directly rather than through a Slot, so there is no parent yet.
  EXPECT_EQ(x->parent(), nullptr);
  EXPECT_TRUE(x->kivHasAttrLogInterface());
  EXPECT_TRUE(x->description().empty());
  EXPECT_FALSE(x->valid());
  EXPECT_EQ(x->kivNotifieeList().count(), 0u);
  // The fixture's own pointer accounts for the single reference, so construction must not leave
  // another one behind.
  EXPECT_EQ(x->references(), 1u);
}

// The two EEPROM strings follow the same rules; each row names one.
struct EepromCase {
  // Also serves as the expected prefix of the log entry, so it must match the text the recorder
  // passes to rec.
  char const* callback;
  std::function<void(Xcvr&, Kiv::String8)> write;
  std::function<Kiv::String8(Xcvr const&)> read;
};

TEST_F(XcvrTest, EepromStringsAreStoredUnchangedThenToldAndEqualContentTellsNobody) {
  std::vector<EepromCase> const cases = {
      {"onIdEepromContents", [](Xcvr& t, Kiv::String8 v) { t.idEepromContentsIs(std::move(v)); },
       [](Xcvr const& t) { return t.idEepromContents(); }},
      {"onIdEepromEncoding", [](Xcvr& t, Kiv::String8 v) { t.idEepromEncodingIs(std::move(v)); },
       [](Xcvr const& t) { return t.idEepromEncoding(); }},
  };
  // Raw EEPROM bytes: embedded zeros and bytes above 0x7f are kept as given.
  std::string const raw("\x0d\x00\xff\x80\x00", 5);
  auto n = watch();
  for (EepromCase const& c : cases) {
    SCOPED_TRACE(c.callback);
    // The probe runs inside the callback, so the logged size shows what a notifiee can read at
    // that moment. A setter that told before storing would log the old size, 0, instead of 5.
    log.probe = [&] { return std::to_string(c.read(*x).size()); };
    c.write(*x, Kiv::String8(raw));
    EXPECT_THAT(log.take(), ElementsAre(std::string(c.callback) + "=5")) << "stored before anyone is told";
    EXPECT_EQ(c.read(*x).view(), raw);

    // Keeps a handle on the stored buffer. The next write brings equal bytes in a buffer of its
    // own, and the sharing check below proves that the setter kept the old one rather than
    // swapping it in silence.
    Kiv::String8 const held = c.read(*x);
    c.write(*x, Kiv::String8(raw));
    EXPECT_THAT(log.take(), IsEmpty()) << "equal content in another buffer";
    EXPECT_TRUE(c.read(*x).sharesDataWith(held));

    // The first four bytes differ from the stored five only by the missing trailing zero, so the
    // comparison must take the length into account. A comparison that stopped at a zero byte would
    // call them equal and tell nobody.
    c.write(*x, Kiv::String8(std::string(raw, 0, 4)));
    c.write(*x, Kiv::String8());
    EXPECT_THAT(log.take(), ElementsAre(std::string(c.callback) + "=4", std::string(c.callback) + "=0"));
  }
  EXPECT_TRUE(x->idEepromContents().empty());
}

TEST_F(XcvrTest, AttributeStringNamesOwnAttributesAndDefersToTheUnitForOthers) {
  EXPECT_EQ(x->attributeString(514).str(), "slotId");
  EXPECT_EQ(x->attributeString(515).str(), "idEepromContents");
  EXPECT_EQ(x->attributeString(516).str(), "idEepromEncoding");
  // A plain unit serves as the reference for ids the transceiver does not name itself. The list
  // includes 513 and 517, the neighbours on either side of its own 514 to 516.
  Kiv::Ptr<FruBase> unit = Kiv::make<FruBase>(Kiv::Name());
  for (Kiv::AttributeId id : {0, 1, 5, 6, 258, 264, 268, 269, 385, 386, 387, 392, 393, 513, 517}) {
    EXPECT_EQ(x->attributeString(id), unit->attributeString(id)) << id;
  }
  // The loop only shows that both objects agree; these literals pin two of the inherited names, so
  // a mistake shared by both would still be noticed.
  EXPECT_EQ(x->attributeString(258).str(), "description");
  EXPECT_EQ(x->attributeString(387).str(), "deviation");
}

// Each row changes one inherited attribute; the transceiver's notifiee hears
// the callback once, after the value is stored.
struct InheritedCase {
  char const* callback;
  // Runs twice per row and must write the same value each time, because the second run is expected
  // to be silent. The first run must change the value, or no callback would come.
  std::function<void(Xcvr&)> change;
  std::function<std::string(Xcvr const&)> read;
};

TEST_F(XcvrTest, InheritedAttributesAreToldToTransceiverNotifieesAfterTheyAreStored) {
  // Makes a row from a setter and getter of FruBase. The member pointers are captured by value
  // because the lambdas are used after this helper has returned.
  auto strings = [](char const* cb, void (FruBase::*set)(Kiv::String8),
                    Kiv::String8 (FruBase::*get)() const) {
    return InheritedCase{cb, [set](Xcvr& t) { (t.*set)("v"); },
                         [get](Xcvr const& t) { return (t.*get)().str(); }};
  };
  std::vector<InheritedCase> const cases = {
      strings("onDescription", &FruBase::descriptionIs, &FruBase::description),
      strings("onModelName", &FruBase::modelNameIs, &FruBase::modelName),
      strings("onVendorType", &FruBase::vendorTypeIs, &FruBase::vendorType),
      strings("onHardwareRev", &FruBase::hardwareRevIs, &FruBase::hardwareRev),
      strings("onFirmwareRev", &FruBase::firmwareRevIs, &FruBase::firmwareRev),
      strings("onSerialNum", &FruBase::serialNumIs, &FruBase::serialNum),
      strings("onMfgName", &FruBase::mfgNameIs, &FruBase::mfgName),
      strings("onMfgDate", &FruBase::mfgDateIs, &FruBase::mfgDate),
      strings("onApi", &FruBase::apiIs, &FruBase::api),
      strings("onKvn", &FruBase::kvnIs, &FruBase::kvn),
      strings("onSliceId", &FruBase::sliceIdIs, &FruBase::sliceId),
      {"onRequirement", [](Xcvr& t) { t.requirementIs(Inventory::required); },
       [](Xcvr const& t) { return std::to_string(t.requirement()); }},
      {"onUNum", [](Xcvr& t) { t.uNumIs(7); }, [](Xcvr const& t) { return std::to_string(t.uNum()); }},
      {"onDeviation(d1)", [](Xcvr& t) { t.deviationIs("d1", true); },
       [](Xcvr const& t) { return std::to_string(t.deviation("d1")); }},
      {"onComponent", [](Xcvr& t) { t.componentIs(Kiv::Name("laser"), nullptr); },
       [](Xcvr const& t) { return t.component() ? t.component()->name().string().str() : "none"; }},
      {"onManagingCellId", [](Xcvr& t) { t.managingCellIdIs(Cell::CellId(3)); },
       [](Xcvr const& t) { return std::to_string(t.managingCellId().value()); }},
      {"onValid", [](Xcvr& t) { t.validIs(true); }, [](Xcvr const& t) { return std::to_string(t.valid()); }},
      {"onGenerationId", [](Xcvr& t) { t.generationIdIs(Fru::GenerationId(9)); },
       [](Xcvr const& t) { return std::to_string(t.generationId().value()); }},
      {"onIsNondestructing", [](Xcvr& t) { t.isNondestructingIs(true); },
       [](Xcvr const& t) { return std::to_string(t.isNondestructing()); }},
  };
  auto n = watch();
  for (InheritedCase const& c : cases) {
    SCOPED_TRACE(c.callback);
    log.probe = [&] { return c.read(*x); };
    c.change(*x);
    // The right side reads the value after the change has finished, while the log holds what the
    // probe read during the callback. They match only if the value was already stored when the
    // notifiee was told.
    EXPECT_THAT(log.take(), ElementsAre(std::string(c.callback) + "=" + c.read(*x)));
    c.change(*x);
    EXPECT_THAT(log.take(), IsEmpty()) << "the same value again";
  }
  // The last row left this flag set; it is cleared again before the fixture lets go of the
  // transceiver.
  x->isNondestructingIs(false);
}

// --- placement when notifiees interfere --------------------------------------

class SlotObserver : public Slot::Notifiee {
 public:
  std::function<void()> onXcvrAction;
  int calls = 0;
  void onXcvr() override {
    // Counted before the action runs, so a nested callback is included in the total.
    ++calls;
    // The action is taken out before it is called, so it runs once. Without that, the xcvrDel in
    // the test below would call back into onXcvr and start the same action again.
    if (onXcvrAction) std::exchange(onXcvrAction, nullptr)();
  }
};

TEST(XcvrPlacement, XcvrIsReturnsTheNewTransceiverEvenIfANotifieeRemovesIt) {
  auto slot = Kiv::make<Slot>(SlotId(1), "A");
  auto n = Kiv::make<SlotObserver>();
  n->isRegisteredNotifieeIs(true);
  n->notifierIs(slot);
  n->onXcvrAction = [&] { slot->xcvrDel(); };
  // The callback fires inside xcvrIs: the placement calls onXcvr, which runs xcvrDel, which calls
  // onXcvr a second time. Only then does xcvrIs return, so it must hand back the transceiver it
  // made rather than read the slot again, which is empty by now.
  Kiv::Ptr<Xcvr> x = slot->xcvrIs(SlotId(5));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->slotId(), SlotId(5));
  EXPECT_EQ(slot->xcvr(), nullptr);
  // Removal must also clear the link from the transceiver to its slot, even though the caller
  // still holds the object.
  EXPECT_EQ(x->parent(), nullptr);
  EXPECT_EQ(n->calls, 2) << "the placement and the nested removal";
}

}  // namespace
