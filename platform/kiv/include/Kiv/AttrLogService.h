// SocketService: one servicing loop for many attribute-log connections.
//
// It serves listeners and socket endpoints (<Kiv/AttrLogTransport.h>) with
// ONE poll(2) over every descriptor per turn, waiting the whole timeout
// given, never a share of it per connection.  A turn:
//
//   1. every open connection has its log serviced and written while its
//      socket takes bytes and its flows owe (up to a budget per turn, for
//      fairness); hellos pending are advanced;
//   2. poll(2) waits on every descriptor: for 0 ms when some connection
//      still owes work and its socket can take it, otherwise at most the
//      timeout (shortened to the nearest hello deadline or accept back-off);
//      a connection waits for POLLOUT only when its socket is full;
//   3. listeners that are ready accept what waits; sockets that are ready
//      are read and their records decoded; connections that read are
//      serviced again so that replies leave in the same turn;
//   4. the turn's events are reported to the handler, in order.
//
// Failures.  Nothing that one peer does ends the loop or another
// connection.  A hello not done in time, a refusal, a foreign hello or
// another frame version, a peer that closes or resets, a stream that
// cannot be decoded (a broken input), EPIPE and ECONNRESET each close that
// connection at once, remove it from the service, count it and report it
// (refused before its hello completed, dropped after).  A record the peer
// sent whose handling raised (a refused write) is counted and reported and
// the connection goes on.  accept(2) failing for lack of descriptors
// (EMFILE, ENFILE) leaves that listener alone for its back-off time (the
// kernel's backlog holds the waiting peers) and is reported; other accept
// failures are passed over.  A connection over a listener's cap is
// accepted, sent a refusal with the reason and closed.  No write raises
// SIGPIPE.  Only a failure of poll(2) itself (not EINTR) raises
// Kiv::InternalException.
//
// Threads: one thread at a time, the one that owns the logs.  The handler
// runs on it, after the turn's I/O, and may add, remove, mount and write;
// it must not destroy the service.  An exception leaving the handler
// leaves poll() with the service consistent; the turn's later events are
// not reported.
#pragma once

#include <Kiv/AttrLogTransport.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Kiv::NboAttrLog {

class SocketService {
 public:
  enum class EventType : unsigned char {
    // The hello completed: the endpoint is open and serving.  Mount what
    // the peer is to see now.
    connected,
    // An open connection ended; the service no longer holds it.
    dropped,
    // A connection that never opened: over the listener's cap, another
    // user, a hello late, foreign or of another frame version, a peer that
    // closed or refused during the hello.
    refused,
    // A record the peer sent was refused (its handling raised); the
    // connection goes on.
    recordError,
    // accept(2) failed for lack of descriptors; the listener backs off.
    acceptError,
  };

  struct Event {
    EventType type;
    // The connection (null for acceptError; for refused, the endpoint as
    // it was when it closed).
    Ptr<SocketEndpoint> endpoint;
    // The listener it came through (null for connections added with add()).
    SocketListener* listener = nullptr;
    // Who: "<name> (pid N, uid U)", or the listener's description.
    String8 peer;
    // Why (empty for connected): the system's or the runtime's message.
    String8 reason;
  };
  using Handler = std::function<void(Event const&)>;

  struct Counters {
    std::uint64_t accepted = 0;       // connections accepted by the listeners
    std::uint64_t connected = 0;      // hellos completed
    std::uint64_t dropped = 0;        // open connections that ended
    std::uint64_t refused = 0;        // connections that never opened
    std::uint64_t overCap = 0;        // of which refused at a listener's cap
    std::uint64_t helloTimeouts = 0;  // of which too late with their hello
    std::uint64_t recordErrors = 0;   // records refused, connections kept
    std::uint64_t acceptErrors = 0;   // accept(2) out of descriptors
    std::uint64_t turns = 0;          // calls of poll()
    std::uint64_t waits = 0;          // turns whose poll(2) was allowed to wait
  };

  explicit SocketService(Handler handler = {});
  // Closes every connection (no events) and then the listeners it owns.
  ~SocketService();
  SocketService(SocketService const&) = delete;
  SocketService& operator=(SocketService const&) = delete;

  void handlerIs(Handler h) { handler_ = std::move(h); }

  // --- listeners ------------------------------------------------------------------------
  // Makes a UnixSocketListener at `path` (see its constructor's errors) and
  // serves it; its connections are named `namePrefix` and a counter
  // ("mirror1", "mirror2", ...).  The service owns it.
  UnixSocketListener& listen(String8 const& path, String8 const& namePrefix, ListenerOptions options = {});
  // Serves a listener of another kind (owned from now on).
  SocketListener& listenerIs(std::unique_ptr<SocketListener> listener, String8 const& namePrefix);
  // Stops serving `listener` and destroys it; its connections stay.
  void listenerDel(SocketListener* listener);
  std::size_t listeners() const noexcept { return listeners_.size(); }
  // The connections the service holds from `listener` (hellos pending
  // included): what its cap counts.
  std::size_t connectionsFrom(SocketListener const* listener) const noexcept;

  // --- connections ------------------------------------------------------------------------
  // Serves `ep` (open, or with its hello pending: connected is reported
  // when it completes).  Adding an endpoint twice changes nothing.
  void add(Ptr<SocketEndpoint> const& ep);
  // Stops serving `ep` and closes it (no event).  False when not held.
  bool remove(SocketEndpoint const* ep, String8 const& reason = String8("removed"));
  // The open connections, in the order they opened.
  std::vector<Ptr<SocketEndpoint>> connections() const;
  std::size_t connectionCount() const noexcept;  // open ones
  std::size_t pendingCount() const noexcept;     // hellos pending

  // --- the loop -----------------------------------------------------------------------------
  // One turn (see above), waiting at most `timeoutMs` (negative: no
  // limit).  Returns the number of events reported.
  std::size_t poll(int timeoutMs);
  // Turns until `done()` is true or `timeoutMs` has passed; true when done.
  bool pollUntil(std::function<bool()> const& done, int timeoutMs);
  // Whether some open connection still owes its peer anything (flows
  // queued or bytes not yet written) or a hello is pending.
  bool owes() const noexcept;
  // Turns until nothing is owed (true) or `timeoutMs` passed (false).
  bool drain(int timeoutMs);

  Counters const& counters() const noexcept { return counters_; }

 private:
  struct Conn;
  struct Listening;
  std::size_t turn(int timeoutMs, std::function<bool()> const* done);
  void accept(Listening& l, std::vector<Event>& events);
  void report(std::vector<Event>& events);
  void closeOut(Conn& c, std::vector<Event>& events);

  Handler handler_;
  std::vector<std::unique_ptr<Listening>> listeners_;
  std::vector<std::unique_ptr<Conn>> conns_;
  Counters counters_;
  bool inTurn_ = false;
};

}  // namespace Kiv::NboAttrLog
