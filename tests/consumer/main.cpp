// A user's first program: build a directory, watch a slot, mount the
// directory on a log and follow it from a peer.  Exits 0 when the peer's
// copy carries the change and the library loaded is the one the headers
// describe (and, when the build says which package it found, that one).
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Version.h>
#include <Kiv/AttrLogTransport.h>

#include <cstdio>
#include <cstring>

using namespace Inventory::Xcvr;

class Watcher : public Slot::Notifiee {
 public:
  int changes = 0;
  void onDerivedName() override { ++changes; }
};

int main() {
  if (std::strcmp(version(), VANTRO_VERSION_STRING) != 0) {
    std::printf("library %s, headers %s\n", version(), VANTRO_VERSION_STRING);
    return 1;
  }
#ifdef VANTRO_PACKAGE_VERSION
  if (std::strcmp(VANTRO_PACKAGE_VERSION, VANTRO_VERSION_STRING) != 0) {
    std::printf("package %s, headers %s\n", VANTRO_PACKAGE_VERSION, VANTRO_VERSION_STRING);
    return 1;
  }
#endif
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
