// The AF_UNIX stream-socket transport.
#include <Kiv/AttrLogTransport.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

namespace Kiv::NboAttrLog {

namespace {

constexpr std::uint32_t kHelloMagic = 0x4b69764cu;  // "KivL"
constexpr std::uint32_t kHelloVersion = 1;
constexpr std::size_t kHelloSize = 16;

[[noreturn]] void sysFail(char const* what) {
  throwInternalException(format("attribute log socket: %s: %s", what, std::strerror(errno)));
}

void nonBlocking(int fd) {
  int const flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) sysFail("fcntl");
}

sockaddr_un addressOf(String8 const& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof a.sun_path) {
    throwRangeException(format("attribute log socket path of %zu bytes (1 to %zu allowed)", path.size(),
                               sizeof a.sun_path - 1));
  }
  std::memcpy(a.sun_path, path.data(), path.size());
  return a;
}

std::uint64_t randomNonce() {
  std::random_device rd;
  std::uint64_t n = (std::uint64_t{rd()} << 32) ^ rd();
  n ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return n ? n : 1;
}

void putU32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

std::uint32_t getU32(unsigned char const* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void hello(unsigned char* b, std::uint64_t nonce) {
  putU32(b, kHelloMagic);
  putU32(b + 4, kHelloVersion);
  putU32(b + 8, static_cast<std::uint32_t>(nonce >> 32));
  putU32(b + 12, static_cast<std::uint32_t>(nonce));
}

// Writes or reads exactly `n` bytes on a non-blocking socket within the
// deadline.
void transferAll(int fd, unsigned char* b, std::size_t n, bool writing,
                 std::chrono::steady_clock::time_point deadline) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = writing ? ::send(fd, b + done, n - done, MSG_NOSIGNAL) : ::recv(fd, b + done, n - done, 0);
    if (r > 0) {
      done += static_cast<std::size_t>(r);
      continue;
    }
    if (r == 0 && !writing)
      throwInternalException(String8("attribute log socket: peer closed during the hello"));
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      sysFail(writing ? "send" : "recv");
    auto const left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throwInternalException(String8("attribute log socket: hello timed out"));
    pollfd p{fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
}

unsigned int sideFrom(std::uint64_t mine, unsigned char const* theirs) {
  if (getU32(theirs) != kHelloMagic || getU32(theirs + 4) != kHelloVersion) {
    throwStreamException(String8("attribute log socket: the peer's hello is not this protocol's"));
  }
  std::uint64_t const other = (std::uint64_t{getU32(theirs + 8)} << 32) | getU32(theirs + 12);
  if (other == mine) throwInternalException(String8("attribute log socket: both sides chose the same nonce"));
  return mine > other ? 1u : 0u;
}

}  // namespace

UnixSocketEndpoint::UnixSocketEndpoint(int fd, Name name, unsigned int side)
    : Endpoint(name, side), fd_(fd) {}

UnixSocketEndpoint::~UnixSocketEndpoint() {
  if (fd_ >= 0) ::close(fd_);
}

Ptr<UnixSocketEndpoint> UnixSocketEndpoint::handshake(int fd, Name name, int timeoutMs) {
  try {
    nonBlocking(fd);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::uint64_t const nonce = randomNonce();
    unsigned char mine[kHelloSize], theirs[kHelloSize];
    hello(mine, nonce);
    transferAll(fd, mine, kHelloSize, true, deadline);
    transferAll(fd, theirs, kHelloSize, false, deadline);
    unsigned int const side = sideFrom(nonce, theirs);
    return adopt(new UnixSocketEndpoint(fd, name, side));
  } catch (...) {
    ::close(fd);
    throw;
  }
}

Ptr<UnixSocketEndpoint> UnixSocketEndpoint::connect(String8 const& path, Name name, int timeoutMs) {
  sockaddr_un const a = addressOf(path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) sysFail("socket");
  if (::connect(fd, reinterpret_cast<sockaddr const*>(&a), sizeof a) < 0) {
    int const e = errno;
    ::close(fd);
    errno = e;
    sysFail("connect");
  }
  return handshake(fd, name, timeoutMs);
}

std::pair<Ptr<UnixSocketEndpoint>, Ptr<UnixSocketEndpoint>> UnixSocketEndpoint::socketPair(Name a, Name b) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0) sysFail("socketpair");
  nonBlocking(fds[0]);
  nonBlocking(fds[1]);
  // Both hellos fit the socket buffers: write both, then read both.
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::uint64_t na = randomNonce(), nb = randomNonce();
  while (nb == na) nb = randomNonce();
  unsigned char ha[kHelloSize], hb[kHelloSize], ra[kHelloSize], rb[kHelloSize];
  hello(ha, na);
  hello(hb, nb);
  try {
    transferAll(fds[0], ha, kHelloSize, true, deadline);
    transferAll(fds[1], hb, kHelloSize, true, deadline);
    transferAll(fds[0], ra, kHelloSize, false, deadline);
    transferAll(fds[1], rb, kHelloSize, false, deadline);
    auto ea = adopt(new UnixSocketEndpoint(fds[0], a, sideFrom(na, ra)));
    fds[0] = -1;
    auto eb = adopt(new UnixSocketEndpoint(fds[1], b, sideFrom(nb, rb)));
    ea->out()->peerNameIs(b.string());
    eb->out()->peerNameIs(a.string());
    return {ea, eb};
  } catch (...) {
    if (fds[0] >= 0) ::close(fds[0]);
    ::close(fds[1]);
    throw;
  }
}

std::size_t UnixSocketEndpoint::unsent() const noexcept { return out()->closedBytes().size(); }

void UnixSocketEndpoint::flush() {
  while (fd_ >= 0 && !peerClosed_) {
    auto const closed = out()->closedBytes();
    if (closed.empty()) return;
    ssize_t const r = ::send(fd_, closed.data(), closed.size(), MSG_NOSIGNAL);
    if (r > 0) {
      sent_ += static_cast<std::uint64_t>(r);
      sentInc(static_cast<std::size_t>(r));
      if (capture_) capture_(closed.first(static_cast<std::size_t>(r)));
      out()->closedBytesDel(static_cast<std::size_t>(r));  // a partial write keeps the rest
      continue;
    }
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (r < 0 && (errno == EPIPE || errno == ECONNRESET)) {
      peerClosed_ = true;
      return;
    }
    sysFail("send");
  }
}

bool UnixSocketEndpoint::poll(int timeoutMs) {
  if (fd_ < 0 || peerClosed_) return false;
  // Records left by a record loop that raised are decoded before new bytes.
  if (in()->remaining() != 0) demuxer()->process();
  out()->service();
  flush();
  pollfd p{fd_, static_cast<short>(POLLIN | (unsent() ? POLLOUT : 0)), 0};
  int const n = ::poll(&p, 1, timeoutMs);
  if (n < 0 && errno != EINTR) sysFail("poll");
  if (n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
    unsigned char buf[16384];
    for (;;) {
      ssize_t const r = ::recv(fd_, buf, sizeof buf, 0);
      if (r > 0) {
        received_ += static_cast<std::uint64_t>(r);
        receive(buf, static_cast<std::size_t>(r));
        continue;
      }
      if (r == 0) {
        peerClosed_ = true;
        break;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
      if (errno == ECONNRESET) {
        peerClosed_ = true;
        break;
      }
      sysFail("recv");
    }
  }
  flush();
  return !peerClosed_;
}

UnixSocketListener::UnixSocketListener(String8 const& path) : path_(path), fd_(-1) {
  sockaddr_un const a = addressOf(path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    // Only a stale socket is replaced; a file of any other kind is not ours.
    if (!S_ISSOCK(st.st_mode))
      throwInternalException(format("attribute log socket: %s exists and is not a socket", path.c_str()));
    ::unlink(path.c_str());
  }
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) sysFail("socket");
  // Owner only: a peer writes entity state, so only this user may connect.
  if (::bind(fd_, reinterpret_cast<sockaddr const*>(&a), sizeof a) < 0 || ::chmod(path.c_str(), 0600) < 0 ||
      ::listen(fd_, 4) < 0) {
    int const e = errno;
    ::close(fd_);
    fd_ = -1;
    errno = e;
    sysFail("bind/listen");
  }
  nonBlocking(fd_);
}

UnixSocketListener::~UnixSocketListener() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
}

Ptr<UnixSocketEndpoint> UnixSocketListener::accept(Name name, int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return nullptr;
  int const fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return nullptr;
    sysFail("accept");
  }
  // And the peer must run as this user (or as root).
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) < 0 ||
      (cred.uid != ::geteuid() && cred.uid != 0)) {
    ::close(fd);
    throwInternalException(String8("attribute log socket: a peer of another user was refused"));
  }
  return UnixSocketEndpoint::handshake(fd, name, timeoutMs);
}

}  // namespace Kiv::NboAttrLog
