// Fuzz target: the byte readers of the attribute log.
//
// Input: a mode byte, a count byte n (taken modulo 64), n operation bytes,
// then the bytes of a peer's record (a Kiv::NboAttrLog::In).  The operations
// are run in order on that one input, each reading on from where the last
// stopped, as a decoder reads a payload field after field:
//   mode 0  the primitive readers (nextbool ... nextString, nextToken,
//           nextBytes);
//   mode 1  the decoding constructors of the value types (LaneId,
//           ChannelDesc, XcvrSlotCapabilities, SlotId, MboDevice as the
//           decoders convert it, SmbusDeviceId, PortAddr);
//   mode 2  the entity descriptors' newEntity for Slot, Xcvr and SlotDir.
//
// Properties: a short or malformed input is refused with a runtime
// exception and nothing else; a failed primitive read leaves the position
// where it was; a read that succeeds consumes exactly its encoding, and the
// writers encode what it returned to the very bytes it consumed (a bool
// byte other than 0 or 1 is refused).
#include <Hardware/Mdio/PortAddr.h>
#include <Hardware/SmbusDeviceId.h>
#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/ChannelDesc.h>
#include <Inventory/Xcvr/LaneId.h>
#include <Inventory/Xcvr/MboDevice.h>
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Inventory/Xcvr/XcvrSlotCapabilities.h>
#include <Kiv/ByteConnection.h>
#include <Kiv/KivType.h>
#include <Kiv/NboAttrLog.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "FuzzSupport.h"

namespace {

using Kiv::Ptr;
using Kiv::NboAttrLog::In;
using Kiv::NboAttrLog::Out;
using namespace Inventory::Xcvr;

// One operation's view of the input: where it started, and the writer that
// re-encodes what it read.
struct Step {
  Ptr<In> const& in;
  std::span<std::uint8_t const> bytes;  // the whole input of `in`
  std::size_t start;
  Ptr<Out> out = Kiv::make<Out>(std::size_t{64});  // small: one step writes a few bytes

  // The read consumed `size` bytes (when known) and they are exactly what
  // `out` now holds.
  void expectConsumedAsWritten(char const* what) const {
    std::size_t const used = in->position() - start;
    std::span<unsigned char const> const written = out->bytes();
    if (used != written.size() || std::memcmp(bytes.data() + start, written.data(), used) != 0) {
      fuzz::fail("%s at offset %zu consumed %zu bytes, but what it read writes %zu other bytes", what, start,
                 used, written.size());
    }
  }
};

// --- mode 0: primitives -------------------------------------------------

void primitive(Ptr<In> const& in, std::span<std::uint8_t const> bytes, std::uint8_t op) {
  Step s{in, bytes, in->position()};
  char const* what = "?";
  bool const done = fuzz::refusedOrDone([&] {
    switch (op % 10) {
      case 0: {
        what = "nextbool";
        bool const v = in->nextbool();
        if (bytes[s.start] > 1) fuzz::fail("nextbool accepted the byte %u", bytes[s.start]);
        if (v != (bytes[s.start] != 0)) fuzz::fail("nextbool of byte %u gave %d", bytes[s.start], v);
        s.out << static_cast<unsigned char>(bytes[s.start]);
        break;
      }
      case 1:
        what = "nextU8";
        s.out << static_cast<unsigned char>(in->nextU8());
        break;
      case 2:
        what = "nextU16";
        s.out->putU16(in->nextU16());
        break;
      case 3:
        what = "nextU32";
        s.out << static_cast<unsigned int>(in->nextU32());
        break;
      case 4:
        what = "nextint";
        s.out << static_cast<int>(in->nextint());
        break;
      case 5:
        what = "nextfloat";
        s.out << in->nextfloat();
        break;
      case 6:
        what = "nextString";
        s.out << in->nextString();
        break;
      case 7:
        what = "nextU64";
        s.out->putU64(in->nextU64());
        break;
      case 8:
        what = "nextToken";
        s.out << in->nextToken();
        break;
      default: {
        what = "nextBytes";
        std::size_t const n = op / 10;
        std::vector<unsigned char> got(n);
        in->nextBytes(got.data(), n);
        s.out->putBytes(got.data(), n);
        break;
      }
    }
  });
  if (!done) {
    if (in->position() != s.start) {
      fuzz::fail("a failed %s moved the position from %zu to %zu", what, s.start, in->position());
    }
    return;
  }
  s.expectConsumedAsWritten(what);
}

// --- mode 1: value decoders ---------------------------------------------

void valueDecoder(Ptr<In> const& in, std::span<std::uint8_t const> bytes, std::uint8_t op) {
  Step s{in, bytes, in->position()};
  char const* what = "?";
  bool const done = fuzz::refusedOrDone([&] {
    switch (op % 7) {
      case 0:
        what = "LaneId";
        s.out << LaneId(in.ptr(), Kiv::StreamBogon{});
        break;
      case 1:
        what = "ChannelDesc";
        s.out << ChannelDesc(in.ptr(), Kiv::StreamBogon{});
        break;
      case 2: {
        what = "XcvrSlotCapabilities";
        XcvrSlotCapabilities const v(in.ptr(), Kiv::StreamBogon{});
        bool const flags[3] = {v.cfpxSupported(), v.cfp2Supported(), v.hitfullOnSpeedChange()};
        for (std::size_t i = 0; i < 3; ++i) {
          if (flags[i] != (bytes[s.start + i] != 0)) fuzz::fail("XcvrSlotCapabilities flag %zu misread", i);
          s.out << static_cast<unsigned char>(bytes[s.start + i]);
        }
        break;
      }
      case 3:
        what = "SlotId";
        s.out << Inventory::SlotId(in->nextU32());
        break;
      case 4: {
        // The inbound decoder's conversion: a named model, or the number as
        // received, which every text writer must still handle.
        what = "MboDevice";
        std::uint32_t const n = in->nextU32();
        MboDevice v = static_cast<MboDevice>(n);
        {
          Kiv::Expect expected(Kiv::kRangeExceptionId);
          try {
            v = MboDeviceInstance(n);
          } catch (Kiv::RangeException const&) {
          }
        }
        s.out << v;
        (void)stringValue(v);
        (void)valueToStrep(v);
        break;
      }
      case 5:
        what = "SmbusDeviceId";
        s.out << Hardware::SmbusDeviceId(in.ptr(), Kiv::StreamBogon{});
        break;
      default:
        what = "PortAddr";
        s.out << Hardware::Mdio::PortAddr(in.ptr(), Kiv::StreamBogon{});
        break;
    }
  });
  if (done) s.expectConsumedAsWritten(what);
}

// --- mode 2: entity descriptors -----------------------------------------

void entityDecoder(Ptr<In> const& in, std::span<std::uint8_t const> bytes, std::uint8_t op) {
  Step s{in, bytes, in->position()};
  char const* what = "?";
  fuzz::refusedOrDone([&] {
    Kiv::PtrInterface::NotifieeConst::Kiv_BitSet const flags{};
    switch (op % 3) {
      case 0: {
        what = "Slot";
        Ptr<Kiv::Entity> e = Slot::_fwkType()->newEntity(in, flags, 0, nullptr);
        auto* slot = dynamic_cast<Slot*>(e.ptr());
        if (!slot) fuzz::fail("Slot's descriptor made no Slot");
        s.out << slot->slotId() << slot->slotType();
        break;
      }
      case 1: {
        what = "Xcvr";
        Ptr<Kiv::Entity> e = Xcvr::_fwkType()->newEntity(in, flags, 0, nullptr);
        auto* xcvr = dynamic_cast<Xcvr*>(e.ptr());
        if (!xcvr) fuzz::fail("Xcvr's descriptor made no Xcvr");
        s.out << xcvr->slotId();
        break;
      }
      default: {
        what = "SlotDir";
        Ptr<Kiv::Entity> e = SlotDir::_fwkType()->newEntity(in, flags, 0, nullptr);
        if (!dynamic_cast<SlotDir*>(e.ptr())) fuzz::fail("SlotDir's descriptor made no SlotDir");
        s.out << e->name().string();
        break;
      }
    }
    s.expectConsumedAsWritten(what);
  });
}

using Operation = void (*)(Ptr<In> const&, std::span<std::uint8_t const>, std::uint8_t);
constexpr Operation kModes[] = {primitive, valueDecoder, entityDecoder};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size < 2) return 0;
  Operation const operation = kModes[data[0] % 3];
  std::size_t const n = std::min<std::size_t>(data[1] % 64, size - 2);
  std::span<std::uint8_t const> const ops(data + 2, n);
  std::span<std::uint8_t const> const record(data + 2 + n, size - 2 - n);
  Ptr<In> const in = Kiv::make<In>(std::vector<unsigned char>(record.begin(), record.end()));
  for (std::uint8_t op : ops) operation(in, record, op);
  return 0;
}
