// The attribute-log codec of every value type the attribute lists name:
// one writer and one reader per type, used by the adapters' encoders
// (attrlog/*AttrLog.cpp) and decoders (attrlog/*Inbound.cpp) alike, so
// that a value's wire form is written down once.  Internal to the module.
//
// Grammar of one value (network byte order; the primitives are the
// runtime's writers and readers):
//
//   bool                     1 byte               o << b          nextbool()
//   unsigned char            u8                   o << c          nextU8()
//   unsigned int             u32                  o << n          nextU32()
//   float                    32-bit float         o << f          nextfloat()
//   Kiv::String8 (whole)     the runtime's string o << s          nextString()
//   MboDevice                i32 / u32            o << int(v)     MboDeviceInstance(nextU32())
//   LaneId                   u8                   its operator<<  LaneId(nextU8()), 0..11 enforced
//   ChannelDesc              u8 txId, u8 rxId     its operator<<  ChannelDesc(in, StreamBogon)
//   XcvrSlotCapabilities     3 bools              its operator<<  XcvrSlotCapabilities(in, StreamBogon)
//   Inventory::SlotId        u32                  the library's   SlotId(nextU32()), 1..1024 enforced
//   Hardware::SmbusDeviceId  u8                   the library's   SmbusDeviceId(nextU8())
//   Hardware::Mdio::PortAddr u8                   the library's   PortAddr(nextU8())
//
// Records (header, token 1, payload, token 3; attrlog/AdapterCore.h):
//   scalar           the value
//   string           one piece of the string per record (the runtime's
//                    piece writer and reader; not a codec: its pieces are
//                    joined by the decoder)
//   keyed entry      the key, then the value; a removal (negated id) the
//                    key only.  A port entry's value is the port's entity
//                    id on the log (u64), read back as an entity reference
//   child            the child's construction arguments, then its
//                    adapter's entity id (u64)
//
// A reader checks what the type's constructor checks (the range
// exception); a short input raises the reader's Kiv::StreamException.  An
// enumeration's reader answers the raw number and `convert` makes the
// value, so that the decoder can count a number it does not know and keep
// it (kUnknownKept).  A type without a codec is a compile error wherever an
// attribute of that type is encoded or decoded.
#pragma once

#include <Hardware/Mdio/PortAddr.h>
#include <Hardware/SmbusDeviceId.h>
#include <Inventory/Port.h>
#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/ChannelDesc.h>
#include <Inventory/Xcvr/LaneId.h>
#include <Inventory/Xcvr/MboDevice.h>
#include <Inventory/Xcvr/XcvrSlotCapabilities.h>
#include <Kiv/NboAttrLog.h>
#include <Kiv/String8.h>

#include <cstddef>
#include <cstdint>

namespace Inventory::Xcvr::internal {

using LogOut = Kiv::Ptr<Kiv::NboAttrLog::Out>;
using LogIn = Kiv::NboAttrLog::In;

// write(out, value), read(in); kSize is the payload size of a value (0
// when it varies).
template <class T>
struct LogCodec;

template <>
struct LogCodec<bool> {
  static constexpr std::size_t kSize = 1;
  static void write(LogOut const& o, bool v) { o << v; }
  static bool read(LogIn& in) { return in.nextbool(); }
};

template <>
struct LogCodec<unsigned char> {
  static constexpr std::size_t kSize = 1;
  static void write(LogOut const& o, unsigned char v) { o << v; }
  static unsigned char read(LogIn& in) { return in.nextU8(); }
};

template <>
struct LogCodec<unsigned int> {
  static constexpr std::size_t kSize = 4;
  static void write(LogOut const& o, unsigned int v) { o << v; }
  static unsigned int read(LogIn& in) { return in.nextU32(); }
};

template <>
struct LogCodec<float> {
  static constexpr std::size_t kSize = 4;
  static void write(LogOut const& o, float v) { o << v; }
  static float read(LogIn& in) { return in.nextfloat(); }
};

template <>
struct LogCodec<Kiv::String8> {
  static constexpr std::size_t kSize = 0;
  static void write(LogOut const& o, Kiv::String8 const& v) { o << v; }
  static Kiv::String8 read(LogIn& in) { return in.nextString(); }
};

// Written as a signed 32-bit number, read as an unsigned one: the four
// bytes are the same.  A number without an enumerator is kept as received.
template <>
struct LogCodec<MboDevice> {
  static constexpr std::size_t kSize = 4;
  static constexpr bool kUnknownKept = true;
  static void write(LogOut const& o, MboDevice v) { o << static_cast<int>(v); }
  static std::uint32_t read(LogIn& in) { return in.nextU32(); }
  static MboDevice convert(std::uint32_t n) { return MboDeviceInstance(n); }
};

template <>
struct LogCodec<LaneId> {
  static constexpr std::size_t kSize = 1;
  static void write(LogOut const& o, LaneId v) { o << v; }
  static LaneId read(LogIn& in) { return LaneId(in.nextU8()); }
};

template <>
struct LogCodec<ChannelDesc> {
  static constexpr std::size_t kSize = 2;
  static void write(LogOut const& o, ChannelDesc v) { o << v; }
  static ChannelDesc read(LogIn& in) { return ChannelDesc(&in, Kiv::StreamBogon{}); }
};

template <>
struct LogCodec<XcvrSlotCapabilities> {
  static constexpr std::size_t kSize = 3;
  static void write(LogOut const& o, XcvrSlotCapabilities v) { o << v; }
  static XcvrSlotCapabilities read(LogIn& in) { return XcvrSlotCapabilities(&in, Kiv::StreamBogon{}); }
};

template <>
struct LogCodec<Inventory::SlotId> {
  static constexpr std::size_t kSize = 4;
  static void write(LogOut const& o, Inventory::SlotId v) { Inventory::operator<<(o, v); }
  static Inventory::SlotId read(LogIn& in) { return Inventory::SlotId(in.nextU32()); }
};

template <>
struct LogCodec<Hardware::SmbusDeviceId> {
  static constexpr std::size_t kSize = 1;
  static void write(LogOut const& o, Hardware::SmbusDeviceId v) { Hardware::operator<<(o, v); }
  static Hardware::SmbusDeviceId read(LogIn& in) { return Hardware::SmbusDeviceId(in.nextU8()); }
};

template <>
struct LogCodec<Hardware::Mdio::PortAddr> {
  static constexpr std::size_t kSize = 1;
  static void write(LogOut const& o, Hardware::Mdio::PortAddr v) { Hardware::Mdio::operator<<(o, v); }
  static Hardware::Mdio::PortAddr read(LogIn& in) { return Hardware::Mdio::PortAddr(in.nextU8()); }
};

// A reference to a port: written as the port's entity id on the log (the
// encoder finds it, and parks the entry while the port has none), read
// back as the peer's entity of that id (null: no entity; another type
// raises Kiv::AttrLogEntityException).  kReference: decoding it sets the
// adapter's message-channel mode.
template <>
struct LogCodec<Kiv::Ptr<Inventory::Port>> {
  static constexpr std::size_t kSize = 8;
  static constexpr bool kReference = true;
  static void write(LogOut const& o, Kiv::EntityId portId) { o << portId; }
  static Kiv::Ptr<Inventory::Port> read(LogIn& in) { return in.nextEntity<Inventory::Port>(); }
};

}  // namespace Inventory::Xcvr::internal
