// What the inbound decoder tests share: the peer's records built frame by
// frame (Wire), and a receiving side (Receiver) whose entities carry
// adapters bound to chosen peer entity ids, so that each record reaches an
// adapter exactly as the demultiplexer delivers it.
#pragma once

#include <Kiv/AttrLogTransport.h>
#include <Kiv/Entity.h>
#include <Kiv/NboAttrLog.h>
#include <Kiv/NboAttrLogDemuxer.h>
#include <Kiv/Ptr.h>
#include <Kiv/StreamAdapter.h>
#include <Kiv/String8.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace inbound_test {

using Kiv::AttributeId;
using Kiv::EntityId;
using Kiv::Ptr;
using Kiv::NboAttrLog::Out;
using Flags = Kiv::PtrInterface::NotifieeConst::Kiv_BitSet;

// Peer entity ids (odd: assigned; far from what the receiver allocates).
inline constexpr EntityId kPeerId{0x1001};
inline constexpr EntityId kChildId{0x2001};
inline constexpr EntityId kOtherId{0x3001};

// Records as the peer writes them, with the runtime's writers.
class Wire {
 public:
  Wire() : out_(Kiv::make<Out>(std::size_t{1} << 20)) {}

  Ptr<Out> const& out() const noexcept { return out_; }

  // One record of `e`: header (sizeVaries, childCode), token 1, what
  // `payload(out)` writes, token 3.
  template <class F>
  Wire& rec(EntityId e, AttributeId a, F&& payload, std::uint32_t childCode = 0) {
    out_->nextHeaderIs({e, a, true, 0, childCode, false});
    out_ << Kiv::Connection::Out::kBeginPayload;
    payload(out_);
    out_ << Kiv::Connection::Out::kEndPayload;
    return *this;
  }
  Wire& empty(EntityId e, AttributeId a) {
    return rec(e, a, [](Ptr<Out> const&) {});
  }
  Wire& marker(EntityId e, AttributeId a, Kiv::StreamAdapter::AttrTransactionType t) {
    Kiv::NboAttrLog::writeTransactionMarker(out_, e, a, t, 0);
    return *this;
  }
  std::vector<unsigned char> take() { return out_->takeClosed(); }

 private:
  Ptr<Out> out_;
};

// String pieces, byte by byte: first (u8 1, u32 total, u32 n, bytes) and
// later (u8 2, u32 offset, u32 n, bytes).
inline void piece(Ptr<Out> const& out, std::uint8_t kind, std::uint32_t totalOrOffset,
                  std::string_view bytes) {
  out->putU8(kind);
  out->putU32(totalOrOffset);
  out->putU32(static_cast<std::uint32_t>(bytes.size()));
  out->putBytes(bytes.data(), bytes.size());
}
inline auto firstPiece(std::uint32_t total, std::string bytes) {
  return [total, bytes](Ptr<Out> const& out) { piece(out, 1, total, bytes); };
}
inline auto laterPiece(std::uint32_t offset, std::string bytes) {
  return [offset, bytes](Ptr<Out> const& out) { piece(out, 2, offset, bytes); };
}
inline auto whole(std::string bytes) { return firstPiece(static_cast<std::uint32_t>(bytes.size()), bytes); }

// The receiving side: an endpoint whose log's peer is named "peerA".
class Receiver {
 public:
  Receiver() : b_(Kiv::make<Kiv::NboAttrLog::Endpoint>(Kiv::Name("inboundB"), 1u)) {
    b_->out()->peerNameIs("peerA");
  }

  Kiv::NboAttrLog::Endpoint& b() const noexcept { return *b_; }
  Kiv::NboAttrLog::Demuxer& demux() const noexcept { return *b_->demuxer(); }
  Ptr<Out> const& out() const noexcept { return b_->out(); }

  // Attaches `entity`'s adapter on the receiving log and binds it to `id`,
  // as an orphan or child record would.
  template <class Adapter, class E>
  Ptr<Adapter> attach(Ptr<E> const& entity, EntityId id, Flags flags = Flags()) {
    Ptr<Kiv::Entity::KivNboAttrLogSa> sa = entity->kivNboAttrLogSaIs(flags, 1, b_->out(), nullptr);
    sa->doEntityIdIs(id, b_->demuxer(), true);
    return Kiv::ptr_cast<Adapter>(sa);
  }

  // Delivers every record of `wire` through the record loop.
  void deliver(Wire& wire) {
    std::vector<unsigned char> const bytes = wire.take();
    b_->receive(bytes.data(), bytes.size());
  }
  // Records the receiver wrote back since the last call.
  std::size_t sentBack() {
    std::size_t const n = out()->takeClosed().size();
    return n;
  }

 private:
  Ptr<Kiv::NboAttrLog::Endpoint> b_;
};

// The message of the runtime exception `f` raises ("" when none).
template <class F>
std::string messageOf(F&& f) {
  try {
    f();
  } catch (Kiv::Exception const& e) {
    return e.message().str();
  }
  return "";
}

}  // namespace inbound_test
