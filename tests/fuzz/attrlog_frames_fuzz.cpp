// Fuzz target: a peer's bytes fed to a mirror holding a populated
// directory.
//
// An input is one of two kinds, told apart by its first byte.
//
// Frames (any first byte but kCaptureMagic).  Each input starts from the
// same state: a sample directory (six slots with ports, strings,
// collections and transceivers) and its ports mounted on side A's log and
// replicated to side B, where the mirror is built from A's records alone.
// The input is then read as a sequence of steps, each delivered to B's
// record loop:
//   op % 4 == 0  raw bytes: u8 n, then n bytes appended to B's input as
//                they are (frames split, broken or glued);
//   op % 4 == 1  a record: u8 entity (one of the mirror's ids, the orphan
//                id, or an id nobody holds), i16 attribute, u8 n, n bytes
//                of payload, framed correctly;
//   op % 4 == 2  as 1 with the child-record code;
//   op % 4 == 3  a transaction marker: u8 entity, i16 attribute, u8 type,
//                u8 n (both taken as they come, so bad ones occur too);
//   op >= 0xf0   a frame body of the input's own: u8 n, then n bytes (the
//                flags, the varint fields and the payload, well formed or
//                not) behind a correct length.
// Attribute bytes are mapped so that most land on identifiers the
// decoders know (and their negations).
//
// Splits of a capture (first byte kCaptureMagic).  A capture is the stream
// a source wrote while it announced a sample directory under buffer
// pressure, changed it live and resynchronised it (transactions, string
// pieces, removals).  A fresh peer receives it in the chunks the input
// chooses, each control byte c giving one chunk:
//   length  1 + (c & 0x1f), or 64 * (1 + (c & 0x1f)) when c & 0x80;
//   c & 0x60 == 0x40  one byte of the chunk is changed (u8 position,
//                     u8 mask follow);
//   c & 0x60 == 0x60  the chunk is lost;
//   otherwise         the chunk arrives as it is.
// What the control bytes leave over arrives in one piece.
//
// Properties, after every step or chunk: every refusal is a runtime
// exception (FuzzSupport.h) and B's record loop goes on afterwards (a
// broken input is reset, as a reconnect does); every directory on B is a
// consistent tree (TreeChecks.h).  A capture that arrived whole, however
// split, leaves a mirror equal to its source (the canonical dump).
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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "TreeChecks.h"
#include "tools/Dump.h"
#include "tools/SampleInventory.h"

namespace {

using Inventory::SlotId;
using Kiv::Ptr;
using Kiv::NboAttrLog::Endpoint;
using Kiv::NboAttrLog::LoopbackPair;
using Kiv::NboAttrLog::Out;
using namespace Inventory::Xcvr;

constexpr std::uint8_t kCaptureMagic = 0xc5;
constexpr unsigned kSampleSlots = 6;

// Every directory B holds is a consistent tree.
void checkTrees(Endpoint const& b) {
  for (auto const& e : b.demuxer()->orphans()) {
    auto const* dir = dynamic_cast<SlotDir const*>(e.ptr());
    if (!dir) continue;
    std::vector<std::string> const faults = tree_checks::treeFaults(*dir);
    if (!faults.empty()) fuzz::fail("a mirror directory is inconsistent: %s", faults.front().c_str());
  }
}

Ptr<SlotDir> mirrorOf(Endpoint const& b) {
  for (auto const& e : b.demuxer()->orphans()) {
    if (auto* d = dynamic_cast<SlotDir*>(e.ptr())) return Ptr<SlotDir>(d);
  }
  return nullptr;
}

// The capture and the source it came from, made once.  The source, its
// ports and its log stay alive for the process (the source keeps its
// adapters on that log).
struct Capture {
  std::vector<Ptr<Inventory::Port>> ports;
  Ptr<SlotDir> source;
  std::unique_ptr<LoopbackPair> pair;
  std::vector<unsigned char> bytes;
  std::string dump;
};

Capture const& capture() {
  static Capture const* const made = [] {
    auto* c = new Capture;
    c->ports = vantro::tools::samplePorts(kSampleSlots);
    c->source = slotDirFactory("xcvrSlots");
    SlotDir& dir = *c->source;
    vantro::tools::populateSample(dir, kSampleSlots, c->ports);
    dir.xcvrSlot(SlotId(1))->xcvr()->idEepromContentsIs(Kiv::String8(std::string(3000, 'e')));
    c->pair = std::make_unique<LoopbackPair>(Kiv::Name("captureA"), Kiv::Name("captureB"));
    LoopbackPair* pair = c->pair.get();
    Ptr<Out> const& out = pair->a().out();
    pair->capacityIs(1500);  // records owed and pieces interleaved
    auto take = [&] {
      for (int i = 0; i < 100000; ++i) {
        std::size_t const written = out->service();
        std::vector<unsigned char> const bytes = out->takeClosed();
        c->bytes.insert(c->bytes.end(), bytes.begin(), bytes.end());
        if (written == 0 && bytes.empty()) return;
      }
      fuzz::fail("the capture's source did not finish writing");
    };
    for (auto const& p : c->ports) pair->a().mount(p);
    pair->a().mount(c->source);
    take();
    // Live changes of every kind.
    Ptr<Slot> s2 = dir.xcvrSlot(SlotId(2));
    s2->derivedNameIs(Kiv::String8(std::string(2500, 'n')));
    s2->laneToChannelMappingDel(LaneId(1));
    s2->xcvrDel();
    dir.xcvrSlotDel(SlotId(4));
    dir.xcvrSlotIs(SlotId(9), "sfp")->xcvrIs(SlotId(9))->serialNumIs("SN-9");
    dir.xumIs(7);
    take();
    // A resynchronisation: everything again, collections inside transactions.
    dir.xcvrSlotDel(SlotId(3));
    dir.xcvrSlot(SlotId(5))->scaledXcvrRxTraceLengthDel(0);
    Ptr<Kiv::Entity::KivNboAttrLogSa> sa = dir.kivNboAttrLogSa(out);
    if (!sa) fuzz::fail("the capture's directory has no adapter");
    sa->doRemountSelf(out);
    take();
    c->dump = vantro::tools::canonicalDump(dir);
    return c;
  }();
  return *made;
}

// Clears the nondestructing state of every entity in B's trees before B
// goes, for records that set it in raw bytes (the frames steps) where no
// alignment can be known in advance.
void releaseNondestructing(Endpoint const& b) {
  for (auto const& e : b.demuxer()->orphans()) {
    e->isNondestructingIs(false);
    auto* dir = dynamic_cast<SlotDir*>(e.ptr());
    if (!dir) continue;
    std::vector<Ptr<Slot>> slots;
    for (auto it = dir->xcvrSlotIteratorConst(); !it.atEnd(); ++it)
      slots.push_back(dir->xcvrSlot(it->slotId()));
    for (Ptr<Slot> const& slot : slots) {
      slot->isNondestructingIs(false);
      if (Ptr<Xcvr> x = slot->xcvr()) x->isNondestructingIs(false);
    }
  }
}

// A damaged stream may make a record that sets an entity nondestructing,
// which by design outlives its last reference (the leak checker would
// report it).  Every place where such a record could be read, at any
// alignment the receiver may take after a reset and whatever entity the
// frame before named, has its value cleared.
void defuseNondestructing(std::vector<unsigned char>& stream) {
  for (std::size_t at = 0; at < stream.size(); ++at) {
    Kiv::NboAttrLog::FrameInfo info;
    Kiv::NboAttrLog::FrameContext context;
    context.hasLast = true;
    bool whole = false;
    try {
      whole = Kiv::NboAttrLog::parseFrame(std::span<unsigned char const>(stream).subspan(at), info, context);
    } catch (Kiv::StreamException const&) {
      continue;
    }
    Kiv::AttributeId const attr = info.header.attrId;
    if (!whole ||
        (attr != Kiv::Entity::kIsNondestructingAttrId && attr != -Kiv::Entity::kIsNondestructingAttrId))
      continue;
    for (std::size_t i = 0; i < info.payloadSize; ++i) stream[at + info.payloadOffset + i] = 0;
  }
}

void splitsOfCapture(fuzz::Input& in) {
  Capture const& c = capture();
  // The chunks as they arrive (a lost one never does).
  std::vector<std::vector<unsigned char>> chunks;
  bool whole = true;
  for (std::size_t at = 0; at < c.bytes.size();) {
    std::size_t n = c.bytes.size() - at;
    std::uint8_t mode = 0;
    if (!in.atEnd()) {
      std::uint8_t const ctl = in.u8();
      std::size_t const len = (ctl & 0x80) ? 64 * (1 + (ctl & 0x1f)) : 1 + (ctl & 0x1f);
      n = std::min(n, len);
      mode = ctl & 0x60;
    }
    std::vector<unsigned char> chunk(c.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                     c.bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    if (mode == 0x40) {
      std::size_t const pos = in.u8() % chunk.size();
      std::uint8_t const mask = in.u8();
      if (mask != 0) whole = false;
      chunk[pos] ^= mask;
    } else if (mode == 0x60) {
      whole = false;
      continue;
    }
    chunks.push_back(std::move(chunk));
  }
  if (!whole) {
    std::vector<unsigned char> stream;
    for (auto const& ch : chunks) stream.insert(stream.end(), ch.begin(), ch.end());
    defuseNondestructing(stream);
    std::size_t at = 0;
    for (auto& ch : chunks) {
      std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), ch.size(), ch.begin());
      at += ch.size();
    }
  }

  LoopbackPair pair(Kiv::Name("fuzzA"), Kiv::Name("fuzzB"));
  Endpoint& b = pair.b();
  for (auto const& chunk : chunks) {
    if (whole) {
      // Undamaged bytes are never refused, however they are split.
      fuzz::Guard guard;
      try {
        b.receive(chunk.data(), chunk.size());
      } catch (Kiv::Exception const& e) {
        fuzz::fail("an undamaged capture was refused: %s", e.what());
      }
    } else {
      fuzz::refusedOrDone([&] { b.receive(chunk.data(), chunk.size()); });
      fuzz::drain(b);
    }
    checkTrees(b);
    b.out()->takeClosed();
  }
  if (!whole) return;
  Ptr<SlotDir> const mirror = mirrorOf(b);
  if (!mirror) fuzz::fail("a whole capture made no mirror");
  std::string const dump = vantro::tools::canonicalDump(*mirror);
  if (dump != c.dump) {
    fuzz::fail("a whole capture made a mirror unlike its source:\n%s\n--- source ---\n%s", dump.c_str(),
               c.dump.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  fuzz::Input in(data, size);
  if (size > 0 && data[0] == kCaptureMagic) {
    in.u8();
    splitsOfCapture(in);
    return 0;
  }
  LoopbackPair pair(Kiv::Name("fuzzA"), Kiv::Name("fuzzB"));
  std::vector<Ptr<Inventory::Port>> const ports = vantro::tools::samplePorts(kSampleSlots);
  Ptr<SlotDir> source = slotDirFactory(Kiv::Name("fuzzSlots"));
  vantro::tools::populateSample(*source, kSampleSlots, ports);
  for (auto const& p : ports) pair.a().mount(p);
  pair.a().mount(source);
  pair.pump();
  Endpoint& b = pair.b();
  if (!mirrorOf(b)) fuzz::fail("the mirror was not created");

  std::vector<Kiv::EntityId> ids;
  for (auto const& [id, sa] : b.demuxer()->reactors()) ids.push_back(id);
  ids.push_back(Kiv::NboAttrLog::kOrphanEntityId);
  ids.push_back(Kiv::EntityId(0x7001));

  Ptr<Out> scratch = Kiv::make<Out>();
  while (!in.atEnd()) {
    std::uint8_t const op = in.u8();
    std::vector<unsigned char> bytes;
    if (op >= 0xf0) {
      std::vector<unsigned char> const body = in.bytes(in.u8());
      scratch->putVarint(body.size());
      scratch->putBytes(body.data(), body.size());
      bytes = scratch->take();
      // A body that sets the nondestructing state is defused as a damaged
      // capture is.
      defuseNondestructing(bytes);
    } else if (op % 4 == 0) {
      bytes = in.bytes(in.u8());
    } else {
      Kiv::EntityId const entity = ids[in.u8() % ids.size()];
      std::uint16_t const a = in.u16();
      Kiv::AttributeId attr = (a & 0x4000)
                                  ? static_cast<Kiv::AttributeId>(a & 0x3fff)
                                  : fuzz::kKnownAttributes[(a & 0x3fff) % std::size(fuzz::kKnownAttributes)];
      if (a & 0x8000) attr = -attr;
      if (op % 4 == 3) {
        std::uint8_t const type = in.u8();
        Kiv::NboAttrLog::writeTransactionMarker(scratch, entity, attr, type, in.u8());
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
        scratch << Kiv::Connection::Out::kEndPayload;
      }
      bytes = scratch->takeClosed();
    }
    fuzz::refusedOrDone([&] { b.receive(bytes.data(), bytes.size()); });
    fuzz::drain(b);
    checkTrees(b);
    b.out()->takeClosed();
  }
  releaseNondestructing(b);
  return 0;
}
