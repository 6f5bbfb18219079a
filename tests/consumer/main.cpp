// A user's first program: build a directory, watch a slot, mount the
// directory on a log and follow it from a peer.  Exits 0 when the peer's
// copy carries the change.
#include <Inventory/Xcvr/SlotDir.h>
#include <Kiv/AttrLogTransport.h>

#include <cstdio>

using namespace Inventory::Xcvr;

class Watcher : public Slot::Notifiee {
 public:
  int changes = 0;
  void onDerivedName() override { ++changes; }
};

int main() {
  Kiv::Ptr<SlotDir> dir = slotDirFactory("xcvrSlots");
  Kiv::Ptr<Slot> slot = dir->xcvrSlotIs(Inventory::SlotId(1), "osfp");
  auto watcher = Kiv::make<Watcher>();
  watcher->notifierIs(slot);
  watcher->isRegisteredNotifieeIs(true);

  Kiv::NboAttrLog::LoopbackPair link;
  link.a().mount(dir);
  slot->derivedNameIs("Ethernet1");
  link.pump();

  for (auto const& e : link.b().demuxer()->orphans()) {
    if (auto* mirror = dynamic_cast<SlotDir*>(e.ptr())) {
      Kiv::Ptr<Slot> s = mirror->xcvrSlot(Inventory::SlotId(1));
      std::printf("peer: slot 1 derivedName '%s' (local observer heard %d change)\n",
                  s ? s->derivedName().c_str() : "?", watcher->changes);
      return s && s->derivedName() == Kiv::String8("Ethernet1") && watcher->changes == 1 ? 0 : 1;
    }
  }
  std::printf("peer: no directory\n");
  return 1;
}
