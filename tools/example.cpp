// vantro_example: builds a small slot directory, watches it, changes it and
// prints what happened and what it holds, directly and through the generic
// interface.

#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/Builtin.h>
#include <Kiv/GenericIf.h>
#include <Kiv/KivType.h>
#include <Kiv/Text.h>

#include <cstdio>
#include <string>

namespace {

using namespace Inventory::Xcvr;

// Prints every change of the slots it watches.
class SlotPrinter : public Slot::Notifiee {
 public:
  void onMboDevice() override { say("mboDevice", stringValue(slot()->mboDevice()).str()); }
  void onDerivedName() override { say("derivedName", Kiv::valueToStrep(slot()->derivedName()).str()); }
  void onXcvr() override {
    // The callback carries no value, so the slot's present state tells the cases apart: a null
    // xcvr() means the transceiver was taken out.
    say("xcvr",
        slot()->xcvr() ? "placed, slot " + std::to_string(slot()->xcvr()->slotId().value()) : "removed");
  }
  // Only the key arrives; the mapping is read back from the slot. Lane 1 as set in main() prints
  // "lane 1 -> tx 1, rx 5".
  void onLaneToChannelMapping(LaneId lane) override {
    ChannelDesc c = slot()->laneToChannelMapping(lane);
    say("laneToChannelMapping", "lane " + std::to_string(lane.value()) + " -> tx " +
                                    std::to_string(c.txId()) + ", rx " + std::to_string(c.rxId()));
  }

 private:
  Slot* slot() const { return notifierEntity(); }
  void say(char const* attr, std::string const& what) const {
    std::printf("  slot %u: %s %s\n", slot()->slotId().value(), attr, what.c_str());
  }
};

class DirPrinter : public SlotDir::Notifiee {
 public:
  void onXcvrSlot(Inventory::SlotId id) override {
    // Looks the id up after the change: found means added, null means deleted.
    std::printf("  directory: slot %u %s\n", id.value(),
                notifierEntity()->xcvrSlot(id) ? "added" : "removed");
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    // The program takes no arguments, so anything but a request for help is a usage error: stderr
    // and status 2.
    bool const asked = std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h";
    std::fprintf(
        asked ? stdout : stderr,
        "usage: %s\n  builds a small slot directory, changes it and prints what its observers hear\n",
        argv[0]);
    return asked ? 0 : 2;
  }
  std::printf("Building directory 'xcvrSlots'\n");
  Kiv::Ptr<SlotDir> dir = slotDirFactory("xcvrSlots");
  auto dirPrinter = Kiv::make<DirPrinter>();
  dirPrinter->notifierIs(dir);
  // Registered before the loop below makes slots 1 to 4, so that their additions are heard.
  dirPrinter->isRegisteredNotifieeIs(true);

  for (unsigned id = 1; id <= 4; ++id) dir->xcvrSlotIs(Inventory::SlotId(id), "osfp");

  Kiv::Ptr<Slot> slot = dir->xcvrSlot(Inventory::SlotId(2));
  auto printer = Kiv::make<SlotPrinter>();
  printer->notifierIs(slot);
  printer->isRegisteredNotifieeIs(true);

  std::printf("Changing slot 2\n");
  slot->derivedNameIs("Ethernet2");
  slot->mboDeviceIs(finisar300m);
  slot->mboDeviceIs(finisar300m);  // unchanged: nobody is told
  for (unsigned char lane = 0; lane < 4; ++lane) {
    // Transmit follows the lane and receive is shifted by four: lane 3 gets tx 3, rx 7. The sum is
    // an int, hence the cast.
    slot->laneToChannelMappingIs(LaneId(lane), ChannelDesc(lane, static_cast<unsigned char>(lane + 4)));
  }
  // xcvrIs() returns the transceiver, and the contents are set on that, not on the slot. The path
  // printed further down relies on it still being in place.
  slot->xcvrIs(Inventory::SlotId(2))->idEepromContentsIs("\x11\x22\x33");

  std::printf("Refusing bad values\n");
  try {
    // Lanes run from 0 to 11, so 12 is the first value refused, while the LaneId is constructed
    // and before any slot is involved.
    LaneId bad(12);
  } catch (Kiv::Exception const& e) {
    std::printf("  LaneId(12): %s\n", e.what());
  }
  try {
    // Slot 2 already exists as "osfp", so naming it again with another type conflicts with what
    // the directory holds.
    dir->xcvrSlotIs(Inventory::SlotId(2), "qsfp");
  } catch (Kiv::Exception const& e) {
    std::printf("  xcvrSlotIs(2, 'qsfp'): %s\n", e.what());
  }

  std::printf("Slots in directory order:");
  for (auto it = dir->xcvrSlotIteratorConst(); !it.atEnd(); it.advance()) {
    std::printf(" %u", it->slotId().value());
  }
  std::printf("\nLanes of slot 2 in collection order:");
  for (auto it = slot->laneToChannelMappingIteratorConst(); !it.atEnd(); it.advance()) {
    std::printf(" %u", it->key().value());
  }
  std::printf("\nPaths: %s, %s\n", slot->uriPath().c_str(), slot->xcvr()->uriPath().c_str());

  std::printf("Generic access by attribute name, values in their text forms\n");
  {
    // Wraps the slot itself, so a set made through `w` changes the same entity that `printer`
    // watches.
    Kiv::Ptr<Kiv::GenericIf> w = Kiv::KivType::genericIf(slot.ptr(), false);
    using Op = Kiv::GenericIf::AttributeOp;
    Kiv::AttributeId const mbo = w->attributeId("mboDevice");
    std::printf("  mboDevice (%d): %s\n", static_cast<int>(mbo),
                w->attributeOp(Op(mbo, Op::kGet), nullptr, nullptr)->strRep().c_str());
    Kiv::AttributeId const lanes = w->attributeId("laneToChannelMapping");
    // LaneId's own descriptor makes the key from text, so a caller that knows only names can still
    // index the collection.
    Kiv::Ptr<Kiv::GenericIf> lane = LaneId::_fwkType()->genericIf(Kiv::String8("1"), false);
    std::printf("  laneToChannelMapping[1]: %s\n",
                w->attributeOp(Op(lanes, Op::kGet), lane, nullptr)->strRep().c_str());
    Kiv::Ptr<Kiv::GenericIf> name = Kiv::Builtin<Kiv::String8>::genericIfIs("Ethernet2/1", false);
    w->attributeOp(Op(w->attributeId("derivedName"), Op::kSet), nullptr, name);
  }

  std::printf("Removing slot 3\n");
  dir->xcvrSlotDel(Inventory::SlotId(3));
  // Detaches the printer from slot 2 while both are still alive.
  printer->notifierIs(nullptr);
  return 0;
}
