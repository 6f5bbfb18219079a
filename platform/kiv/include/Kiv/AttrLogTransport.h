// Transports of the attribute log.
//
// An Endpoint is one side of a connection: its outbound log, its paired
// inbound side and the demultiplexer on that side.  A transport moves the
// closed records of one endpoint's Out into the other endpoint's In and
// runs the receiver's record loop.
//
// LoopbackPair: two endpoints in one process that tests drive record by
// record (deliverOne, deliverAll), with a capacity limit, delivery in
// fragments of k bytes, disconnect and reconnect, and a tap that may read,
// truncate or corrupt each frame on its way.
//
// SocketEndpoint: an endpoint over a non-blocking stream socket (partial
// reads and writes kept); UnixSocketEndpoint makes one over AF_UNIX.
// SocketListener / UnixSocketListener accept them.  Many endpoints and
// listeners are served by one loop, SocketService (<Kiv/AttrLogService.h>);
// SocketEndpoint::poll is that loop for one endpoint.
//
// The hello.  Opening a connection, each side sends, without waiting for
// the other (every integer big-endian):
//
//   offset  size  field
//   0       4     magic 0x4b69764c ("KivL")
//   4       4     frame version (kFrameVersion, <Kiv/NboAttrLog.h>)
//   8       8     a random nonce, never 0
//
// Both sides derive their side tag from the two nonces (the larger nonce
// takes side 1), so the entity ids they allocate never collide.  A side
// that refuses the connection sends instead
//
//   0       4     magic 0x4b697652 ("KivR")
//   4       4     n, the length of the text (at most kMaxRefusalText)
//   8       n     why, as text
//
// and closes.  A peer whose hello has another magic or another frame
// version is refused with a message that says so; the hello must arrive
// within the endpoint's hello deadline.
//
// Errors: socket failures raise Kiv::InternalException with the system's
// message; a peer's malformed bytes raise Kiv::StreamException from the
// record loop.  Writes never raise SIGPIPE (MSG_NOSIGNAL).
//
// Threads: an endpoint, a pair or a listener is serviced by one thread at a
// time, the thread that owns its logs; nothing here locks.
#pragma once

#include <Kiv/NboAttrLog.h>
#include <Kiv/NboAttrLogDemuxer.h>
#include <Kiv/SocketPath.h>
#include <Kiv/StreamAdapter.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace Kiv::NboAttrLog {

class Endpoint : public VFPtrInterface {
 public:
  // `name` names the demultiplexer and is the peer name of the other side.
  Endpoint(Name name, unsigned int side);
  // Unpairs the sides and clears the demultiplexer (its adapters go).
  ~Endpoint() override;

  Name const& name() const noexcept { return name_; }
  Ptr<Out> const& out() const noexcept { return out_; }
  Ptr<In> const& in() const noexcept { return in_; }
  Ptr<Demuxer> const& demuxer() const noexcept { return demux_; }
  // Mounts `root` on this endpoint's log (NboAttrLog::mount).
  Ptr<Entity::KivNboAttrLogSa> mount(Ptr<Entity> const& root,
                                     PtrInterface::NotifieeConst::Kiv_BitSet flags = {});

  // Appends `n` received bytes and runs the record loop.
  std::size_t receive(void const* p, std::size_t n);

  // Counters of the connection (snapshot: statsOf in AttrLogStats.h).
  // receive() counts what arrives; a transport that appends to the log
  // itself counts with receivedInc, and what it takes from the log with
  // sentInc.  firstSyncIs marks the end of the first sync
  // (the first call counts, measured from construction); progress() marks
  // it once this side's first-sync mark is written and sent, or the
  // peer's has been decoded (transports call it as bytes move).
  std::uint64_t bytesSent() const noexcept { return bytesSent_; }
  std::uint64_t bytesReceived() const noexcept { return bytesReceived_; }
  void sentInc(std::size_t n) noexcept { bytesSent_ += n; }
  void receivedInc(std::size_t n) noexcept { bytesReceived_ += n; }
  void firstSyncIs() noexcept;
  void progress() noexcept;
  std::optional<std::chrono::nanoseconds> firstSync() const noexcept { return firstSync_; }

 private:
  Name name_;
  Ptr<Out> out_;
  Ptr<In> in_;
  Ptr<Demuxer> demux_;
  std::uint64_t bytesSent_ = 0;
  std::uint64_t bytesReceived_ = 0;
  std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now();
  std::optional<std::chrono::nanoseconds> firstSync_;
};

class LoopbackPair {
 public:
  // Called for each frame before it is delivered; it may change, shorten or
  // empty `frame` (what is left is delivered as it is).
  using Tap = std::function<void(Endpoint& from, std::vector<unsigned char>& frame)>;

  LoopbackPair(Name a = Name("a"), Name b = Name("b"));
  ~LoopbackPair();
  LoopbackPair(LoopbackPair const&) = delete;
  LoopbackPair& operator=(LoopbackPair const&) = delete;

  Endpoint& a() noexcept { return *a_; }
  Endpoint& b() noexcept { return *b_; }
  Endpoint& peerOf(Endpoint const& e) noexcept { return &e == a_.ptr() ? *b_ : *a_; }

  // Moves the first closed frame of `from`'s log to the peer and runs the
  // peer's record loop (once per fragment when fragments are set).  False
  // when there is none or the pair is disconnected.  Exceptions of the
  // record loop propagate (the frame is consumed).  A frame the tap cut
  // short waits in the peer's input for more bytes, as on a stream; with
  // wholeFramesIs(true) it is refused (Kiv::StreamException) as soon as
  // its delivery ends.
  bool deliverOne(Endpoint& from);
  // deliverOne until `from` has no closed frame left; returns the frames.
  std::size_t deliverAll(Endpoint& from);
  // Services both logs and delivers both ways until nothing moves; returns
  // the frames delivered.
  std::size_t pump();

  // The capacity of both logs (bytes a log holds before it is short).
  void capacityIs(std::size_t n);
  // Delivers each frame in pieces of `k` bytes (0: whole frames).
  void fragmentSizeIs(std::size_t k) noexcept { fragment_ = k; }
  void tapIs(Tap tap) { tap_ = std::move(tap); }
  // Whether delivery ends at frame boundaries (false by default: a stream).
  void wholeFramesIs(bool w) noexcept { wholeFrames_ = w; }

  // Drops the frames in flight and the partial inputs; nothing moves until
  // reconnect().  Records written meanwhile wait in their logs.
  void disconnect() noexcept;
  void reconnect() noexcept;
  bool connected() const noexcept { return connected_; }

  std::uint64_t framesDelivered() const noexcept { return frames_; }

 private:
  std::size_t deliver(Endpoint& from, std::size_t most);
  bool deliverFrame(Endpoint& from, std::size_t& offset);

  Ptr<Endpoint> a_;
  Ptr<Endpoint> b_;
  std::size_t fragment_ = 0;
  Tap tap_;
  bool wholeFrames_ = false;
  bool connected_ = true;
  std::uint64_t frames_ = 0;
};

// One side of a connection over a non-blocking stream socket.  It owns the
// descriptor (closed on destruction or by close()).
//
// Life: helloPending -> open -> closed.  An endpoint made by a listener's
// acceptOne() or by UnixSocketEndpoint::connectStart() starts with its
// hello pending; advanceHello() moves it on without blocking and a
// SocketService does so from its loop.  Nothing may be mounted on it
// before it is open (the side tag is agreed by the hello).  Once closed it
// stays closed: its descriptor is gone, closeReason() says why, and poll()
// answers false.
class SocketEndpoint : public Endpoint {
 public:
  using Clock = std::chrono::steady_clock;
  enum class State : unsigned char { helloPending, open, closed };
  // The longest refusal text a hello may carry.
  static constexpr std::size_t kMaxRefusalText = 1024;
  // The hello deadline connect() and the listeners use unless told.
  static constexpr int kDefaultHelloTimeoutMs = 2000;
  // The capacity an endpoint's log starts with: about what the socket
  // holds, so that the scheduler fills the log in few passes while the
  // socket drains it (a smaller log costs the scheduler a pass per fill).
  static constexpr std::size_t kLogCapacity = std::size_t{256} << 10;

  ~SocketEndpoint() override;

  int fd() const noexcept { return fd_; }
  State state() const noexcept { return state_; }
  bool helloDone() const noexcept { return state_ != State::helloPending; }
  // Open and the peer has not closed.
  bool connected() const noexcept { return state_ == State::open; }
  bool closed() const noexcept { return state_ == State::closed; }
  // Why the endpoint closed ("peer closed", "connection reset by peer",
  // the record loop's message, "hello timed out", ...); empty while open.
  String8 const& closeReason() const noexcept { return closeReason_; }
  // The peer as the system knows it: "pid N, uid U" (AF_UNIX), or empty.
  String8 const& peerDescription() const noexcept { return peer_; }
  // "<name> (<peerDescription>)", the form events and messages use.
  String8 peerLabel() const;

  // --- the hello --------------------------------------------------------------------
  Clock::time_point helloDeadline() const noexcept { return helloDeadline_; }
  void helloDeadlineIs(Clock::time_point t) noexcept { helloDeadline_ = t; }
  // Sends and reads what the socket allows of the hellos, never blocking.
  // Returns true once the hello is done (the endpoint is open).  A refusal,
  // a foreign hello, another frame version, the peer closing or the
  // deadline passing close the endpoint and raise Kiv::InternalException
  // with the reason (also closeReason()).
  bool advanceHello();
  // advanceHello() until done, waiting on the socket up to the deadline.
  void finishHello();
  // Sends a refusal hello with `why` (as much as the socket takes at
  // once) and closes the endpoint with that reason.
  void refuse(String8 const& why) noexcept;

  // --- servicing ----------------------------------------------------------------------
  // One turn of the loop for this endpoint alone: advances the hello,
  // services the log and writes what is closed while the socket takes it
  // and flows still owe (never waiting while work is owed), waits at most
  // `timeoutMs` for the socket only when nothing is owed or the socket is
  // full, reads what arrived and runs the record loop.  Returns false once
  // the endpoint is closed.  A record whose handling raised propagates
  // (the connection goes on with the next record); a broken stream (a
  // frame that cannot be decoded) closes the endpoint and its exception
  // propagates once.
  bool poll(int timeoutMs);

  // Services the log and writes while the socket takes bytes and flows
  // owe, up to `budget` bytes.  Returns true when work is still owed and
  // the socket could take more (the caller should come back at once).
  bool writeTurn(std::size_t budget = kTurnBudget);
  // Reads what the socket holds (up to `budget` bytes) and runs the record
  // loop; records whose handling raised are passed to `onRecordError` (the
  // connection goes on), or rethrown when it is empty.  A closed or reset
  // peer or a broken stream closes the endpoint (no exception).  Returns
  // true when the budget ran out with bytes possibly left to read.
  using RecordErrorHandler = std::function<void(Exception const&)>;
  bool readTurn(RecordErrorHandler const& onRecordError, std::size_t budget = kTurnBudget);
  // Bytes one turn reads or writes for one connection before the loop
  // goes on to the others (fairness).
  static constexpr std::size_t kTurnBudget = std::size_t{1} << 20;
  // The events poll(2) should wait for now.
  short pollEvents() const noexcept;

  // Closed bytes not yet written to the socket.
  std::size_t unsent() const noexcept;
  // Whether the endpoint still owes its peer anything: flows queued or
  // closed bytes not yet written (a pending hello counts).
  bool owes() const noexcept;
  // Record bytes written and read (the hellos not counted).
  std::uint64_t bytesSent() const noexcept { return sent_; }
  std::uint64_t bytesReceived() const noexcept { return received_; }
  // Called with every run of bytes as it is written to the socket (whole
  // frames overall, in order), for a capture of the stream; empty: none.
  using Capture = std::function<void(std::span<unsigned char const>)>;
  void captureIs(Capture c) { capture_ = std::move(c); }

  // Closes the descriptor with `reason` (nothing when closed already).
  void close(String8 const& reason) noexcept;

 protected:
  // Takes `fd` (made non-blocking here); the hello is pending until its
  // deadline, `helloTimeoutMs` from now.
  SocketEndpoint(int fd, Name name, int helloTimeoutMs);
  // The socket's byte I/O, as send(2) and recv(2) answer (a transport that
  // wraps the bytes overrides both).
  virtual ssize_t sendSome(void const* p, std::size_t n);
  virtual ssize_t recvSome(void* p, std::size_t n);
  // The reason a failed sendSome or recvSome (`op`) closes the connection
  // with: "<op>: <the system's message for err>"; a transport that knows
  // better (TLS) says what failed.
  virtual String8 ioError(char const* op, int err) const;
  // Replaces peerDescription() (a transport that knows its peer better).
  void peerDescriptionIs(String8 d) { peer_ = std::move(d); }

 private:
  friend class UnixSocketListener;
  void flush();
  void fail(String8 const& reason);  // close and raise InternalException
  void helloRead();
  bool takeBroken(Exception const& e);

  int fd_;
  State state_ = State::helloPending;
  String8 closeReason_;
  String8 peer_;
  Clock::time_point helloDeadline_;
  std::uint64_t nonce_ = 0;
  unsigned char helloOut_[16] = {};
  std::size_t helloSent_ = 0;
  std::vector<unsigned char> helloIn_;
  std::uint64_t sent_ = 0;
  std::uint64_t received_ = 0;
  Capture capture_;
};

// An endpoint over an AF_UNIX stream socket.
class UnixSocketEndpoint : public SocketEndpoint {
 public:
  // Connects to the listener at `path` and completes the hello within
  // `timeoutMs`.  Nobody listening raises Kiv::InternalException ("connect:
  // Connection refused" / "No such file or directory"); a refusal by the
  // listener raises it with the listener's text.  A path too long for
  // AF_UNIX raises Kiv::RangeException.
  static Ptr<UnixSocketEndpoint> connect(String8 const& path, Name name, int timeoutMs);
  // Connects without waiting for the hello: the endpoint's hello is pending
  // (deadline `helloTimeoutMs` from now), for a SocketService to finish.
  // Null when nobody listens at `path` (no such socket, or connection
  // refused: a source not started yet); other failures raise as connect().
  static Ptr<UnixSocketEndpoint> connectStart(String8 const& path, Name name,
                                              int helloTimeoutMs = kDefaultHelloTimeoutMs);
  // Two connected endpoints over socketpair(2), hellos done.
  static std::pair<Ptr<UnixSocketEndpoint>, Ptr<UnixSocketEndpoint>> socketPair(Name a, Name b);
  ~UnixSocketEndpoint() override;

 private:
  friend class UnixSocketListener;
  UnixSocketEndpoint(int fd, Name name, int helloTimeoutMs);
};

// Options of a listener.
struct ListenerOptions {
  // Connections a service holds from this listener at once (hellos pending
  // included).  One more is accepted and refused with a message ("the
  // source serves at most N connections"), while the others are served.
  std::size_t maxConnections = 64;
  // A peer must complete its hello within this time after accept.
  int helloTimeoutMs = SocketEndpoint::kDefaultHelloTimeoutMs;
  // When accept fails for lack of descriptors (EMFILE, ENFILE) the listener
  // is left alone this long (the kernel's backlog holds the waiting peers).
  int acceptBackoffMs = 100;
  // The kernel's backlog of connections not yet accepted.
  int backlog = 64;
};

// What accepting gives.
struct Accepted {
  // The connection, its hello pending; null when none was accepted.
  Ptr<SocketEndpoint> endpoint;
  // Non-empty when the connection was refused at once (another user); the
  // endpoint is then closed already, its refusal sent.
  String8 refused;
  // errno of a failed accept (0 when none): EAGAIN means nothing waits.
  int error = 0;
};

// Something a SocketService accepts connections from.
class SocketListener {
 public:
  virtual ~SocketListener();
  virtual int fd() const noexcept = 0;
  // Accepts one waiting connection, never blocking.  Names it `name`.
  virtual Accepted acceptOne(Name name) = 0;
  // A text naming what is listened on (the path).
  virtual String8 description() const = 0;
  ListenerOptions& options() noexcept { return options_; }
  ListenerOptions const& options() const noexcept { return options_; }

 protected:
  explicit SocketListener(ListenerOptions options) : options_(options) {}

 private:
  ListenerOptions options_;
};

// A listening AF_UNIX stream socket.  It binds `path` with mode 0600.  An
// existing file there is taken over only when it is a stale socket: a
// socket some process still accepts on is refused with
// Kiv::InternalException "<path> is in use by a running source", and a
// file of any other kind with "<path> exists and is not a socket".  On
// destruction the path is removed only when it is still the socket this
// listener made (same device and inode).  A connecting peer must run as
// the same user (or as root): a peer writes entity state; another user's
// connection is refused with a message.
class UnixSocketListener : public SocketListener {
 public:
  explicit UnixSocketListener(String8 const& path, ListenerOptions options = {});
  ~UnixSocketListener() override;
  UnixSocketListener(UnixSocketListener const&) = delete;
  UnixSocketListener& operator=(UnixSocketListener const&) = delete;

  // Accepts one connection within `timeoutMs` and completes its hello
  // (blocking, for one-connection users) within the larger of `timeoutMs`
  // and the listener's helloTimeoutMs; null when none came.  Failures
  // raise Kiv::InternalException.
  Ptr<UnixSocketEndpoint> accept(Name name, int timeoutMs);
  Accepted acceptOne(Name name) override;
  int fd() const noexcept override { return fd_; }
  String8 description() const override { return path_; }
  String8 const& path() const noexcept { return path_; }

 private:
  String8 path_;
  int fd_;
  BoundSocketPath bound_;  // the socket made at path_, removed with the listener
};

}  // namespace Kiv::NboAttrLog
