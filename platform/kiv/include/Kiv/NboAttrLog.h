// The network-byte-order attribute log: primitive writers.
//
// Kiv::NboAttrLog::Out is the outbound log, Kiv::NboAttrLog::In the inbound
// one.  The writers below append straight into the log's current buffer and
// return nothing; readers are those of Kiv::ByteConnection::In.  Record
// headers, flows and demultiplexing build on this level.
#pragma once

#include <Kiv/ByteConnection.h>
#include <Kiv/Types.h>

namespace Kiv {

namespace NboAttrLog {

class Out : public Connection::Out {
 public:
  static constexpr std::size_t kDefaultMaxMessageSize = 32768;

  using Connection::Out::Out;
  ~Out() override;

  std::size_t maxMessageSize() const noexcept { return maxMessageSize_; }
  void maxMessageSizeIs(std::size_t n) noexcept { maxMessageSize_ = n; }

 private:
  std::size_t maxMessageSize_ = kDefaultMaxMessageSize;
};

class In : public ByteConnection::In {
 public:
  using ByteConnection::In::In;
  ~In() override;
};

}  // namespace NboAttrLog

// Primitive writers.  Each appends to the log's current buffer and returns
// the log, so that writes chain.
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, bool v);
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, unsigned char v);
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, int v);
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, unsigned int v);
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, float v);
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, EntityId v);
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, String8 const& v);
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, Connection::Out::TransactToken t);

// Writes one chunk of the string from `it` (at most out->chunkAllowance()
// characters, as a length-prefixed string) and advances `it` past it.
Ptr<Connection::Out> const& operator<<(Ptr<Connection::Out> const& out, String8::IteratorConst& it);
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, String8::IteratorConst& it);

}  // namespace Kiv
