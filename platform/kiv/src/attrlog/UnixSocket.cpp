// Socket endpoints, the hello and the AF_UNIX transport.
#include <Kiv/AttrLogTransport.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Kiv::NboAttrLog {

namespace {

using Clock = std::chrono::steady_clock;

// Carries an attribute log over a non-blocking stream socket. Each side first sends a 16-byte
// hello while it collects the peer's; only when both are through, the versions agree and the
// nonces differ does the endpoint open and records flow. After that writeTurn lets the log's
// scheduler write records and flush sends the bytes, while readTurn feeds received bytes to the
// demuxer. The state runs from helloPending to open to closed, and a closed endpoint does not
// reopen. Connectors, a socket pair and a listener that checks the peer's user supply the
// descriptors.
constexpr std::uint32_t kHelloMagic = 0x4b69764cu;    // "KivL"
constexpr std::uint32_t kRefusalMagic = 0x4b697652u;  // "KivR"
// Magic (4 bytes), frame version (4) and nonce (8), all big-endian.
constexpr std::size_t kHelloSize = 16;
// Magic and text length, 4 bytes each; the refusal's text follows.
constexpr std::size_t kRefusalHead = 8;

[[noreturn]] void sysFail(char const* what) {
  throwInternalException(format("attribute log socket: %s: %s", what, std::strerror(errno)));
}

// These errors mean "try again later", not that the connection is lost.
bool transient(int e) noexcept { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

void nonBlocking(int fd) noexcept {
  int const flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

sockaddr_un addressOf(String8 const& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The path must leave room for a terminating zero, which the value-initialised struct supplies.
  // With an array of 108 bytes the longest path is 107.
  if (path.empty() || path.size() >= sizeof a.sun_path) {
    throwRangeException(format("attribute log socket path of %zu bytes (1 to %zu allowed)", path.size(),
                               sizeof a.sun_path - 1));
  }
  std::memcpy(a.sun_path, path.data(), path.size());
  return a;
}

// From getrandom(2), which needs no descriptor (a connection accepted as
// the last free descriptor still gets its nonce); mixed with the clock,
// the pid and a counter so that two endpoints never share one even where
// the call fails.
std::uint64_t randomNonce() noexcept {
  static std::uint64_t counter = 0;
  std::uint64_t n = 0;
  // A short or failed read counts as zero; the clock, pid and counter below still give the nonce a
  // value.
  if (::getrandom(&n, sizeof n, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof n)) n = 0;
  n ^= static_cast<std::uint64_t>(Clock::now().time_since_epoch().count()) * 0x9e3779b97f4a7c15ull;
  n ^= (static_cast<std::uint64_t>(::getpid()) << 32) ^ ++counter;
  return n ? n : 1;
}

void putU32(unsigned char* p, std::uint32_t v) noexcept {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

std::uint32_t getU32(unsigned char const* p) noexcept {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A non-blocking AF_UNIX stream socket connected to `path`, or -1 with
// `err` set.
int openConnected(String8 const& path, int& err) {
  sockaddr_un const a = addressOf(path);
  int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) sysFail("socket");
  if (::connect(fd, reinterpret_cast<sockaddr const*>(&a), sizeof a) < 0) {
    // Saved before close(), which may overwrite errno.
    err = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

String8 credentialsOf(int fd) {
  // Only an AF_UNIX peer has credentials (a TCP socket answers zeros).
  sockaddr_storage self{};
  socklen_t selfLen = sizeof self;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &selfLen) < 0 || self.ss_family != AF_UNIX)
    return String8();
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) < 0) return String8();
  return format("pid %ld, uid %lu", static_cast<long>(cred.pid), static_cast<unsigned long>(cred.uid));
}

}  // namespace

// --- SocketEndpoint -----------------------------------------------------------------

SocketEndpoint::SocketEndpoint(int fd, Name name, int helloTimeoutMs)
    : Endpoint(name, 0),
      fd_(fd),
      peer_(credentialsOf(fd)),
      helloDeadline_(Clock::now() + std::chrono::milliseconds(helloTimeoutMs)),
      nonce_(randomNonce()) {
  // The loops below rely on EAGAIN to end a turn; a blocking descriptor handed in would stall
  // them.
  nonBlocking(fd_);
  out()->capacityIs(kLogCapacity);
  // The connection's name is the peer name of its log, as on a loopback:
  // the runtime's refusals name the peer they refuse.
  out()->peerNameIs(name.string());
  // Built once and kept, because advanceHello may need several sends to get it out.
  putU32(helloOut_, kHelloMagic);
  putU32(helloOut_ + 4, kFrameVersion);
  putU32(helloOut_ + 8, static_cast<std::uint32_t>(nonce_ >> 32));
  putU32(helloOut_ + 12, static_cast<std::uint32_t>(nonce_));
}

SocketEndpoint::~SocketEndpoint() {
  if (fd_ >= 0) ::close(fd_);
}

String8 SocketEndpoint::peerLabel() const {
  return peer_.empty() ? name().string() : format("%s (%s)", name().c_str(), peer_.c_str());
}

ssize_t SocketEndpoint::sendSome(void const* p, std::size_t n) { return ::send(fd_, p, n, MSG_NOSIGNAL); }
ssize_t SocketEndpoint::recvSome(void* p, std::size_t n) { return ::recv(fd_, p, n, 0); }
String8 SocketEndpoint::ioError(char const* op, int err) const {
  return format("%s: %s", op, std::strerror(err));
}

void SocketEndpoint::close(String8 const& reason) noexcept {
  // Only the first close counts: later calls keep its reason and leave the descriptor alone, whose
  // number may belong to another file by then.
  if (state_ == State::closed) return;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  state_ = State::closed;
  closeReason_ = reason;
}

// Closes before it throws, so a caller that catches the exception finds the endpoint closed with
// the same reason.
void SocketEndpoint::fail(String8 const& reason) {
  close(reason);
  throwInternalException(format("attribute log socket: %s", reason.c_str()));
}

// Reads what is missing of the peer's hello (or refusal), never more, so
// that the records after it stay in the socket for the record loop.
void SocketEndpoint::helloRead() {
  for (;;) {
    // The first 4 bytes decide how much more to ask for. A hello goes from 4 to 16; a refusal with
    // a 20-byte text goes from 4 to 8, where its length is known, and then to 28.
    std::size_t need = 4;
    if (helloIn_.size() >= 4) {
      std::uint32_t const magic = getU32(helloIn_.data());
      if (magic == kHelloMagic) {
        need = kHelloSize;
      } else if (magic == kRefusalMagic) {
        need = kRefusalHead;
        if (helloIn_.size() >= kRefusalHead) {
          std::uint32_t const n = getU32(helloIn_.data() + 4);
          // The peer chose this length, so it is bounded before it sizes a read into buf.
          if (n > kMaxRefusalText) fail(format("refused by the peer (a refusal of %u bytes)", n));
          need = kRefusalHead + n;
        }
      } else {
        fail(String8("the peer's hello is not this protocol's"));
      }
    }
    if (helloIn_.size() >= need) return;
    unsigned char buf[kRefusalHead + kMaxRefusalText];
    ssize_t const r = recvSome(buf, need - helloIn_.size());
    if (r > 0) {
      helloIn_.insert(helloIn_.end(), buf, buf + r);
      continue;
    }
    if (r == 0) fail(String8("peer closed during the hello"));
    // The bytes so far stay in helloIn_, and the next call goes on from there.
    if (transient(errno)) return;
    fail(ioError("recv", errno));
  }
}

// Does as much of the handshake as the socket allows without waiting. True means open; false while
// the hello is pending means call again when pollEvents() is ready. A refusal, a bad hello or a
// passed deadline closes the endpoint and throws.
bool SocketEndpoint::advanceHello() {
  if (state_ != State::helloPending) return state_ == State::open;
  bool sendFailed = false;
  int sendErr = 0;
  while (helloSent_ < kHelloSize) {
    ssize_t const r = sendSome(helloOut_ + helloSent_, kHelloSize - helloSent_);
    if (r > 0) {
      helloSent_ += static_cast<std::size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // A peer that refused us closed at once: its refusal may be waiting.
    sendFailed = true;
    sendErr = errno;
    break;
  }
  helloRead();
  bool const whole =
      helloIn_.size() >= 4 && getU32(helloIn_.data()) == kHelloMagic && helloIn_.size() >= kHelloSize;
  bool const refusal = helloIn_.size() >= kRefusalHead && getU32(helloIn_.data()) == kRefusalMagic &&
                       helloIn_.size() >= kRefusalHead + getU32(helloIn_.data() + 4);
  // Judged before the send error, so that the caller learns the peer's reason and not just that
  // the pipe broke.
  if (refusal) {
    std::string const why(helloIn_.begin() + kRefusalHead, helloIn_.end());
    fail(format("refused by the peer: %s", why.c_str()));
  }
  if (sendFailed) {
    fail(sendErr == EPIPE || sendErr == ECONNRESET ? String8("peer closed during the hello")
                                                   : ioError("send", sendErr));
  }
  // Opening also waits for the last byte of our own hello, since a record sent earlier would land
  // inside it.
  if (whole && helloSent_ == kHelloSize) {
    std::uint32_t const version = getU32(helloIn_.data() + 4);
    if (version != kFrameVersion) {
      fail(format("the peer speaks attribute-log frame version %u; this side speaks version %u", version,
                  kFrameVersion));
    }
    std::uint64_t const other =
        (std::uint64_t{getU32(helloIn_.data() + 8)} << 32) | getU32(helloIn_.data() + 12);
    if (other == nonce_) fail(String8("both sides chose the same nonce"));
    // Both sides compare the same two nonces, so they get opposite tags without another exchange:
    // with 7 here and 5 there, this side takes 1 and the peer 0. Equal nonces would give both
    // sides 0, hence the failure above.
    demuxer()->sideTagIs(nonce_ > other ? 1u : 0u);
    helloIn_.clear();
    helloIn_.shrink_to_fit();
    state_ = State::open;
    return true;
  }
  // Tested last, so a hello that completes in this call opens the endpoint even if the deadline
  // has just passed.
  if (Clock::now() >= helloDeadline_) fail(String8("hello timed out"));
  return false;
}

void SocketEndpoint::finishHello() {
  while (!advanceHello()) {
    auto const left =
        std::chrono::duration_cast<std::chrono::milliseconds>(helloDeadline_ - Clock::now()).count();
    // The time left was cut to whole milliseconds, so one is added below: with 0.4 ms left poll
    // waits 1 ms, not 0, and the loop does not spin. The result of poll is not needed, as
    // advanceHello tries the socket and checks the deadline itself.
    pollfd p{fd_, pollEvents(), 0};
    ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0) + 1));
  }
}

void SocketEndpoint::refuse(String8 const& why) noexcept {
  if (state_ == State::closed) return;
  // Cut to the length that helloRead accepts; of a longer text the peer would report only the
  // size.
  std::size_t const n = std::min(why.size(), kMaxRefusalText);
  std::vector<unsigned char> b(kRefusalHead + n);
  putU32(b.data(), kRefusalMagic);
  putU32(b.data() + 4, static_cast<std::uint32_t>(n));
  std::memcpy(b.data() + kRefusalHead, why.data(), n);
  // One try: a peer that cannot take a few bytes learns of it by the close.
  [[maybe_unused]] ssize_t const r = sendSome(b.data(), b.size());
  close(why);
}

short SocketEndpoint::pollEvents() const noexcept {
  switch (state_) {
    case State::helloPending:
      // Room to write is asked for only while bytes wait, because an idle socket is usually
      // writable and poll would return at once.
      return static_cast<short>(POLLIN | (helloSent_ < kHelloSize ? POLLOUT : 0));
    case State::open:
      return static_cast<short>(POLLIN | (unsent() ? POLLOUT : 0));
    case State::closed:
      break;
  }
  return 0;
}

std::size_t SocketEndpoint::unsent() const noexcept { return out()->closedBytes().size(); }

// Wider than unsent(): a flow still queued in the log counts too, even when no finished bytes
// wait.
bool SocketEndpoint::owes() const noexcept {
  if (state_ == State::helloPending) return true;
  if (state_ != State::open) return false;
  return out()->flowsQueued() != 0 || !out()->closedBytes().empty();
}

// Sends finished bytes until the log has none or the socket takes no more. Socket errors close the
// endpoint here instead of throwing, so a caller has to look at state_ afterwards.
void SocketEndpoint::flush() {
  while (state_ == State::open) {
    auto const closed = out()->closedBytes();
    if (closed.empty()) {
      progress();
      return;
    }
    ssize_t const r = sendSome(closed.data(), closed.size());
    if (r > 0) {
      sent_ += static_cast<std::uint64_t>(r);
      sentInc(static_cast<std::size_t>(r));
      // The capture reads the view before closedBytesDel removes those bytes from the log.
      if (capture_) capture_(closed.first(static_cast<std::size_t>(r)));
      out()->closedBytesDel(static_cast<std::size_t>(r));  // a partial write keeps the rest
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (r < 0 && errno == EPIPE) {
      close(String8("peer closed"));
    } else {
      // A send that returns 0 sets no errno, so EIO is reported for it.
      close(ioError("send", r < 0 ? errno : EIO));
    }
  }
}

// Alternates between letting flows write records and sending them. True means that only the budget
// stopped it, and it can be called again without waiting; false means closed, socket full, or
// nothing able to move.
bool SocketEndpoint::writeTurn(std::size_t budget) {
  if (state_ != State::open) return false;
  std::uint64_t const start = sent_;
  // A log is serviced only while at most half of it waits for the socket:
  // with less room the scheduler would visit every owed flow to find that
  // few can write.
  auto roomy = [this] { return unsent() <= out()->capacity() / 2; };
  for (;;) {
    // With a capacity of 1000 bytes the scheduler runs at 500 unsent bytes but not at 501.
    std::size_t const records = roomy() ? out()->service() : 0;
    std::uint64_t const before = sent_;
    flush();
    if (state_ != State::open || !roomy()) return false;  // closed, or the socket is full
    if (out()->flowsQueued() == 0) return false;          // nothing owed
    // Nothing moved: the flows wait on something else than room.
    if (records == 0 && sent_ == before) return false;
    if (sent_ - start >= budget) return true;
  }
}

// A broken input closes the endpoint; true when that happened.
bool SocketEndpoint::takeBroken(Exception const& e) {
  if (!demuxer()->broken()) return false;
  close(String8(e.what()));
  return true;
}

// Receives and decodes until the socket is empty or the budget is used. With a handler, a bad
// record is reported and decoding goes on; without one, the exception leaves this method and any
// undecoded bytes wait for the next turn, unless the input is broken.
bool SocketEndpoint::readTurn(RecordErrorHandler const& onRecordError, std::size_t budget) {
  auto records = [&] {
    for (;;) {
      try {
        demuxer()->process();
        return;
      } catch (Exception const& e) {
        // Broken input ends the endpoint, so the handler is not called for it; the close reason
        // carries the message instead.
        if (takeBroken(e)) {
          if (!onRecordError) throw;
          return;
        }
        if (!onRecordError) throw;
        onRecordError(e);
      }
    }
  };
  if (state_ != State::open) return false;
  // Records left by a record loop that raised are decoded before new bytes.
  if (in()->remaining() != 0) records();
  std::size_t got = 0;
  unsigned char buf[65536];
  while (state_ == State::open) {
    // Checked before each read, so a turn can pass its budget by up to one buffer: with 100000,
    // two full reads bring 131072. A budget of 0 decodes leftovers without reading the socket.
    if (got >= budget) return true;
    ssize_t const r = recvSome(buf, sizeof buf);
    if (r > 0) {
      received_ += static_cast<std::uint64_t>(r);
      receivedInc(static_cast<std::size_t>(r));
      got += static_cast<std::size_t>(r);
      in()->append(buf, static_cast<std::size_t>(r));
      records();
      progress();
      continue;
    }
    if (r == 0) {
      close(String8("peer closed"));
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    close(errno == ECONNRESET ? String8("connection reset by peer") : ioError("recv", errno));
  }
  return false;
}

// One round for a caller without its own event loop: finish the hello, write, wait, read, then
// write what the read gave rise to. False means closed; true is also returned while the hello is
// still pending.
bool SocketEndpoint::poll(int timeoutMs) {
  if (state_ == State::closed) return false;
  if (state_ == State::helloPending) {
    if (!advanceHello()) {
      auto const left =
          std::chrono::duration_cast<std::chrono::milliseconds>(helloDeadline_ - Clock::now()).count() + 1;
      pollfd p{fd_, pollEvents(), 0};
      ::poll(&p, 1,
             timeoutMs < 0 ? static_cast<int>(left) : static_cast<int>(std::min<long long>(timeoutMs, left)));
      if (!advanceHello()) return true;
    }
  }
  // These bytes have already left the socket, so the system's poll would not report them.
  if (in()->remaining() != 0) readTurn({}, 0);
  bool const again = writeTurn();
  if (state_ != State::open) return false;
  pollfd p{fd_, pollEvents(), 0};
  // If the write budget ran out there is more to send, so poll only looks and does not wait.
  int const n = ::poll(&p, 1, again ? 0 : timeoutMs);
  if (n < 0 && errno != EINTR) sysFail("poll");
  // A hang-up or an error also sets revents; the recv in readTurn then meets it and closes the
  // endpoint.
  if (n > 0 && p.revents != 0) readTurn({});
  writeTurn();
  return state_ == State::open;
}

// --- UnixSocketEndpoint -----------------------------------------------------------------

UnixSocketEndpoint::UnixSocketEndpoint(int fd, Name name, int helloTimeoutMs)
    : SocketEndpoint(fd, name, helloTimeoutMs) {}

UnixSocketEndpoint::~UnixSocketEndpoint() = default;

// Returns without waiting for the hello, so the caller has to drive advanceHello() or poll(). Null
// stands for a source that is not there or has a full backlog, which a caller may retry; other
// errors throw.
Ptr<UnixSocketEndpoint> UnixSocketEndpoint::connectStart(String8 const& path, Name name, int helloTimeoutMs) {
  int err = 0;
  int const fd = openConnected(path, err);
  if (fd < 0) {
    if (err == ENOENT || err == ECONNREFUSED || err == EAGAIN) return nullptr;
    errno = err;
    sysFail("connect");
  }
  return adopt(new UnixSocketEndpoint(fd, name, helloTimeoutMs));
}

// Waits until the endpoint is open and throws if the hello is not done within timeoutMs. Unlike in
// connectStart, a missing source is an error.
Ptr<UnixSocketEndpoint> UnixSocketEndpoint::connect(String8 const& path, Name name, int timeoutMs) {
  int err = 0;
  int const fd = openConnected(path, err);
  if (fd < 0) {
    errno = err;
    sysFail("connect");
  }
  Ptr<UnixSocketEndpoint> ep = adopt(new UnixSocketEndpoint(fd, name, timeoutMs));
  ep->finishHello();
  return ep;
}

std::pair<Ptr<UnixSocketEndpoint>, Ptr<UnixSocketEndpoint>> UnixSocketEndpoint::socketPair(Name a, Name b) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) < 0) sysFail("socketpair");
  Ptr<UnixSocketEndpoint> ea, eb;
  try {
    ea = adopt(new UnixSocketEndpoint(fds[0], a, 5000));
  } catch (...) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw;
  }
  try {
    // If this throws, ea still owns fds[0]; only fds[1] is without an owner.
    eb = adopt(new UnixSocketEndpoint(fds[1], b, 5000));
  } catch (...) {
    ::close(fds[1]);
    throw;
  }
  // Both hellos fit the socket buffers.
  while (!(ea->advanceHello() & eb->advanceHello())) {
  }
  // The constructor gave each log its own end's name as peer name; here the other end is known, so
  // the names are crossed.
  ea->out()->peerNameIs(b.string());
  eb->out()->peerNameIs(a.string());
  return {ea, eb};
}

// --- listeners --------------------------------------------------------------------------

SocketListener::~SocketListener() = default;

UnixSocketListener::UnixSocketListener(String8 const& path, ListenerOptions options)
    : SocketListener(options), path_(path), fd_(-1) {
  sockaddr_un const a = addressOf(path);
  using State = SocketPathClaim::State;
  // The path is judged before a socket is made: one that is not a socket, is being served or
  // cannot be judged ends the construction.
  SocketPathClaim const claim = claimSocketPath(path);
  if (claim.state == State::notSocket)
    throwInternalException(format("attribute log socket: %s exists and is not a socket", path.c_str()));
  if (claim.state == State::served)
    throwInternalException(format("attribute log socket: %s is in use by a running source", path.c_str()));
  if (claim.state == State::unknown) {
    throwInternalException(format("attribute log socket: cannot tell whether %s is in use: %s", path.c_str(),
                                  std::strerror(claim.error)));
  }
  // The order of the calls below matters: connects are refused until listen() runs, so the mode
  // set by chmod is in force before the first peer can get in.
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) sysFail("socket");
  // Owner only: a peer writes entity state, so only this user may connect.
  if (::bind(fd_, reinterpret_cast<sockaddr const*>(&a), sizeof a) < 0 || ::chmod(path.c_str(), 0600) < 0 ||
      ::listen(fd_, std::max(1, options.backlog)) < 0 || !bound_.bound(path)) {
    // close() may overwrite errno, which sysFail reports.
    int const e = errno;
    ::close(fd_);
    fd_ = -1;
    errno = e;
    sysFail("bind/listen");
  }
}

UnixSocketListener::~UnixSocketListener() {
  if (fd_ < 0) return;
  ::close(fd_);
  // Only the socket this listener made: another process may have taken the
  // path over since.
  bound_.release();
}

// Three outcomes: error set and no endpoint; an endpoint whose hello has not begun; or refused
// set, with the endpoint already closed.
Accepted UnixSocketListener::acceptOne(Name name) {
  Accepted a;
  int const fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    a.error = errno;
    return a;
  }
  Ptr<UnixSocketEndpoint> ep;
  try {
    // If the constructor throws, no endpoint owns fd, so the handler closes it.
    ep = adopt(new UnixSocketEndpoint(fd, name, options().helloTimeoutMs));
  } catch (...) {
    ::close(fd);
    throw;
  }
  a.endpoint = ep;
  // The peer must run as this user (or as root).
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) < 0 ||
      (cred.uid != ::geteuid() && cred.uid != 0)) {
    a.refused = String8("a peer of another user was refused");
    ep->refuse(a.refused);
  }
  return a;
}

// Null means that no connection could be taken within the timeout; a refused peer or a failed
// hello throws.
Ptr<UnixSocketEndpoint> UnixSocketListener::accept(Name name, int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return nullptr;
  Accepted a = acceptOne(name);
  if (!a.endpoint) {
    if (transient(a.error)) return nullptr;
    errno = a.error;
    sysFail("accept");
  }
  if (!a.refused.empty()) throwInternalException(format("attribute log socket: %s", a.refused.c_str()));
  // The hello has the listener's own deadline: a caller polling for
  // connections with a short timeout must not refuse a peer whose hello is
  // a moment behind its connect.
  a.endpoint->helloDeadlineIs(Clock::now() +
                              std::chrono::milliseconds(std::max(timeoutMs, options().helloTimeoutMs)));
  a.endpoint->finishHello();
  // acceptOne makes only this endpoint type, which is why the cast needs no check.
  return Ptr<UnixSocketEndpoint>(static_cast<UnixSocketEndpoint*>(a.endpoint.ptr()));
}

}  // namespace Kiv::NboAttrLog
