// Fuzz target: a peer's frames fed to a mounted mirror.
//
// Each input starts from the same state: a directory on side A with two
// slots (one holding a transceiver with strings, deviations and entries)
// mounted on A's log and replicated to side B, where the mirror is built
// from A's records alone.  The input is then read as a sequence of steps,
// each delivered to B's record loop:
//   op % 4 == 0  raw bytes: u8 n, then n bytes appended to B's input as
//                they are (frames split, broken or glued);
//   op % 4 == 1  a record: u8 entity (one of the mirror's ids, the orphan
//                id, or an id nobody holds), i16 attribute, u8 n, n bytes
//                of payload, framed correctly;
//   op % 4 == 2  as 1 with the child-record code;
//   op % 4 == 3  a transaction marker: u8 entity, i16 attribute, u8 type,
//                u8 n (both taken as they come, so bad ones occur too).
// Attribute bytes are mapped so that most land on identifiers the
// decoders know (and their negations).
//
// Properties: every refusal is a runtime exception (FuzzSupport.h) and B's
// record loop goes on afterwards (a broken input is reset, as a reconnect
// does); the mirror stays a consistent tree: every slot filed in the
// directory has the directory as parent, under its own slot identifier,
// and every transceiver has its slot as parent.
#include <Inventory/FruBase.h>
#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/ChannelDesc.h>
#include <Inventory/Xcvr/LaneId.h>
#include <Inventory/Xcvr/MboDevice.h>
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/AttrLogTransport.h>
#include <Kiv/NboAttrLog.h>
#include <Kiv/NboAttrLogDemuxer.h>
#include <Kiv/StreamAdapter.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"

namespace {

using Inventory::SlotId;
using Kiv::Ptr;
using Kiv::NboAttrLog::Endpoint;
using Kiv::NboAttrLog::LoopbackPair;
using Kiv::NboAttrLog::Out;
using namespace Inventory::Xcvr;

// The identifiers the decoders know, so that mapped attribute bytes reach
// their rows (negated by the input's sign bit).
constexpr Kiv::AttributeId kKnown[] = {6,   135, 144, 258, 259, 260, 261, 262, 263, 264, 265, 266, 267,
                                       268, 269, 386, 387, 388, 389, 390, 391, 392, 514, 515, 516};

class Input {
 public:
  Input(std::uint8_t const* data, std::size_t size) : p_(data), end_(data + size) {}
  bool atEnd() const noexcept { return p_ >= end_; }
  std::uint8_t u8() { return atEnd() ? 0 : *p_++; }
  std::uint16_t u16() { return static_cast<std::uint16_t>((u8() << 8) | u8()); }
  std::vector<unsigned char> bytes(std::size_t n) {
    std::vector<unsigned char> v;
    while (n-- > 0 && !atEnd()) v.push_back(*p_++);
    return v;
  }

 private:
  std::uint8_t const* p_;
  std::uint8_t const* end_;
};

Ptr<SlotDir> populated() {
  Ptr<SlotDir> dir = slotDirFactory(Kiv::Name("fuzzSlots"));
  Ptr<Slot> s5 = dir->xcvrSlotIs(SlotId(5), "cfp2");
  s5->derivedNameIs("slot five");
  s5->mboDeviceIs(MboDevice::finisar300m);
  s5->smbusDeviceIdIs(1, Hardware::SmbusDeviceId(0x50));
  s5->laneToChannelMappingIs(LaneId(2), ChannelDesc(3, 4));
  s5->scaledXcvrRxTraceLengthIs(1, 1.5f);
  Ptr<Xcvr> x = s5->xcvrIs(SlotId(5));
  x->descriptionIs("transceiver");
  x->idEepromContentsIs("contents");
  x->deviationIs("d1", true);
  dir->xcvrSlotIs(SlotId(7), "qsfp");
  dir->xumIs(3);
  return dir;
}

// Every slot filed under its own identifier with the directory as parent;
// every transceiver with its slot as parent.
void checkTree(SlotDir const& dir) {
  for (auto it = dir.xcvrSlotIteratorConst(); !it.atEnd(); ++it) {
    Slot const* slot = it.ptr();
    if (slot->parent() != &dir)
      fuzz::fail("slot %u is filed without the directory as parent", slot->slotId().value());
    if (dir.xcvrSlot(slot->slotId()).ptr() != slot)
      fuzz::fail("slot %u is filed under another identifier", slot->slotId().value());
    if (Ptr<Xcvr> x = slot->xcvr(); x && x->parent() != slot)
      fuzz::fail("a transceiver lost its slot as parent");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  LoopbackPair pair(Kiv::Name("fuzzA"), Kiv::Name("fuzzB"));
  Ptr<SlotDir> source = populated();
  pair.a().mount(source);
  pair.pump();
  Endpoint& b = pair.b();
  if (b.demuxer()->orphans().empty()) fuzz::fail("the mirror was not created");
  Ptr<SlotDir> mirror = Kiv::ptr_cast<SlotDir>(b.demuxer()->orphans().front());
  if (!mirror) fuzz::fail("the mirror is not a directory");

  std::vector<Kiv::EntityId> ids;
  for (auto const& [id, sa] : b.demuxer()->reactors()) ids.push_back(id);
  ids.push_back(Kiv::NboAttrLog::kOrphanEntityId);
  ids.push_back(Kiv::EntityId(0x7001));

  Input in(data, size);
  Ptr<Out> scratch = Kiv::make<Out>();
  while (!in.atEnd()) {
    std::uint8_t const op = in.u8();
    std::vector<unsigned char> bytes;
    if (op % 4 == 0) {
      bytes = in.bytes(in.u8());
    } else {
      Kiv::EntityId const entity = ids[in.u8() % ids.size()];
      std::uint16_t const a = in.u16();
      Kiv::AttributeId attr =
          (a & 0x4000) ? static_cast<Kiv::AttributeId>(a & 0x3fff) : kKnown[(a & 0x3fff) % std::size(kKnown)];
      if (a & 0x8000) attr = -attr;
      if (op % 4 == 3) {
        scratch->nextHeaderIs({entity, attr, false, 5, Kiv::NboAttrLog::kTransactionMarkerCode, false});
        scratch << Kiv::Connection::Out::kBeginPayload;
        scratch << in.u8() << static_cast<unsigned int>(in.u8());
      } else {
        std::uint32_t const code = op % 4 == 2 ? Kiv::NboAttrLog::kChildRecordCode : 0;
        scratch->nextHeaderIs({entity, attr, true, 0, code, false});
        scratch << Kiv::Connection::Out::kBeginPayload;
        std::vector<unsigned char> payload = in.bytes(in.u8());
        // A nondestructing entity outlives its last reference by design,
        // which the leak checker would report: the peer here only ever
        // clears that state.
        if ((attr == Kiv::Entity::kIsNondestructingAttrId || attr == -Kiv::Entity::kIsNondestructingAttrId) &&
            !payload.empty()) {
          payload[0] = 0;
        }
        scratch->putBytes(payload.data(), payload.size());
      }
      scratch << Kiv::Connection::Out::kEndPayload;
      bytes = scratch->takeClosed();
    }
    fuzz::refusedOrDone([&] { b.receive(bytes.data(), bytes.size()); });
    // The loop goes on with what is left after a refused record; a broken
    // input is dropped, as a reconnect does.
    for (;;) {
      if (b.demuxer()->broken()) b.demuxer()->reset();
      if (fuzz::refusedOrDone([&] { b.demuxer()->process(); })) break;
    }
    checkTree(*mirror);
    b.out()->takeClosed();
  }
  return 0;
}
