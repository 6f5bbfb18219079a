// The TCP transport with TLS 1.3 (OpenSSL), beside the AF_UNIX one.
#include <Kiv/AttrLogTls.h>
#include <Kiv/Exception.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace Kiv::NboAttrLog {

namespace {

[[noreturn]] void tlsFail(std::string const& what) { throwInternalException(String8("TLS: " + what)); }

// Reads errno, so it must still be that of the failed call; callers that clean up first put it
// back before calling.
[[noreturn]] void sysFail(std::string const& what) { tlsFail(what + ": " + std::strerror(errno)); }

// The OpenSSL error queue as one line (emptied).
std::string sslErrors() {
  std::string s;
  char buf[256];
  // Each call takes the oldest entry off the queue, so the text lists the errors in the order they
  // arose and leaves the queue empty for the next operation.
  while (unsigned long e = ERR_get_error()) {
    ERR_error_string_n(e, buf, sizeof buf);
    if (!s.empty()) s += "; ";
    s += buf;
  }
  return s.empty() ? std::string("no detail") : s;
}

// A key file must be private to its owner: anyone else who reads it can
// pose as this side.
void checkKeyFile(String8 const& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) < 0) sysFail("key file " + path.str());
  if (!S_ISREG(st.st_mode)) tlsFail("key file " + path.str() + " is not a regular file");
  // The mask covers all group and other bits. Mode 0640 leaves 040 and is refused; 0600 leaves 0
  // and passes.
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    tlsFail("key file " + path.str() + " may be read by others (mode " + mode +
            "); it must be private to its owner (chmod 600)");
  }
}

void requireFile(String8 const& path, char const* what) {
  if (path.empty()) tlsFail(std::string("no ") + what + " file given");
}

// The DNS and URI subject alternative names of `cert`; names with an
// embedded NUL are skipped (they cannot be compared honestly).
std::vector<std::string> altNames(X509* cert) {
  // Only these names count as identities; the certificate's subject is not consulted. A
  // certificate without the extension gives an empty list.
  std::vector<std::string> out;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (!names) return out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    GENERAL_NAME const* g = sk_GENERAL_NAME_value(names, i);
    ASN1_IA5STRING const* s = nullptr;
    if (g->type == GEN_DNS) s = g->d.dNSName;
    if (g->type == GEN_URI) s = g->d.uniformResourceIdentifier;
    if (!s) continue;
    auto const* p = reinterpret_cast<char const*>(ASN1_STRING_get0_data(s));
    // Built from pointer and length, so an embedded NUL stays in the string and the test below can
    // find it.
    std::string name(p, static_cast<std::size_t>(ASN1_STRING_length(s)));
    if (name.find('\0') == std::string::npos) out.push_back(std::move(name));
  }
  // The decoded list is a copy owned by this function; the strings taken from it were copied
  // before it is freed.
  GENERAL_NAMES_free(names);
  return out;
}

std::string joined(std::vector<std::string> const& v) {
  std::string s;
  for (auto const& n : v) s += (s.empty() ? "" : ", ") + n;
  return s.empty() ? std::string("none") : s;
}

// The socket BIO of the library writes with write(2), which raises SIGPIPE
// on a peer that has gone; this one sends with MSG_NOSIGNAL, so a vanished
// peer is an EPIPE on its own connection and never a signal to the process.
int bioWrite(BIO* b, char const* p, int n) {
  BIO_clear_retry_flags(b);
  ssize_t const r =
      ::send(static_cast<int>(BIO_get_fd(b, nullptr)), p, static_cast<std::size_t>(n), MSG_NOSIGNAL);
  // The retry flag makes SSL_get_error answer SSL_ERROR_WANT_WRITE, which failed() turns into
  // EAGAIN. Without it a full send buffer would look like a broken connection.
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
  return static_cast<int>(r);
}

int bioRead(BIO* b, char* p, int n) {
  BIO_clear_retry_flags(b);
  ssize_t const r = ::recv(static_cast<int>(BIO_get_fd(b, nullptr)), p, static_cast<std::size_t>(n), 0);
  // A result of 0 sets no retry flag, so the end of the stream is not taken for a socket that has
  // nothing to read yet.
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
  return static_cast<int>(r);
}

// Answers just the requests handled below. The descriptor is kept in the BIO's data pointer
// itself, so nothing is allocated and nothing has to be freed with the BIO.
long bioCtrl(BIO* b, int cmd, long num, void* ptr) {
  switch (cmd) {
    case BIO_C_SET_FD:
      BIO_set_data(b, reinterpret_cast<void*>(static_cast<std::intptr_t>(*static_cast<int*>(ptr))));
      // OpenSSL refuses reads and writes on a BIO that is not marked as initialised.
      BIO_set_init(b, 1);
      return 1;
    case BIO_C_GET_FD:
      if (ptr) *static_cast<int*>(ptr) = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(b)));
      return static_cast<long>(reinterpret_cast<std::intptr_t>(BIO_get_data(b)));
    // Nothing is buffered here, but the handshake flushes its BIO and takes any answer that is not
    // positive as a failure.
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      (void)num;
      return 0;
  }
}

// A BIO over a socket it does not own (the endpoint closes it).
BIO* socketBio(int fd) {
  // One method table is made on first use and shared by every connection. If making it raises, the
  // static stays uninitialised and the next call tries again.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                 "attribute log socket");
    if (!m || !BIO_meth_set_write(m, bioWrite) || !BIO_meth_set_read(m, bioRead) ||
        !BIO_meth_set_ctrl(m, bioCtrl))
      tlsFail("socket BIO: " + sslErrors());
    return m;
  }();
  BIO* b = BIO_new(method);
  if (!b) tlsFail("socket BIO: " + sslErrors());
  BIO_set_fd(b, fd, BIO_NOCLOSE);
  return b;
}

// "HOST:PORT" of the peer of `fd` (empty when it cannot be told).
std::string peerAddress(int fd) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  char host[INET6_ADDRSTRLEN] = "";
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) < 0) return {};
  TcpAddress a;
  if (sa.ss_family == AF_INET) {
    auto const* in = reinterpret_cast<sockaddr_in const*>(&sa);
    ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    a.port = ntohs(in->sin_port);
  } else if (sa.ss_family == AF_INET6) {
    auto const* in6 = reinterpret_cast<sockaddr_in6 const*>(&sa);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    a.port = ntohs(in6->sin6_port);
  } else {
    return {};
  }
  a.host = host;
  return a.str();
}

int endpointIndex() {
  // The slot is reserved once per process. The endpoint constructor stores itself under it and
  // Impl::verify looks it up there, so both must use this same index.
  static int const index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

void tcpNoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

addrinfo* resolve(TcpAddress const& a, bool passive) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  addrinfo* res = nullptr;
  std::string const port = std::to_string(a.port);
  std::string const host = a.host.empty() ? std::string("127.0.0.1") : a.host;
  int const rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) tlsFail("address " + a.str() + ": " + ::gai_strerror(rc));
  return res;
}

}  // namespace

// --- files and the allow list --------------------------------------------------------

std::vector<String8> readAllowList(String8 const& path) {
  std::ifstream in(path.c_str());
  if (!in) tlsFail("allow list " + path.str() + ": " + std::strerror(errno));
  std::vector<String8> out;
  std::string line;
  while (std::getline(in, line)) {
    // The carriage return counts as blank, so lists with CRLF line ends work. A # starts a comment
    // only as the first character that is not blank; later in a line it is part of the entry.
    auto const b = line.find_first_not_of(" \t\r");
    if (b == std::string::npos || line[b] == '#') continue;
    auto const e = line.find_last_not_of(" \t\r");
    // For two spaces, node-a, a space and a carriage return, b is 2 and e is 7, so the 6
    // characters of node-a are kept.
    out.emplace_back(line.substr(b, e - b + 1));
  }
  // The loop ends alike on end of file and on a read error. Without this test an error would pass
  // for a shorter list.
  if (in.bad()) tlsFail("allow list " + path.str() + ": read failed");
  return out;
}

// --- the context -------------------------------------------------------------------------

struct TlsContext::Impl {
  SSL_CTX* ctx = nullptr;
  ~Impl() { SSL_CTX_free(ctx); }

  // Runs for each certificate of the peer's chain; the leaf's identity
  // must be on the allow list.
  static int verify(int ok, X509_STORE_CTX* store) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* ep = ssl ? static_cast<TlsEndpoint*>(SSL_get_ex_data(ssl, endpointIndex())) : nullptr;
    // A certificate that OpenSSL already rejected stays rejected: the allow list can only narrow
    // the result. Depth 0 is the leaf, and issuers above it are not compared with the list.
    if (!ok || !ep || X509_STORE_CTX_get_error_depth(store) != 0) return ok;
    return ep->ctx_->impl().allowLeaf(*ep, X509_STORE_CTX_get_current_cert(store), store);
  }
  int allowLeaf(TlsEndpoint& ep, X509* cert, X509_STORE_CTX* store) const;
  TlsContext const* owner = nullptr;
};

// The first of the certificate's names that is on the list becomes the endpoint's identity, and
// the others are not looked at. Returning 0 ends the handshake.
int TlsContext::Impl::allowLeaf(TlsEndpoint& ep, X509* cert, X509_STORE_CTX* store) const {
  std::vector<std::string> const names = altNames(cert);
  for (auto const& n : names) {
    if (owner->allowed(n)) {
      ep.identity_ = n;
      return 1;
    }
  }
  ++owner->identitiesRefused_;
  // Set before the handshake fails, so failed() finds a message already there and keeps it instead
  // of OpenSSL's general one.
  ep.error_ = "the peer's identity (" + joined(names) + ") is not on the allow list";
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

// Loads and checks everything up front, so a bad file is reported here and not at the first
// connection. Any failure raises.
TlsContext::TlsContext(Role role, TlsOptions options)
    : role_(role), options_(std::move(options)), impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  requireFile(options_.certFile, "certificate");
  requireFile(options_.keyFile, "key");
  requireFile(options_.caFile, "CA");
  checkKeyFile(options_.keyFile);
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(role == Role::server ? TLS_server_method() : TLS_client_method());
  if (!ctx) tlsFail("context: " + sslErrors());
  // Handed to impl_ at once: when a later step raises, the member's destructor frees the context.
  impl_->ctx = ctx;
  if (!SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION)) tlsFail("TLS 1.3: " + sslErrors());
  if (SSL_CTX_use_certificate_chain_file(ctx, options_.certFile.c_str()) != 1)
    tlsFail("certificate file " + options_.certFile.str() + ": " + sslErrors());
  // The certificate must be loaded before the key, because the key is compared with the
  // certificate already in the context.
  if (SSL_CTX_use_PrivateKey_file(ctx, options_.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    // Only peeks at the queue, so that sslErrors can still report the full detail when the cause
    // is something other than a mismatch.
    if (ERR_GET_REASON(ERR_peek_last_error()) != X509_R_KEY_VALUES_MISMATCH)
      tlsFail("key file " + options_.keyFile.str() + ": " + sslErrors());
    ERR_clear_error();
    tlsFail("key file " + options_.keyFile.str() + " does not match certificate " + options_.certFile.str());
  }
  if (SSL_CTX_load_verify_locations(ctx, options_.caFile.c_str(), nullptr) != 1)
    tlsFail("CA file " + options_.caFile.str() + ": " + sslErrors());
  // Partial writes let SSL_write report what it has sent so far. The moving buffer mode lets a
  // repeated write come from another address, as happens when the caller's growing buffer is
  // reallocated.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (role == Role::server) {
    // Without the second flag a client that sends no certificate would be let in, and verify would
    // never see a leaf to compare.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, &Impl::verify);
    // Every connection is a full handshake: no tickets, no resumption.
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  } else {
    // A client uses no allow list. It checks the chain here and the server's name through the
    // parameters set in the endpoint's constructor.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  }
}

TlsContext::~TlsContext() = default;

// An exact comparison of the whole string: case matters and there are no wildcards. An empty list
// admits nobody.
bool TlsContext::allowed(std::string const& identity) const {
  return std::any_of(options_.allow.begin(), options_.allow.end(),
                     [&](String8 const& a) { return a.str() == identity; });
}

// --- addresses ---------------------------------------------------------------------------

TcpAddress TcpAddress::parse(std::string const& text) {
  TcpAddress a;
  std::string port;
  if (!text.empty() && text[0] == '[') {
    auto const close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      throwRangeException(String8("TCP address " + text + ": expected [V6]:PORT"));
    // For "[::1]:7000" the bracket closes at index 4, so the host is the 3 characters from index 1
    // and the port starts at index 6.
    a.host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto const colon = text.rfind(':');
    if (colon == std::string::npos)
      throwRangeException(String8("TCP address " + text + ": expected HOST:PORT"));
    a.host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // Splitting "::1:7000" at its last colon would leave the host "::1", but the text could also
    // be a plain IPv6 address, so it is refused instead of guessed at.
    if (a.host.find(':') != std::string::npos)
      throwRangeException(String8("TCP address " + text + ": write an IPv6 host as [V6]:PORT"));
  }
  char* end = nullptr;
  unsigned long const n = port.empty() ? 65536 : std::strtoul(port.c_str(), &end, 10);
  // The empty port is tested first because end is still null then. A character left over, as in
  // "70x", or a value above 65535 is refused; 0 is allowed and lets the system choose a listener's
  // port.
  if (port.empty() || *end || n > 65535)
    throwRangeException(String8("TCP address " + text + ": the port must be 0 to 65535"));
  a.port = static_cast<std::uint16_t>(n);
  return a;
}

// Adds brackets when the host contains a colon, so parse can read the result back.
std::string TcpAddress::str() const {
  std::string const h = host.empty() ? std::string("127.0.0.1") : host;
  return (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + std::to_string(port);
}

// --- endpoints ---------------------------------------------------------------------------

struct TlsEndpoint::Ssl {
  SSL* ssl = nullptr;
  ~Ssl() { SSL_free(ssl); }
};

// Sets up the session without any network exchange; the handshake runs later from sendSome and
// recvSome. The server side returns early, because it identifies its peer by the allow list and
// not by a host name.
TlsEndpoint::TlsEndpoint(int fd, std::shared_ptr<TlsContext const> ctx, Name name, int helloTimeoutMs,
                         std::string const& peerHost)
    : SocketEndpoint(fd, name, helloTimeoutMs), ctx_(std::move(ctx)), ssl_(std::make_unique<Ssl>()) {
  SSL* ssl = SSL_new(ctx_->impl().ctx);
  if (!ssl) tlsFail("session: " + sslErrors());
  ssl_->ssl = ssl;
  // Must be in place before the handshake, where Impl::verify uses it to get from the session back
  // to this endpoint.
  SSL_set_ex_data(ssl, endpointIndex(), this);
  peerDescriptionIs(String8(peerAddress(fd)));
  BIO* bio = socketBio(fd);
  SSL_set_bio(ssl, bio, bio);  // the session owns the BIO from here
  if (ctx_->role() == TlsContext::Role::server) {
    SSL_set_accept_state(ssl);
    return;
  }
  SSL_set_connect_state(ssl);
  // The listener must prove the name connected to (or the one expected).
  std::string const expected =
      ctx_->options().expectedPeer.empty() ? peerHost : ctx_->options().expectedPeer.str();
  unsigned char ip[16];
  // Names and addresses are matched against different certificate entries, so the kind is settled
  // first. The buffer is only scratch space, large enough for the 16 bytes of an IPv6 address.
  bool const numeric =
      ::inet_pton(AF_INET, expected.c_str(), ip) == 1 || ::inet_pton(AF_INET6, expected.c_str(), ip) == 1;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (numeric ? X509_VERIFY_PARAM_set1_ip_asc(param, expected.c_str()) != 1
              : SSL_set1_host(ssl, expected.c_str()) != 1)
    tlsFail("the expected peer name " + expected + ": " + sslErrors());
  // The server name extension carries host names only; literal addresses are not permitted in it.
  if (!numeric) SSL_set_tlsext_host_name(ssl, expected.c_str());
}

TlsEndpoint::~TlsEndpoint() = default;

// Moves the handshake on by as much as the socket allows, and is called before every read and
// write. False means that errno is set for the caller, with EAGAIN meaning try again later.
bool TlsEndpoint::handshake() {
  if (handshakeDone_) return true;
  // A failed session is not used again. Each later call gets the same error and tlsError keeps the
  // first reason.
  if (failed_) {
    errno = EPROTO;
    return false;
  }
  ERR_clear_error();
  int const r = SSL_do_handshake(ssl_->ssl);
  if (r == 1) {
    handshakeDone_ = true;
    // On a server allowLeaf has already chosen the identity. A client takes the first alternative
    // name of the certificate that was just verified.
    if (identity_.empty()) {
      if (X509* cert = SSL_get1_peer_certificate(ssl_->ssl)) {
        auto const names = altNames(cert);
        if (!names.empty()) identity_ = names.front();
        X509_free(cert);
      }
    }
    // Runs once for a connection, since later calls return at the top; otherwise the identity
    // would be appended again and again.
    if (!identity_.empty()) peerDescriptionIs(peerDescription() + String8(", identity " + identity_));
    return true;
  }
  failed(r, true);
  return false;
}

// Maps an OpenSSL failure onto the socket calls' answers: -1 with EAGAIN
// while the socket must be waited for, 0 for a peer that closed, -1 with
// ECONNRESET or EPROTO (tlsError() says why) otherwise.
ssize_t TlsEndpoint::failed(int sslResult, bool reading) {
  // SSL_get_error also looks at the thread's error queue, so each SSL call is preceded by
  // ERR_clear_error; a leftover entry would turn a plain wait into a failure.
  int const e = SSL_get_error(ssl_->ssl, sslResult);
  switch (e) {
    // Both directions give EAGAIN, as a TLS read may have to write first and the other way round.
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      errno = EAGAIN;
      return -1;
    // The peer sent a close_notify. For a reader that is the normal end of the stream, for a
    // writer it is a broken pipe.
    case SSL_ERROR_ZERO_RETURN:
      if (reading) return 0;
      errno = EPIPE;
      return -1;
    case SSL_ERROR_SYSCALL:
      if (errno == 0 || errno == EAGAIN) {
        // End of file without a close_notify: the peer went away.
        if (reading && handshakeDone_) return 0;
        if (error_.empty()) error_ = "the peer closed the connection during the TLS handshake";
        errno = ECONNRESET;
      }
      // After the handshake the flag stays unset on this path and errno tells the caller what
      // happened.
      if (!handshakeDone_) failed_ = true;
      return -1;
    default: {
      std::string detail = sslErrors();
      long const v = SSL_get_verify_result(ssl_->ssl);
      if (error_.empty()) {
        // The cases go from specific to general: after the handshake the queue's text, during it
        // the certificate's verification error when there is one, and otherwise the queue's text
        // again.
        error_ = handshakeDone_   ? "TLS: " + detail
                 : v != X509_V_OK ? std::string("TLS handshake refused: ") + X509_verify_cert_error_string(v)
                                  : "TLS handshake failed: " + detail;
      }
      failed_ = true;
      errno = EPROTO;
      return -1;
    }
  }
}

ssize_t TlsEndpoint::sendSome(void const* p, std::size_t n) {
  if (!handshake()) return -1;
  // A write that waited must be repeated with at least the bytes it had.
  // The caller's buffer only grows at its end until bytes are taken, and
  // every write is capped alike, so the next call passes at least as many;
  // never more than the caller gave.
  n = std::min(n, std::size_t{16384});
  ERR_clear_error();
  int const r = SSL_write(ssl_->ssl, p, static_cast<int>(n));
  if (r > 0) return r;
  return failed(r, false);
}

// A recorded TLS reason says more than the errno it was mapped to, so it takes precedence.
String8 TlsEndpoint::ioError(char const* op, int err) const {
  return error_.empty() ? SocketEndpoint::ioError(op, err) : String8(error_);
}

ssize_t TlsEndpoint::recvSome(void* p, std::size_t n) {
  if (!handshake()) return -1;
  ERR_clear_error();
  // SSL_read takes an int, and the cap of 2^30 keeps a larger size_t from overflowing it.
  int const r = SSL_read(ssl_->ssl, p, static_cast<int>(std::min(n, std::size_t{1} << 30)));
  if (r > 0) return r;
  return failed(r, true);
}

// Tries each resolved address in turn and returns an endpoint for the first that accepts. A null
// result means that the last one tried refused the connection; other failures raise. The TLS
// handshake has not been started by then.
Ptr<TlsEndpoint> TlsEndpoint::connectStart(std::shared_ptr<TlsContext const> ctx, TcpAddress const& address,
                                           Name name, int helloTimeoutMs) {
  if (!ctx || ctx->role() != TlsContext::Role::client) tlsFail("connect needs a client context");
  addrinfo* res = resolve(address, false);
  // Frees the address list on every way out, including the exceptions raised below.
  struct Free {
    addrinfo* r;
    ~Free() { ::freeaddrinfo(r); }
  } freeRes{res};
  int lastError = ECONNREFUSED;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int const fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) sysFail("socket");
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    // The socket is non-blocking, so connect usually returns at once and the outcome has to be
    // waited for.
    if (rc < 0 && errno == EINPROGRESS) {
      pollfd pf{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      // The timeout applies to each address: two silent ones at 5000 ms can take 10 seconds. A
      // negative value is raised to 0, since poll would otherwise wait without limit. Becoming
      // writable doesn't mean connected, so SO_ERROR is asked for the real result.
      if (::poll(&pf, 1, std::max(helloTimeoutMs, 0)) == 1 &&
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0) {
        rc = err == 0 ? 0 : -1;
        // Puts the socket's error where the line that fills lastError picks it up, as if connect
        // itself had failed.
        errno = err;
      } else {
        errno = ETIMEDOUT;
      }
    }
    if (rc == 0) {
      tcpNoDelay(fd);
      // The endpoint owns the descriptor from here (also when it raises).
      return adopt(new TlsEndpoint(fd, ctx, name, helloTimeoutMs,
                                   address.host.empty() ? std::string("127.0.0.1") : address.host));
    }
    // Saved before close, which may change errno.
    lastError = errno;
    ::close(fd);
  }
  if (lastError == ECONNREFUSED) return nullptr;
  errno = lastError;
  sysFail("connect " + address.str());
}

// The variant for callers that want a finished connection or an exception: the null that
// connectStart returns for a refusal is turned into an error here.
Ptr<TlsEndpoint> TlsEndpoint::connect(std::shared_ptr<TlsContext const> ctx, TcpAddress const& address,
                                      Name name, int timeoutMs) {
  Ptr<TlsEndpoint> ep = connectStart(std::move(ctx), address, name, timeoutMs);
  if (!ep) {
    errno = ECONNREFUSED;
    sysFail("connect " + address.str());
  }
  ep->finishHello();
  return ep;
}

// --- the listener ------------------------------------------------------------------------

TlsListener::TlsListener(std::shared_ptr<TlsContext const> ctx, TcpAddress const& address,
                         ListenerOptions options)
    : SocketListener(options), ctx_(std::move(ctx)), address_(address) {
  if (!ctx_ || ctx_->role() != TlsContext::Role::server) tlsFail("a listener needs a server context");
  addrinfo* res = resolve(address, true);
  struct Free {
    addrinfo* r;
    ~Free() { ::freeaddrinfo(r); }
  } freeRes{res};
  fd_ = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) sysFail("socket");
  // Lets a restarted process bind its port again while connections of the previous run are still
  // in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd_, res->ai_addr, res->ai_addrlen) < 0 || ::listen(fd_, options.backlog) < 0) {
    // Closing may change errno, so it is saved and put back for sysFail. The socket must be closed
    // here because the destructor doesn't run for an object whose constructor raises.
    int const e = errno;
    ::close(fd_);
    fd_ = -1;
    errno = e;
    sysFail("listen on " + address.str());
  }
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  // With port 0 the system picks a free one. Asking for it here gives port_ the real number, and
  // description() shows it too.
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
    port_ = ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
  }
  address_.port = port_;
}

TlsListener::~TlsListener() {
  if (fd_ >= 0) ::close(fd_);
}

String8 TlsListener::description() const { return String8("tls://" + address_.str()); }

Accepted TlsListener::acceptOne(Name name) {
  Accepted a;
  // The flags are given again because on Linux an accepted socket doesn't inherit them from the
  // listener.
  int const fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    // Failures are returned and not raised, and that includes EAGAIN when no connection is
    // waiting.
    a.error = errno;
    return a;
  }
  tcpNoDelay(fd);
  // No host name is needed, as a server's endpoint doesn't check one. The handshake is left to
  // later reads and writes, so a slow peer doesn't hold up the next accept.
  a.endpoint = adopt(new TlsEndpoint(fd, ctx_, name, options().helloTimeoutMs, std::string()));
  return a;
}

}  // namespace Kiv::NboAttrLog
