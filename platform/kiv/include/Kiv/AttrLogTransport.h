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
// UnixSocketEndpoint: an endpoint over an AF_UNIX stream socket
// (non-blocking, a small poll loop, partial reads and writes kept), for
// tools and two-process tests.  Opening a connection exchanges a hello
// (magic, version, a random 64-bit nonce) and both sides derive their side
// tag from the two nonces, so entity ids never collide.
//
// Errors: socket failures raise Kiv::InternalException with the system's
// message; a peer's malformed bytes raise Kiv::StreamException from the
// record loop.
//
// Threads: an endpoint, a pair or a listener is serviced by one thread at a
// time, the thread that owns its logs; nothing here locks.
#pragma once

#include <Kiv/NboAttrLog.h>
#include <Kiv/NboAttrLogDemuxer.h>
#include <Kiv/StreamAdapter.h>

#include <cstdint>
#include <functional>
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

 private:
  Name name_;
  Ptr<Out> out_;
  Ptr<In> in_;
  Ptr<Demuxer> demux_;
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

class UnixSocketEndpoint : public Endpoint {
 public:
  // Connects to the listener at `path`, waiting at most `timeoutMs` for the
  // hello.  A path too long for AF_UNIX raises Kiv::RangeException.
  static Ptr<UnixSocketEndpoint> connect(String8 const& path, Name name, int timeoutMs);
  // Two connected endpoints over socketpair(2), hellos done.
  static std::pair<Ptr<UnixSocketEndpoint>, Ptr<UnixSocketEndpoint>> socketPair(Name a, Name b);
  ~UnixSocketEndpoint() override;

  int fd() const noexcept { return fd_; }
  bool connected() const noexcept { return fd_ >= 0 && !peerClosed_; }

  // One turn of the poll loop: services the log, writes what is closed
  // (keeping a partial write), waits at most `timeoutMs` for the socket,
  // reads what arrived and runs the record loop.  Returns false once the
  // peer has closed.  Exceptions of the record loop propagate.
  bool poll(int timeoutMs);
  // Closed bytes not yet written to the socket.
  std::size_t unsent() const noexcept;
  std::uint64_t bytesSent() const noexcept { return sent_; }
  // Called with every run of bytes as it is written to the socket (whole
  // frames overall, in order), for a capture of the stream; empty: none.
  using Capture = std::function<void(std::span<unsigned char const>)>;
  void captureIs(Capture c) { capture_ = std::move(c); }
  std::uint64_t bytesReceived() const noexcept { return received_; }

 private:
  friend class UnixSocketListener;
  UnixSocketEndpoint(int fd, Name name, unsigned int side);
  static Ptr<UnixSocketEndpoint> handshake(int fd, Name name, int timeoutMs);
  void flush();

  int fd_;
  bool peerClosed_ = false;
  std::uint64_t sent_ = 0;
  std::uint64_t received_ = 0;
  Capture capture_;
};

// A listening AF_UNIX stream socket.  It binds `path` with mode 0600; an
// existing file there is replaced only when it is a socket (anything else
// is refused with Kiv::InternalException), and the path is removed again
// on destruction.  A connecting peer must run as the same user (or as
// root): a peer writes entity state.
class UnixSocketListener {
 public:
  explicit UnixSocketListener(String8 const& path);
  ~UnixSocketListener();
  UnixSocketListener(UnixSocketListener const&) = delete;
  UnixSocketListener& operator=(UnixSocketListener const&) = delete;

  // Accepts one connection within `timeoutMs` and exchanges hellos; null
  // when none came.
  Ptr<UnixSocketEndpoint> accept(Name name, int timeoutMs);
  int fd() const noexcept { return fd_; }

 private:
  String8 path_;
  int fd_;
};

}  // namespace Kiv::NboAttrLog
