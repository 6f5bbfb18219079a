// The attribute log over TCP with TLS 1.3 and mutual authentication.
//
// TlsContext: what one side of every connection presents and accepts,
// loaded once from files: its certificate chain and private key, the CA
// that both sides' certificates must chain to, and (on a listener) the
// allow list of peer identities.  Only TLS 1.3 is spoken.  A peer's
// identity is a subject alternative name of its certificate (DNS or URI);
// a listener refuses, during the handshake, a peer whose certificate does
// not chain to the CA, is outside its validity period, or names no
// identity on the allow list.  A client checks the listener's certificate
// against the CA and against the name it connects to (or the name it is
// told to expect).
//
// Nothing secret is built in: every certificate, key and allow list comes
// from a file an option names.  A private key file that its group or
// other users may read (any of mode 077) is refused with a message, as is
// a key that does not match its certificate.
//
// TcpAddress: "HOST:PORT", "[V6]:PORT" or ":PORT" (the loopback); the
// listener binds the loopback unless an address is given.
//
// TlsEndpoint / TlsListener: a SocketEndpoint and a SocketListener whose
// bytes pass through TLS; the handshake runs inside the endpoint's hello,
// without blocking, so a SocketService serves them in the same loop and
// under the same failure rules as AF_UNIX connections.  A handshake that
// fails (no certificate, an unknown CA, an expired certificate, an
// identity not allowed, a peer that does not speak TLS) refuses that
// connection only.
//
// Errors: files and settings that cannot be used raise
// Kiv::InternalException naming the file and the reason.
#pragma once

#include <Kiv/AttrLogTransport.h>
#include <Kiv/String8.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Kiv::NboAttrLog {

struct TlsOptions {
  String8 certFile;  // PEM: this side's certificate (and its chain)
  String8 keyFile;   // PEM: its private key, mode 0600 or stricter
  String8 caFile;    // PEM: the CA the peer's certificate must chain to
  // Listener: the peer identities allowed (exact subject alternative
  // names); empty refuses every peer.  Client: unused.
  std::vector<String8> allow;
  // Client: the identity the listener's certificate must carry (empty: the
  // host connected to).  Listener: unused.
  String8 expectedPeer;
};

// Reads an allow list: one identity per line; blank lines and lines
// starting with '#' are skipped, surrounding blanks trimmed.
std::vector<String8> readAllowList(String8 const& path);

class TlsContext {
 public:
  enum class Role : unsigned char { server, client };
  // Loads and checks the files (see above).
  TlsContext(Role role, TlsOptions options);
  ~TlsContext();
  TlsContext(TlsContext const&) = delete;
  TlsContext& operator=(TlsContext const&) = delete;

  Role role() const noexcept { return role_; }
  TlsOptions const& options() const noexcept { return options_; }
  // Whether `identity` is on the allow list.
  bool allowed(std::string const& identity) const;
  // Handshakes refused because the peer's identity is not allowed.
  std::uint64_t identitiesRefused() const noexcept { return identitiesRefused_; }

  struct Impl;
  Impl& impl() const noexcept { return *impl_; }

 private:
  friend struct Impl;
  Role role_;
  TlsOptions options_;
  std::unique_ptr<Impl> impl_;
  mutable std::uint64_t identitiesRefused_ = 0;
};

struct TcpAddress {
  std::string host;  // numeric or a name; the loopback when given empty
  std::uint16_t port = 0;
  // Parses "HOST:PORT", "[V6]:PORT" or ":PORT"; a bad form raises
  // Kiv::RangeException.
  static TcpAddress parse(std::string const& text);
  std::string str() const;
};

class TlsEndpoint : public SocketEndpoint {
 public:
  // Connects to `address` and starts the handshake and hello (pending,
  // deadline `helloTimeoutMs` from now).  The TCP connection itself is
  // waited for, at most `helloTimeoutMs` (on the loopback it is made at
  // once).  Null when nobody listens there (connection refused); other
  // failures raise Kiv::InternalException.
  static Ptr<TlsEndpoint> connectStart(std::shared_ptr<TlsContext const> ctx, TcpAddress const& address,
                                       Name name, int helloTimeoutMs = kDefaultHelloTimeoutMs);
  // connectStart and finishHello within `timeoutMs`; nobody listening
  // raises as well.
  static Ptr<TlsEndpoint> connect(std::shared_ptr<TlsContext const> ctx, TcpAddress const& address, Name name,
                                  int timeoutMs);
  ~TlsEndpoint() override;

  // The peer's identity once the handshake is done: the subject
  // alternative name the allow list matched (listener), or the listener's
  // first one (client).
  std::string const& peerIdentity() const noexcept { return identity_; }
  bool handshakeDone() const noexcept { return handshakeDone_; }
  // Why the handshake failed, empty while it has not.
  std::string const& tlsError() const noexcept { return error_; }

 protected:
  ssize_t sendSome(void const* p, std::size_t n) override;
  ssize_t recvSome(void* p, std::size_t n) override;
  // What TLS said (tlsError()) when it failed the connection.
  String8 ioError(char const* op, int err) const override;

 private:
  friend class TlsListener;
  friend struct TlsContext::Impl;
  struct Ssl;
  TlsEndpoint(int fd, std::shared_ptr<TlsContext const> ctx, Name name, int helloTimeoutMs,
              std::string const& peerHost);
  // Advances the handshake; false while it waits for the socket (errno
  // EAGAIN) or when it failed (errno EPROTO, tlsError() set).
  bool handshake();
  ssize_t failed(int sslResult, bool reading);

  std::shared_ptr<TlsContext const> ctx_;
  std::unique_ptr<Ssl> ssl_;
  bool handshakeDone_ = false;
  bool failed_ = false;  // the handshake failed: every later call fails
  std::string identity_;
  std::string error_;
};

class TlsListener : public SocketListener {
 public:
  // Binds `address` (the loopback when its host is empty) and listens.
  TlsListener(std::shared_ptr<TlsContext const> ctx, TcpAddress const& address, ListenerOptions options = {});
  ~TlsListener() override;
  TlsListener(TlsListener const&) = delete;
  TlsListener& operator=(TlsListener const&) = delete;

  int fd() const noexcept override { return fd_; }
  Accepted acceptOne(Name name) override;
  String8 description() const override;
  // The port bound (the one asked for, or the one the system chose for 0).
  std::uint16_t port() const noexcept { return port_; }
  TlsContext const& context() const noexcept { return *ctx_; }

 private:
  std::shared_ptr<TlsContext const> ctx_;
  TcpAddress address_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace Kiv::NboAttrLog
