// The servicing loop over many connections.
#include <Kiv/AttrLogService.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Kiv::NboAttrLog {

namespace {

using Clock = std::chrono::steady_clock;

// The cast drops the fraction, so 1 is added to keep a wait from ending early: 2.4 ms gives 3.
// Less than a whole millisecond gives 0, and the cap keeps the result within an int.
int msUntil(Clock::time_point t, Clock::time_point now) {
  auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count();
  return ms <= 0 ? 0 : static_cast<int>(std::min<long long>(ms + 1, 1 << 30));
}

}  // namespace

struct SocketService::Conn {
  Ptr<SocketEndpoint> ep;
  // Null for an endpoint handed to add(), and after listenerDel has removed the listener.
  SocketListener* from = nullptr;
  bool opened = false;  // connected was reported
  bool silent = false;  // removed by the owner: no event
  bool again = false;   // owes work its socket can take now
};

struct SocketService::Listening {
  std::unique_ptr<SocketListener> listener;
  String8 prefix;
  unsigned counter = 0;
  Clock::time_point backoffUntil{};
};

SocketService::SocketService(Handler handler) : handler_(std::move(handler)) {}

// Endpoints are closed with a reason, but the handler is not called for them.
SocketService::~SocketService() {
  for (auto& c : conns_) c->ep->close(String8("service closed"));
  conns_.clear();
  listeners_.clear();
}

UnixSocketListener& SocketService::listen(String8 const& path, String8 const& namePrefix,
                                          ListenerOptions options) {
  auto l = std::make_unique<UnixSocketListener>(path, options);
  UnixSocketListener& ref = *l;
  listenerIs(std::move(l), namePrefix);
  return ref;
}

SocketListener& SocketService::listenerIs(std::unique_ptr<SocketListener> listener,
                                          String8 const& namePrefix) {
  auto l = std::make_unique<Listening>();
  l->listener = std::move(listener);
  l->prefix = namePrefix;
  // Refers to the heap object, not to the vector's slot, so it stays valid as listeners_ grows,
  // until listenerDel or the destructor.
  SocketListener& ref = *l->listener;
  listeners_.push_back(std::move(l));
  return ref;
}

void SocketService::listenerDel(SocketListener* listener) {
  for (auto& c : conns_) {
    // Connections outlive their listener and go on being served. The pointer is cleared before the
    // listener is destroyed, because later events copy it.
    if (c->from == listener) c->from = nullptr;
  }
  std::erase_if(listeners_, [listener](auto const& l) { return l->listener.get() == listener; });
}

std::size_t SocketService::connectionsFrom(SocketListener const* listener) const noexcept {
  return static_cast<std::size_t>(std::count_if(conns_.begin(), conns_.end(), [listener](auto const& c) {
    // Pending hellos count towards the cap; closed connections waiting for the sweep do not.
    return c->from == listener && !c->ep->closed();
  }));
}

void SocketService::add(Ptr<SocketEndpoint> const& ep) {
  if (!ep) return;
  for (auto const& c : conns_) {
    if (c->ep == ep) return;
  }
  auto c = std::make_unique<Conn>();
  c->ep = ep;
  conns_.push_back(std::move(c));
}

bool SocketService::remove(SocketEndpoint const* ep, String8 const& reason) {
  for (auto it = conns_.begin(); it != conns_.end(); ++it) {
    if ((*it)->ep.ptr() != ep) continue;
    (*it)->ep->close(reason);
    // A turn holds references and raw pointers to Conn objects, so erasing one here would leave
    // them dangling. Outside a turn the entry goes at once, and neither way reports an event.
    if (inTurn_) {
      (*it)->silent = true;  // the turn's sweep takes it out
    } else {
      conns_.erase(it);
    }
    return true;
  }
  return false;
}

std::vector<Ptr<SocketEndpoint>> SocketService::connections() const {
  std::vector<Ptr<SocketEndpoint>> v;
  for (auto const& c : conns_) {
    if (c->ep->connected()) v.push_back(c->ep);
  }
  return v;
}

std::size_t SocketService::connectionCount() const noexcept {
  return static_cast<std::size_t>(
      std::count_if(conns_.begin(), conns_.end(), [](auto const& c) { return c->ep->connected(); }));
}

std::size_t SocketService::pendingCount() const noexcept {
  return static_cast<std::size_t>(std::count_if(conns_.begin(), conns_.end(), [](auto const& c) {
    return c->ep->state() == SocketEndpoint::State::helloPending;
  }));
}

bool SocketService::owes() const noexcept {
  return std::any_of(conns_.begin(), conns_.end(), [](auto const& c) { return c->ep->owes(); });
}

void SocketService::accept(Listening& l, std::vector<Event>& events) {
  SocketListener& listener = *l.listener;
  // A bounded number per turn, so that a flood of connections cannot keep
  // the loop from serving the others.
  for (int i = 0; i < 64; ++i) {
    // The counter moves on only after a successful accept, so a failed attempt reuses its number.
    // With prefix "c" the first connection is "c1"; a refused connection uses up its number too.
    Accepted a = listener.acceptOne(Name(format("%s%u", l.prefix.c_str(), l.counter + 1)));
    if (!a.endpoint) {
      if (a.error == EINTR || a.error == ECONNABORTED) continue;
      if (a.error == EMFILE || a.error == ENFILE || a.error == ENOBUFS || a.error == ENOMEM) {
        // Out of descriptors: leave the listener alone for a while; the
        // waiting peers stay in the kernel's backlog.
        ++counters_.acceptErrors;
        // A waiting peer keeps the listening descriptor readable, so polling it now would return
        // at once, turn after turn. turn() leaves the listener out of the poll until this time.
        l.backoffUntil = Clock::now() + std::chrono::milliseconds(listener.options().acceptBackoffMs);
        events.push_back({EventType::acceptError, nullptr, &listener, listener.description(),
                          format("accept: %s", std::strerror(a.error))});
      }
      // EAGAIN: nothing waits; anything else is passed over until the next
      // turn.
      return;
    }
    ++l.counter;
    ++counters_.accepted;
    Ptr<SocketEndpoint> const& ep = a.endpoint;
    if (!a.refused.empty()) {
      ++counters_.refused;
      events.push_back({EventType::refused, ep, &listener, ep->peerLabel(), a.refused});
      continue;
    }
    std::size_t const cap = listener.options().maxConnections;
    // The new endpoint is not in conns_ yet, hence >=: with a cap of 2, the third connection is
    // the first refused.
    if (connectionsFrom(&listener) >= cap) {
      String8 const why = format("%s serves at most %zu connections", listener.description().c_str(), cap);
      ep->refuse(why);
      ++counters_.refused;
      ++counters_.overCap;
      events.push_back({EventType::refused, ep, &listener, ep->peerLabel(), why});
      continue;
    }
    auto c = std::make_unique<Conn>();
    c->ep = ep;
    c->from = &listener;
    // May run while turn() walks polledConns. Growing the vector moves the unique_ptrs but not the
    // Conn objects, so those pointers stay valid.
    conns_.push_back(std::move(c));
  }
}

void SocketService::closeOut(Conn& c, std::vector<Event>& events) {
  if (c.silent) return;
  // A connection that was never reported as connected is reported as refused, so a dropped event
  // always follows a connected one.
  if (c.opened) {
    ++counters_.dropped;
    events.push_back({EventType::dropped, c.ep, c.from, c.ep->peerLabel(), c.ep->closeReason()});
  } else {
    ++counters_.refused;
    if (c.ep->closeReason() == String8("hello timed out")) ++counters_.helloTimeouts;
    events.push_back({EventType::refused, c.ep, c.from, c.ep->peerLabel(), c.ep->closeReason()});
  }
}

void SocketService::report(std::vector<Event>& events) {
  if (!handler_) return;
  for (Event const& e : events) handler_(e);
}

std::size_t SocketService::poll(int timeoutMs) { return turn(timeoutMs, nullptr); }

std::size_t SocketService::turn(int timeoutMs, std::function<bool()> const* done) {
  // A call from inside a running turn, such as from a record's code, does nothing and returns 0.
  if (inTurn_) return 0;
  inTurn_ = true;
  struct Reset {
    bool& b;
    ~Reset() { b = false; }
  } reset{inTurn_};
  ++counters_.turns;
  std::vector<Event> events;

  auto recordError = [&](Conn& c) {
    return [this, &c, &events](Exception const& e) {
      ++counters_.recordErrors;
      events.push_back({EventType::recordError, c.ep, c.from, c.ep->peerLabel(), String8(e.what())});
    };
  };
  // Moves a pending hello on; a failure closes the endpoint (the sweep
  // reports it).
  auto hello = [&](Conn& c) {
    if (c.ep->state() != SocketEndpoint::State::helloPending) return;
    try {
      if (c.ep->advanceHello()) {
        c.opened = true;
        ++counters_.connected;
        events.push_back({EventType::connected, c.ep, c.from, c.ep->peerLabel(), String8()});
      }
    } catch (Exception const&) {
      // closed with its reason
    }
  };

  // 1. What is owed goes out; hellos move on.
  bool again = false;
  // By index, since an add() during the loop may reallocate conns_ and invalidate iterators. The
  // Conn itself does not move.
  for (std::size_t i = 0; i < conns_.size(); ++i) {
    Conn& c = *conns_[i];
    hello(c);
    if (!c.ep->connected()) continue;
    // Bytes already taken from the socket no longer make it readable, so what was left in the log
    // is worked on here rather than after a poll.
    if (c.ep->in()->remaining() != 0) c.ep->readTurn(recordError(c), 0);
    c.again = c.ep->connected() && c.ep->writeTurn();
    again = again || c.again;
  }

  // 2. One poll over every descriptor.
  Clock::time_point now = Clock::now();
  int wait = timeoutMs;
  // A negative wait means no limit, so any bound replaces it: -1 and 40 give 40, as do 100 and 40.
  // A wait of 0 stays 0.
  auto shorten = [&wait](int ms) { wait = wait < 0 ? ms : std::min(wait, ms); };
  // Blocking now would delay work that can go on, hold back events already collected, or sleep
  // although step 1 has just made the caller's condition true.
  if (again || !events.empty() || (done && *done && (*done)())) wait = 0;
  std::vector<pollfd> fds;
  std::vector<Listening*> polledListeners;
  std::vector<Conn*> polledConns;
  fds.reserve(listeners_.size() + conns_.size());
  for (auto& l : listeners_) {
    if (l->backoffUntil > now) {
      shorten(msUntil(l->backoffUntil, now));
      continue;
    }
    // Listeners come first in fds, and one that is backing off is in neither list, so indexes
    // match: with 2 polled listeners, connection k is fds[2 + k].
    fds.push_back({l->listener->fd(), POLLIN, 0});
    polledListeners.push_back(l.get());
  }
  for (auto& c : conns_) {
    if (c->ep->closed()) continue;
    if (c->ep->state() == SocketEndpoint::State::helloPending) shorten(msUntil(c->ep->helloDeadline(), now));
    fds.push_back({c->ep->fd(), c->ep->pollEvents(), 0});
    polledConns.push_back(c.get());
  }
  if (wait != 0) ++counters_.waits;
  int const n = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), wait);
  // An interrupted poll counts as nothing ready. The turn goes on, so hello deadlines are still
  // checked.
  if (n < 0 && errno != EINTR) {
    throwInternalException(format("attribute log socket: poll: %s", std::strerror(errno)));
  }

  // 3. Accept, read, answer.
  now = Clock::now();
  if (n > 0) {
    for (std::size_t i = 0; i < polledListeners.size(); ++i) {
      if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) accept(*polledListeners[i], events);
    }
  }
  for (std::size_t k = 0; k < polledConns.size(); ++k) {
    Conn& c = *polledConns[k];
    short const revents = n > 0 ? fds[polledListeners.size() + k].revents : 0;
    if (c.ep->state() == SocketEndpoint::State::helloPending) {
      // Called without any socket event once the deadline has passed, so that a silent peer's
      // hello can end.
      if (revents != 0 || now >= c.ep->helloDeadline()) hello(c);
    }
    if (!c.ep->connected()) continue;
    if (revents != 0) {
      c.ep->readTurn(recordError(c));
      if (c.ep->connected()) c.ep->writeTurn();
    }
  }
  // The hellos of connections accepted in this turn go out at once.
  for (std::size_t i = 0; i < conns_.size(); ++i) {
    if (!conns_[i]->ep->helloDone()) hello(*conns_[i]);
  }

  // 4. Closed connections leave at once.
  for (auto it = conns_.begin(); it != conns_.end();) {
    if ((*it)->ep->closed()) {
      closeOut(**it, events);
      it = conns_.erase(it);
    } else {
      ++it;
    }
  }
  // Cleared before the handler runs, so that a handler may call poll() itself and have remove()
  // erase at once. The Reset object covers the paths that raise.
  inTurn_ = false;
  report(events);
  return events.size();
}

bool SocketService::pollUntil(std::function<bool()> const& done, int timeoutMs) {
  Clock::time_point const deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (done()) return true;
    // Worked out afresh each round, so many short turns together still keep to the one deadline.
    // When it has passed, done() gets a last look at what the final turn changed.
    int const left = msUntil(deadline, Clock::now());
    if (left == 0) return done();
    turn(left, &done);
  }
}

bool SocketService::drain(int timeoutMs) {
  // These are full turns, so connections are also accepted and records read while the owed bytes
  // go out. False means that something was still owed at the deadline.
  return pollUntil([this] { return !owes(); }, timeoutMs);
}

}  // namespace Kiv::NboAttrLog
