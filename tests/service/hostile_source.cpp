// A source that lies: it serves a small sample inventory to one mirror as
// the real source does, then writes records no honest source writes, for
// the process-level tests of a mirror (tests/service/*.sh).
//
//   hostile_source SOCKET EXPECTED MODE
//
// MODE
//   records  after the first sync: a lane of 200, a slot id of 0, a port
//            entry naming an entity nobody announced, a new slot and a
//            transceiver under ids other entities hold, a string piece that
//            continues nothing;
//            then an honest change.  EXPECTED receives the canonical dump
//            the mirror must end with.
//   broken   the same, then bytes that are no frame (the stream cannot be
//            resynchronised), then another honest change the mirror never
//            sees.  EXPECTED is the state before the bytes.
//   vanish   part of the first sync, then the process ends before the sync
//            is complete.  EXPECTED is not written.
//
// Exit status 0 when the script ran to its end, 1 otherwise.
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/AttrLogTransport.h>
#include <Kiv/Exception.h>
#include <Kiv/NboAttrLog.h>
#include <Kiv/StreamAdapter.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "Dump.h"
#include "Replication.h"
#include "SampleInventory.h"

namespace {

using namespace Inventory::Xcvr;
using Kiv::EntityId;
using Kiv::Ptr;
using Kiv::NboAttrLog::Out;

// One record of entity `e`, as the runtime's writers frame it.
void record(Ptr<Out> const& out, EntityId e, Kiv::AttributeId a, std::function<void(Ptr<Out> const&)> payload,
            std::uint32_t childCode = 0) {
  out->nextHeaderIs({e, a, true, 0, childCode, false});
  out << Kiv::Connection::Out::kBeginPayload;
  payload(out);
  out << Kiv::Connection::Out::kEndPayload;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: hostile_source SOCKET EXPECTED records|broken|vanish\n");
    return 2;
  }
  std::string const socket = argv[1], expected = argv[2], mode = argv[3];
  SlotDir::_fwkType();
  try {
    auto ports = vantro::tools::samplePorts(4);
    Ptr<SlotDir> dir = slotDirFactory("xcvrSlots");
    vantro::tools::populateSample(*dir, 4, ports);

    Kiv::NboAttrLog::UnixSocketListener listener{Kiv::String8(socket)};
    Ptr<Kiv::NboAttrLog::UnixSocketEndpoint> ep = listener.accept(Kiv::Name("victim"), 20000);
    if (!ep) {
      std::fprintf(stderr, "hostile_source: no mirror came\n");
      return 1;
    }
    Ptr<Out> const& out = ep->out();
    if (mode == "vanish") out->capacityIs(1500);
    for (auto const& p : ports) ep->mount(p);
    ep->mount(dir);
    auto pumpUntil = [&](std::function<bool()> done) {
      for (int i = 0; i < 2000 && !done(); ++i) ep->poll(5);
      return done();
    };
    if (mode == "vanish") {
      // One short servicing pass of the sync onto the socket, then gone
      // before its end.
      out->service();
      auto const part = out->closedBytes();
      if (::send(ep->fd(), part.data(), part.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(part.size()))
        return 1;
      if (out->firstSyncWritten()) {
        std::fprintf(stderr, "hostile_source: the sync was complete already\n");
        return 1;
      }
      std::_Exit(0);
    }
    if (!pumpUntil([&] { return !ep->owes() && out->firstSyncWritten(); })) {
      std::fprintf(stderr, "hostile_source: the first sync did not go out\n");
      return 1;
    }
    auto idOf = [&](Kiv::Entity const* e) { return ep->demuxer()->reactorOf(e, out.ptr())->entityId(); };
    Ptr<Slot> s1 = dir->xcvrSlot(Inventory::SlotId(1));
    Ptr<Slot> s2 = dir->xcvrSlot(Inventory::SlotId(2));
    EntityId const dirId = idOf(dir.ptr()), s1Id = idOf(s1.ptr()), s2Id = idOf(s2.ptr());

    // A lane the schema does not have.
    record(out, s1Id, Slot::kLaneToChannelMappingAttrId, [](Ptr<Out> const& o) {
      o->putU8(200);
      o->putU8(1);
      o->putU8(2);
    });
    // A slot numbered 0.
    record(
        out, dirId, SlotDir::kXcvrSlotAttrId,
        [](Ptr<Out> const& o) {
          o->putU32(0);
          o << Kiv::String8("osfp");
          o << EntityId(0x7fff0001);
        },
        Kiv::NboAttrLog::kChildRecordCode);
    // A port nobody announced.
    record(out, s1Id, Slot::kPortAttrId, [](Ptr<Out> const& o) {
      o->putU32(2);
      o << EntityId(0x7fff1001);
    });
    // A new slot under the id slot 2 holds.
    record(
        out, dirId, SlotDir::kXcvrSlotAttrId,
        [&](Ptr<Out> const& o) {
          o->putU32(77);
          o << Kiv::String8("osfp");
          o << s2Id;
        },
        Kiv::NboAttrLog::kChildRecordCode);
    // A transceiver for slot 3 under the id slot 2's transceiver holds.
    Ptr<Slot> s3 = dir->xcvrSlot(Inventory::SlotId(3));
    EntityId const x2Id = idOf(s2->xcvr().ptr());
    record(
        out, idOf(s3.ptr()), Slot::kXcvrAttrId,
        [&](Ptr<Out> const& o) {
          o->putU32(9);
          o << x2Id;
        },
        Kiv::NboAttrLog::kChildRecordCode);
    // A later string piece that continues no value.
    record(out, s1Id, Slot::kDerivedNameAttrId, [](Ptr<Out> const& o) {
      o->putU8(2);
      o->putU32(5);
      o->putU32(3);
      o->putBytes("abc", 3);
    });
    // The mirror goes on following.
    s1->derivedNameIs("after the attacks");
    s2->laneToChannelMappingIs(LaneId(3), ChannelDesc(5, 6));
    if (!pumpUntil([&] { return !ep->owes(); })) return 1;
    vantro::tools::writeFile(expected, vantro::tools::canonicalDump(*dir));
    if (mode == "broken") {
      // Bytes that are no frame, straight onto the socket.
      unsigned char junk[64];
      std::memset(junk, 0xff, sizeof junk);
      if (::send(ep->fd(), junk, sizeof junk, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof junk)) return 1;
      s1->derivedNameIs("never seen");
      pumpUntil([&] { return !ep->owes(); });
    }
    // Give the mirror time to read everything before the end of the stream.
    for (int i = 0; i < 20; ++i) ep->poll(10);
    return 0;
  } catch (Kiv::Exception const& e) {
    std::fprintf(stderr, "hostile_source: %s\n", e.what());
    return 1;
  }
}
