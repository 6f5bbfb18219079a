// Fuzz target: a peer that may only read, writing into the source.
//
// The source (a sample directory of four slots with transceivers, and its
// ports) is served with the check-peer-writable bit on a log that is
// read-only for the peer, as the replication tool serves its mirrors.
// Each input opens a fresh connection to it, lets the source announce
// everything (so that every slot and transceiver has its adapter and id on
// that log), and then feeds the source's record loop what the peer sends,
// step by step:
//   op % 5 == 0  raw bytes: u8 n, then n bytes as they are;
//   op % 5 == 1  a record: u8 entity (one of the source's ids on the log,
//                the orphan id, or an id nobody holds), u16 attribute,
//                u8 n, n bytes of payload, framed correctly;
//   op % 5 == 2  as 1 with the child-record code;
//   op % 5 == 3  a transaction marker: u8 entity, u16 attribute, u8 type,
//                u8 n;
//   op % 5 == 4  an orphan record: u8 type (one of the module's and the
//                inventory base's types, or none known), u8 entity id
//                (as for records), u8 n, n bytes of construction
//                arguments.
// An attribute u16 a names a = 0x4000 | id directly, or else one of the
// identifiers the decoders know; bit 15 negates it.
//
// Properties, after every step: every refusal is a runtime exception
// (FuzzSupport.h); the source keeps nothing the peer sent (no root, no
// inbound flow, no adapter more or less); and, every eighth step and after
// the last, the source's canonical dump is the one it had.
#include <Inventory/FruBase.h>
#include <Inventory/Port.h>
#include <Inventory/SlotId.h>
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
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "tools/Dump.h"
#include "tools/SampleInventory.h"

namespace {

using Kiv::Ptr;
using Kiv::NboAttrLog::Endpoint;
using Kiv::NboAttrLog::LoopbackPair;
using Kiv::NboAttrLog::Out;
using namespace Inventory::Xcvr;

constexpr char const* kTypes[] = {"Inventory::Xcvr::SlotDir", "Inventory::Xcvr::Slot",
                                  "Inventory::Xcvr::Xcvr",    "Inventory::Port",
                                  "Inventory::FruBase",       "No::Such::Type"};
constexpr unsigned kSampleSlots = 4;

// The source, made once and served afresh to every input.
struct Source {
  std::vector<Ptr<Inventory::Port>> ports;
  Ptr<SlotDir> dir;
  std::string dump;
};

Source const& source() {
  static Source const* const made = [] {
    auto* s = new Source;
    s->ports = vantro::tools::samplePorts(kSampleSlots);
    s->dir = slotDirFactory("readOnlySource");
    vantro::tools::populateSample(*s->dir, kSampleSlots, s->ports);
    s->dump = vantro::tools::canonicalDump(*s->dir);
    return s;
  }();
  return *made;
}

Kiv::AttributeId attribute(std::uint16_t a) {
  Kiv::AttributeId attr = (a & 0x4000)
                              ? static_cast<Kiv::AttributeId>(a & 0x3fff)
                              : fuzz::kKnownAttributes[(a & 0x3fff) % std::size(fuzz::kKnownAttributes)];
  return (a & 0x8000) ? -attr : attr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  Source const& src = source();
  LoopbackPair pair(Kiv::Name("roSource"), Kiv::Name("roPeer"));
  Endpoint& a = pair.a();
  Kiv::PtrInterface::NotifieeConst::Kiv_BitSet const checked(1u << Kiv::StreamAdapter::kCheckPeerWritableBit);
  for (auto const& p : src.ports) a.mount(p, checked);
  a.mount(src.dir, checked);
  a.out()->readOnlyIs(true);
  for (int round = 0; round < 100000 && a.out()->service() != 0; ++round) a.out()->takeClosed();
  a.out()->takeClosed();

  std::vector<Kiv::EntityId> ids;
  for (auto const& [id, sa] : a.demuxer()->reactors()) ids.push_back(id);
  std::sort(ids.begin(), ids.end(), [](Kiv::EntityId x, Kiv::EntityId y) { return x.value() < y.value(); });
  std::size_t const adapters = ids.size();
  ids.push_back(Kiv::NboAttrLog::kOrphanEntityId);
  ids.push_back(Kiv::EntityId(0x7001));

  fuzz::Input in(data, size);
  Ptr<Out> scratch = Kiv::make<Out>();
  unsigned steps = 0;
  while (!in.atEnd()) {
    std::uint8_t const op = in.u8();
    std::vector<unsigned char> bytes;
    switch (op % 5) {
      case 0:
        bytes = in.bytes(in.u8());
        break;
      case 1:
      case 2: {
        Kiv::EntityId const entity = ids[in.u8() % ids.size()];
        Kiv::AttributeId const attr = attribute(in.u16());
        std::uint32_t const code = op % 5 == 2 ? Kiv::NboAttrLog::kChildRecordCode : 0;
        scratch->nextHeaderIs({entity, attr, true, 0, code, false});
        scratch << Kiv::Connection::Out::kBeginPayload;
        std::vector<unsigned char> const payload = in.bytes(in.u8());
        scratch->putBytes(payload.data(), payload.size());
        scratch << Kiv::Connection::Out::kEndPayload;
        bytes = scratch->takeClosed();
        break;
      }
      case 3: {
        Kiv::EntityId const entity = ids[in.u8() % ids.size()];
        Kiv::AttributeId const attr = attribute(in.u16());
        std::uint8_t const type = in.u8();
        Kiv::NboAttrLog::writeTransactionMarker(scratch, entity, attr, type, in.u8());
        bytes = scratch->takeClosed();
        break;
      }
      default: {
        char const* type = kTypes[in.u8() % std::size(kTypes)];
        Kiv::EntityId const entity = ids[in.u8() % ids.size()];
        scratch->nextHeaderIs(
            {Kiv::NboAttrLog::kOrphanEntityId, Kiv::NboAttrLog::kOrphanAttrId, true, 0, 0, false});
        scratch << Kiv::Connection::Out::kBeginPayload;
        scratch->currentPayloadSectionIs(Kiv::NboAttrLog::kTypesSection);
        scratch << Kiv::TypeId::of(type);
        scratch->currentPayloadSectionIs(Kiv::NboAttrLog::kArgumentsSection);
        std::vector<unsigned char> const args = in.bytes(in.u8());
        scratch->putBytes(args.data(), args.size());
        scratch->currentPayloadSectionIs(Kiv::NboAttrLog::kIdentitySection);
        scratch << entity;
        scratch << Kiv::Connection::Out::kEndPayload;
        bytes = scratch->takeClosed();
        break;
      }
    }
    fuzz::refusedOrDone([&] { a.receive(bytes.data(), bytes.size()); });
    fuzz::drain(a);
    a.out()->takeClosed();
    // The dump is most of the cost of a step: taken every few steps and
    // after the last.
    if (++steps % 8 == 0 || in.atEnd()) {
      std::string const dump = vantro::tools::canonicalDump(*src.dir);
      if (dump != src.dump) {
        fuzz::fail("a peer that may only read changed the source:\n%s\n--- before ---\n%s", dump.c_str(),
                   src.dump.c_str());
      }
    }
    Kiv::NboAttrLog::Demuxer const& d = *a.demuxer();
    if (!d.orphans().empty()) fuzz::fail("the source made a root the peer announced");
    if (d.flowsIn() != 0) fuzz::fail("the source keeps an inbound flow for the peer");
    if (d.reactors().size() != adapters) {
      fuzz::fail("the source's adapters on the log went from %zu to %zu", adapters, d.reactors().size());
    }
  }
  return 0;
}
