/*
 * Replicates a directory of slots and transceivers from a source process to its mirrors over Unix
 * or TLS sockets, and decodes captured streams of the same records. Source mounts the ports and
 * the directory on each connection its service reports; Mirror connects, adopts the directory
 * announced to it and keeps it across reconnections, while its Watcher turns changes into lines of
 * text. Network work happens while the owner polls, so pump has to be called repeatedly on both
 * sides. The rest drives pseudo-random changes into a directory, prints it as a table, and replays
 * a recorded stream through a local endpoint.
 */
#include "Replication.h"

#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/AttrLogService.h>
#include <Kiv/Exception.h>
#include <Kiv/GenericIf.h>
#include <Kiv/GenericIfWrappers.h>
#include <Kiv/KivType.h>
#include <Kiv/StreamAdapter.h>
#include <Kiv/Text.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <tuple>
#include <unordered_map>

#include "Dump.h"
#include "generic/EntityGenericIf.h"

namespace vantro::tools {

namespace {

using namespace Inventory::Xcvr;
using Kiv::NboAttrLog::SocketEndpoint;
using Kiv::NboAttrLog::SocketService;
using Kiv::NboAttrLog::UnixSocketEndpoint;
using Op = Kiv::GenericIf::AttributeOp;
using Clock = std::chrono::steady_clock;

// Reads errno, so it has to be called straight after the failing system call, before anything else
// can overwrite it.
[[noreturn]] void fileFailed(char const* what, std::string const& path) {
  Kiv::throwInternalException(Kiv::format("cannot %s %s: %s", what, path.c_str(), std::strerror(errno)));
}

// Text of up to 200 characters passes whole. One of 250 keeps its first 190 and ends in "... (250
// characters)", the length being taken before the cut is assigned.
std::string shorten(std::string s) {
  if (s.size() > 200) s = s.substr(0, 190) + "... (" + std::to_string(s.size()) + " characters)";
  return s;
}

std::string text(Kiv::Ptr<Kiv::GenericIf const> const& w) {
  return w ? w->strRep().str() : std::string("None");
}

// "<path> <attribute>[<key>] = <value>" in the system's text forms, read
// through the generic interface as a script would read it.  `key` is the
// key's wrapper (null: not a collection entry).
std::string describe(Kiv::Entity const& e, Kiv::AttributeId id, Kiv::Ptr<Kiv::GenericIf const> key) {
  std::string line = e.uriPath().str() + " " + e.attributeString(id).str();
  if (key) line += "[" + text(key) + "]";
  try {
    Kiv::Ptr<Kiv::GenericIf> w = Kiv::KivType::genericIf(const_cast<Kiv::Entity*>(&e), true);
    if (key) {
      // A collection's change may be a removal: say so rather than print
      // the default value an absent key reads as.
      Kiv::Ptr<Kiv::GenericIf> has = w->attributeOp(Op(id, Op::kContains), key, nullptr);
      // Only an explicit "False" is taken as a removal; a null answer goes on to the read below.
      if (has && has->strRep() == Kiv::String8("False")) return line + " removed";
    }
    line += " = " + shorten(text(w->attributeOp(Op(id, Op::kGet), key, nullptr)));
  } catch (Kiv::Exception const& ex) {
    // A value that cannot be read still yields a line: what was built so far, followed by the
    // exception's text in brackets.
    line += std::string(" (") + ex.what() + ")";
  }
  return line;
}

// The same with the key in its text form, read with the key type's reader.
std::string describe(Kiv::Entity const& e, Kiv::AttributeId id, std::string const& key) {
  Kiv::Ptr<Kiv::GenericIf const> k;
  // An empty key text means that the attribute is not a collection, and the null wrapper then
  // reads the plain value.
  if (!key.empty()) {
    Kiv::KivAttr const* attr = e.fwkType() ? e.fwkType()->attrById(id) : nullptr;
    try {
      if (attr && attr->keyType()) k = attr->keyType()->genericIf(Kiv::String8(key), true);
    } catch (Kiv::Exception const&) {
    }
    // Without a wrapper for the key no value can be looked up, so the line ends after the key
    // instead of showing the value of something else.
    if (!k) return e.uriPath().str() + " " + e.attributeString(id).str() + "[" + key + "]";
  }
  return describe(e, id, k);
}

// A byte-sized key widens to unsigned here, so 5 prints as "5" and not as a control character.
std::string keyText(unsigned v) { return std::to_string(v); }
std::string keyText(Kiv::String8 const& s) { return Kiv::valueToStrep(s).str(); }

// Gives 0 when there is no descriptor or the query fails. Mirror filters are handed this number,
// so they have to expect 0 as "unknown".
pid_t peerPid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) < 0) return 0;
  return cred.pid;
}

// Every entity of the served tree: the directory, its slots and their
// transceivers.
template <class F>
void forEachEntity(SlotDir& dir, F&& f) {
  f(static_cast<Kiv::Entity&>(dir));
  for (auto it = dir.xcvrSlotIteratorConst(); !it.atEnd(); it.advance()) {
    // The const iterator yields const slots, but Mirror::lost removes adapters from the entities
    // it visits, so the constness is cast away here.
    Slot* s = const_cast<Slot*>(it.ptr());
    f(static_cast<Kiv::Entity&>(*s));
    if (Kiv::Ptr<Xcvr> x = s->xcvr()) f(static_cast<Kiv::Entity&>(*x));
  }
}

}  // namespace

// --- files ----------------------------------------------------------------------

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  // An existing file is emptied as soon as the object is made, before the first write. O_CLOEXEC
  // keeps the descriptor out of programs this process executes.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) fileFailed("write", path_);
}

OutputFile::~OutputFile() {
  // The result of this close is dropped, as a destructor should not throw; a caller who needs to
  // know calls close() first.
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::write(std::span<unsigned char const> bytes) {
  if (fd_ < 0) Kiv::throwInternalException(Kiv::format("cannot write %s: closed", path_.c_str()));
  std::size_t done = 0;
  // write may take only part of the bytes: of 100 it may accept 60, and the next round offers the
  // remaining 40. An interrupted call is simply repeated, and a result of 0 ends in an exception
  // so the loop cannot spin.
  while (done < bytes.size()) {
    ssize_t const r = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) fileFailed("write", path_);
    done += static_cast<std::size_t>(r);
  }
}

void OutputFile::close() {
  if (fd_ < 0) return;
  int const fd = fd_;
  // Cleared before the system call, so that if closing fails and throws, the destructor does not
  // close the same number again, which might by then belong to another file.
  fd_ = -1;
  if (::close(fd) < 0) fileFailed("close", path_);
}

void writeFile(std::string const& path, std::string const& bytes) {
  OutputFile f(path);
  f.write({reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size()});
  // Closed explicitly so that a failure reaches the caller; the destructor would swallow it.
  f.close();
}

// --- source ---------------------------------------------------------------------

struct Source::Conn {
  Kiv::Ptr<SocketEndpoint> ep;
  std::string label;
  pid_t pid = 0;
  // Kept per connection, beside the source-wide refused_, so that one noisy peer does not use up
  // the log lines of the others.
  std::uint64_t refusals = 0;
};

Source::Source(Kiv::Ptr<SlotDir> dir, std::vector<Kiv::Ptr<Inventory::Port>> ports, std::string const& path,
               Log log)
    : dir_(std::move(dir)), ports_(std::move(ports)), log_(std::move(log)) {
  // The callback holds this, so the Source must stay at the same address while the service lives.
  service_ = std::make_unique<SocketService>([this](SocketService::Event const& e) { onEvent(e); });
  // An empty path opens no Unix socket; listenTls can still add a listener.
  if (!path.empty()) service_->listen(Kiv::String8(path), Kiv::String8("mirror"));
}

std::uint16_t Source::listenTls(std::shared_ptr<Kiv::NboAttrLog::TlsContext const> ctx,
                                Kiv::NboAttrLog::TcpAddress const& address) {
  auto l = std::make_unique<Kiv::NboAttrLog::TlsListener>(std::move(ctx), address);
  // Read before the listener is moved into the service, since l is null afterwards.
  std::uint16_t const port = l->port();
  service_->listenerIs(std::move(l), Kiv::String8("mirror"));
  return port;
}

Source::~Source() {
  // Close every connection before the inventory goes: the mirrors see the
  // end of their stream.
  service_.reset();
  // Emptied after the service, so that an event raised while the service closes would still find
  // its list intact.
  conns_.clear();
}

void Source::say(std::string const& line) const {
  if (log_) log_("source: " + line);
}

void Source::onEvent(SocketService::Event const& e) {
  using T = SocketService::EventType;
  std::string const peer = e.peer.str();
  switch (e.type) {
    case T::connected: {
      auto c = std::make_unique<Conn>();
      c->ep = e.endpoint;
      c->pid = peerPid(e.endpoint->fd());
      c->label = peer;
      // Mounting comes before the connection is listed: if it throws, conns_ never holds a
      // half-mounted entry.
      mount(*c);
      say(peer + " connected");
      conns_.push_back(std::move(c));
      break;
    }
    case T::dropped: {
      auto it = std::find_if(conns_.begin(), conns_.end(),
                             [&](auto const& c) { return c->ep.ptr() == e.endpoint.ptr(); });
      std::string const why = e.reason.str();
      // An orderly end is recognised by this exact reason text. With another reason the connection
      // counts in dropped_, as a refused one does below.
      bool const clean = why == "peer closed";
      if (!clean) ++dropped_;
      say(peer + (clean ? " disconnected" : " dropped: " + why));
      if (it != conns_.end()) conns_.erase(it);
      break;
    }
    case T::refused:
      ++dropped_;
      say("refused " + peer + ": " + e.reason.str());
      break;
    case T::recordError: {
      ++refused_;
      auto it = std::find_if(conns_.begin(), conns_.end(),
                             [&](auto const& c) { return c->ep.ptr() == e.endpoint.ptr(); });
      // A hostile peer may send millions: the first few are told.
      std::uint64_t const n = it != conns_.end() ? ++(*it)->refusals : 0;
      if (n <= 3) say(peer + " write refused: " + e.reason.str());
      if (n == 3) say(peer + ": further refusals are only counted");
      break;
    }
    case T::acceptError:
      say("accept: " + e.reason.str() + "; backing off");
      break;
  }
}

void Source::mount(Conn& c) {
  Kiv::Ptr<SocketEndpoint> const& ep = c.ep;
  // The handler is installed before anything is mounted, so whatever mounting sends is already in
  // the capture.
  if (capture_) {
    // The handler shares ownership of the file, which therefore outlives captureOpen_ if need be.
    // After a failed write the first error is kept and later bytes are skipped; nothing is thrown
    // into the endpoint, so a full disk does not cost the mirror its connection.
    ep->captureIs([this, file = capture_](std::span<unsigned char const> b) {
      if (!captureError_.empty()) return;
      try {
        file->write(b);
      } catch (Kiv::Exception const& ex) {
        captureError_ = ex.what();
      }
    });
    // Moved from waiting to in use: the next mirror finds capture_ null and is not recorded, while
    // captureEnd can still close the file.
    captureOpen_ = capture_;
    capture_ = nullptr;  // one mirror's stream
  }
  if (capacity_) ep->out()->capacityIs(capacity_);
  // A mirror only reads: its log is a read-only proxy, so the writes it
  // sends fail the adapters' peer-write check and are refused.
  ep->out()->readOnlyIs(true);
  // Peer writes are checked; the runtime refuses those of a read-only peer.
  Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags;
  flags.set(Kiv::StreamAdapter::kCheckPeerWritableBit);
  // Ports first: slot records refer to them by their ids on this log.
  for (auto const& p : ports_) ep->mount(p, flags);
  ep->mount(dir_, flags);
}

void Source::capacityIs(std::size_t bytes) {
  capacity_ = bytes;
  // For open connections 0 restores the default size, whereas mount, given 0, leaves a new log as
  // it was made.
  for (auto& c : conns_) c->ep->out()->capacityIs(bytes ? bytes : Kiv::Connection::Out::kDefaultBufferSize);
}

void Source::captureIs(std::string const& path) {
  // The file is created now, so a bad path throws here and not when a mirror arrives. It then
  // waits for the next connection; mirrors already connected are not recorded.
  capture_ = path.empty() ? nullptr : std::make_shared<OutputFile>(path);
}

void Source::captureEnd() {
  // Two files may be open: one still waiting for a mirror and one in use.
  for (auto* f : {&capture_, &captureOpen_}) {
    if (!*f) continue;
    try {
      (*f)->close();
    } catch (Kiv::Exception const& ex) {
      // Only the first error is kept, since a write failure explains more than the close that
      // follows it.
      if (captureError_.empty()) captureError_ = ex.what();
    }
    *f = nullptr;
  }
}

void Source::pump(int timeoutMs) { service_->poll(timeoutMs); }

std::size_t Source::mirrors(Filter const& counted) const {
  return static_cast<std::size_t>(std::count_if(conns_.begin(), conns_.end(), [&](auto const& c) {
    // An empty filter counts all connected mirrors; otherwise the filter decides by process id.
    return c->ep->connected() && (!counted || counted(c->pid));
  }));
}

bool Source::drain(int timeoutMs, Filter const& counted) {
  // A mirror that disconnects no longer holds this up, so the result is also true when no counted
  // mirror is left. False means the time ran out with data still owed.
  return service_->pollUntil(
      [&] {
        return std::none_of(conns_.begin(), conns_.end(), [&](auto const& c) {
          return c->ep->connected() && (!counted || counted(c->pid)) && c->ep->owes();
        });
      },
      timeoutMs);
}

bool Source::awaitMirrors(std::size_t n, int timeoutMs, Filter const& counted) {
  // Returns once at least n are there, at once if they already are.
  return service_->pollUntil([&] { return mirrors(counted) >= n; }, timeoutMs);
}

std::size_t Source::entities() const {
  std::size_t n = ports_.size();
  // With 2 ports, the directory, 3 slots and 2 transceivers the count is 2 + 1 + 3 + 2 = 8.
  forEachEntity(*dir_, [&](Kiv::Entity&) { ++n; });
  return n;
}

std::vector<std::string> Source::tableReport() const {
  std::vector<std::string> lines;
  std::size_t const served = entities();
  for (auto const& c : conns_) {
    auto const t = c->ep->demuxer()->tableSizes();
    lines.push_back(
        Kiv::format("%s: adapters by id %zu, by entity %zu, inbound flows %zu, outbound flows %zu "
                    "(%zu queued), mirrors made %zu; entities served %zu",
                    c->label.c_str(), t.reactors, t.byEntity, t.flowsIn, t.flowsOut, t.flowsQueued, t.orphans,
                    served)
            .str());
  }
  return lines;
}

long long Source::tableExcess() const {
  // Starting from 0 means that tables smaller than the tree report 0 and not a negative number.
  // With 8 entities served, 10 adapters by id, 8 by entity and 9 outbound flows, the result is 2.
  // The casts to signed keep 7 - 8 from wrapping round.
  long long worst = 0;
  auto const served = static_cast<long long>(entities());
  for (auto const& c : conns_) {
    auto const t = c->ep->demuxer()->tableSizes();
    worst =
        std::max({worst, static_cast<long long>(t.reactors) - served,
                  static_cast<long long>(t.byEntity) - served, static_cast<long long>(t.flowsOut) - served});
  }
  return worst;
}

// --- mirror ---------------------------------------------------------------------

// Generic observers of the mirrored entities: each change they hear, by
// attribute identifier, becomes one line read through the generic
// interface (the attribute's name from the type registry, the key and the
// value in their text forms).  The children an entity holds (a
// directory's slots, a slot's transceiver) are watched as they appear and
// forgotten as they go, whatever attribute holds them.
class Mirror::Watcher {
 public:
  explicit Watcher(Mirror& m) : m_(m) {}
  ~Watcher() { clear(); }

  void watchRoot(Kiv::Entity& root) {
    // The old tree's observers go first, because a newly adopted directory replaces the former one
    // entirely.
    clear();
    watchTree(root, nullptr, 0, std::string());
  }

  void clear() {
    // Both tables are empty before the first observer is detached, so nothing can be looked up in
    // them half cleared.
    auto all = std::move(watched_);
    watched_.clear();
    at_.clear();
    for (auto& [e, w] : all) w.watch->detach();
  }

 private:
  // The observer of one entity: the entity type's generic wrapper, whose
  // generic callbacks come here.
  class Watch {
   public:
    virtual ~Watch() = default;
    virtual void detach() = 0;
  };
  template <class E>
  class WatchOf final : public E::GenericIf_, public Watch {
   public:
    WatchOf(Kiv::Ptr<E> const& e, Watcher& w) : E::GenericIf_(e, true), w_(&w), e_(e.ptr()) {}
    void onAttribute(Kiv::AttributeId id) override {
      // A null key tells changed() either that the attribute is not a collection or that a
      // collection changed without saying where.
      if (w_) w_->changed(*e_, id, nullptr);
    }
    void onAttribute(Kiv::AttributeId id, Kiv::Ptr<Kiv::GenericIf const>& key) override {
      if (w_) w_->changed(*e_, id, key);
    }
    // The wrapper is reference-counted and might outlive the Watcher; with w_ null a late callback
    // does nothing.
    void detach() override { w_ = nullptr; }

   private:
    Watcher* w_;
    E* e_;
  };

  struct Watched {
    // Owns the observer. watch points at the same object through its other base class, so it is
    // valid only while this reference is held.
    Kiv::Ptr<Kiv::GenericIf> wrapper;
    Watch* watch = nullptr;
    // Together with attr and key this repeats the child's entry in at_, so that unwatch can remove
    // it. The root has a null parent and no entry there.
    Kiv::Entity* parent = nullptr;
    Kiv::AttributeId attr = 0;
    std::string key;
  };
  using Place = std::tuple<Kiv::Entity const*, Kiv::AttributeId, std::string>;

  template <class E>
  bool tryWatch(Kiv::Entity& e, Watched& w) {
    // A failed cast leaves w untouched, which lets watchTree try one type after another with the
    // same record.
    auto* typed = dynamic_cast<E*>(&e);
    if (!typed) return false;
    auto p = Kiv::make<WatchOf<E>>(Kiv::Ptr<E>(typed), *this);
    w.watch = p.ptr();
    w.wrapper = Kiv::Ptr<Kiv::GenericIf>(p.ptr());
    return true;
  }

  void watchTree(Kiv::Entity& e, Kiv::Entity* parent, Kiv::AttributeId attr, std::string const& key) {
    if (watched_.count(&e)) return;
    Watched w;
    w.parent = parent;
    w.attr = attr;
    w.key = key;
    // The chain stops at the first type that fits. An entity of another type is not watched, and
    // neither are its children.
    if (!tryWatch<SlotDir>(e, w) && !tryWatch<Slot>(e, w) && !tryWatch<Xcvr>(e, w)) return;
    // Entered before the children are visited: syncAttr leads back into this function, and the
    // check at its top ends the recursion for an entity already listed.
    watched_.emplace(&e, std::move(w));
    if (parent) at_[Place(parent, attr, key)] = &e;
    // And the children it holds already.
    Kiv::KivType const* type = e.fwkType();
    if (!type) return;
    for (auto const& a : type->attributeQ()) {
      if (a->valueType() && a->valueType()->isEntity()) syncAttr(e, a->id());
    }
  }

  void unwatch(Kiv::Entity const* e) {
    // The pointer serves only as a key here and is not followed, so it need not point at a live
    // entity.
    auto it = watched_.find(e);
    if (it == watched_.end()) return;
    Watched w = std::move(it->second);
    watched_.erase(it);
    w.watch->detach();
    if (w.parent) at_.erase(Place(w.parent, w.attr, w.key));
    // Its children go with it.
    std::vector<Kiv::Entity const*> children;
    // Collected first, because the recursive call erases from watched_ and could invalidate this
    // loop's iterator.
    for (auto const& [c, cw] : watched_)
      if (cw.parent == e) children.push_back(c);
    for (auto const* c : children) unwatch(c);
  }

  // The child entity `e` holds under attribute `id` (and key), or null: an
  // entity value whose parent is `e` (a port a slot refers to is not).
  static Kiv::Entity* childAt(Kiv::Entity& e, Kiv::AttributeId id,
                              Kiv::Ptr<Kiv::GenericIf const> const& key) {
    try {
      Kiv::Ptr<Kiv::GenericIf> w = Kiv::KivType::genericIf(&e, true);
      if (key) {
        Kiv::Ptr<Kiv::GenericIf> has = w->attributeOp(Op(id, Op::kContains), key, nullptr);
        // Anything but an explicit "True" means no child here, while describe() needs an explicit
        // "False" to report a removal.
        if (!has || has->strRep() != Kiv::String8("True")) return nullptr;
      }
      Kiv::Ptr<Kiv::GenericIf> v = w->attributeOp(Op(id, Op::kGet), key, nullptr);
      auto const* ve = dynamic_cast<Kiv::GenericIfEntity const*>(v.ptr());
      Kiv::Entity* child = ve ? ve->entity() : nullptr;
      return child && child->parent() == &e ? child : nullptr;
    } catch (Kiv::Exception const&) {
      return nullptr;
    }
  }

  void syncEntry(Kiv::Entity& e, Kiv::AttributeId id, Kiv::Ptr<Kiv::GenericIf const> const& key) {
    std::string const k = key ? text(key) : std::string();
    Kiv::Entity* now = childAt(e, id, key);
    auto it = at_.find(Place(&e, id, k));
    Kiv::Entity const* was = it == at_.end() ? nullptr : it->second;
    // Compares the child recorded at this place with the one there now. If a slot's transceiver X1
    // was replaced by X2, X1 and what hangs below it are dropped and X2 is watched; an unchanged
    // child keeps its observer.
    if (was == now) return;
    if (was) unwatch(was);
    if (now) watchTree(*now, &e, id, k);
  }

  // Every entry of attribute `id` of `e` again (a change reported without
  // its key, or a new entity's children).
  void syncAttr(Kiv::Entity& e, Kiv::AttributeId id) {
    Kiv::KivAttr const* a = e.fwkType() ? e.fwkType()->attrById(id) : nullptr;
    if (!a || !a->valueType() || !a->valueType()->isEntity()) return;
    if (!a->keyType()) {
      syncEntry(e, id, nullptr);
      return;
    }
    // Entries gone...
    std::vector<Kiv::Entity const*> gone;
    for (auto const& [place, child] : at_) {
      if (std::get<0>(place) == &e && std::get<1>(place) == id && child->parent() != &e)
        gone.push_back(child);
    }
    for (auto const* c : gone) unwatch(c);
    // ...and every entry there now.
    try {
      Kiv::Ptr<Kiv::GenericIf> w = Kiv::KivType::genericIf(&e, true);
      // The keys are copied and the iterator released before the entries are synced, so no
      // observer is attached or dropped with the iterator open.
      std::vector<Kiv::Ptr<Kiv::GenericIf const>> keys;
      Kiv::GenericIf::AttributeIteratorConst it = w->attributeIteratorConst(id);
      while (w->attributeIterator_nonNull(it)) {
        keys.push_back(w->attributeIterator_iterKey(it));
        w->attributeIterator_iterInc(it);
      }
      w->attributeIterator_iterDel(it);
      for (auto const& k : keys) syncEntry(e, id, k);
    } catch (Kiv::Exception const&) {
    }
  }

  void changed(Kiv::Entity& e, Kiv::AttributeId id, Kiv::Ptr<Kiv::GenericIf const> const& key) {
    // Only a change somebody reads is put into words.
    if (m_.reporting_ && m_.onChange_) m_.onChange_(describe(e, id, key));
    Kiv::KivAttr const* a = e.fwkType() ? e.fwkType()->attrById(id) : nullptr;
    if (!a || !a->valueType() || !a->valueType()->isEntity()) return;
    // A keyed change touches one entry, and so does a change of an attribute without keys. A keyed
    // attribute reported without its key has to be gone through whole.
    if (key || !a->keyType()) {
      syncEntry(e, id, key);
    } else {
      syncAttr(e, id);
    }
  }

  Mirror& m_;
  std::unordered_map<Kiv::Entity const*, Watched> watched_;
  // Leads from a place (parent, attribute, key text) to the child watched there. It remembers the
  // former child, which the entity itself can no longer tell once it has been replaced.
  std::map<Place, Kiv::Entity const*> at_;
};

Mirror::Mirror(std::string path, std::string name, std::function<void(std::string const&)> onChange)
    : path_(std::move(path)),
      name_(std::move(name)),
      onChange_(std::move(onChange)),
      watcher_(std::make_unique<Watcher>(*this)) {}

Mirror::~Mirror() {
  // The observers go first, so that taking the adapters off the entities in lost() is not reported
  // as changes.
  watcher_.reset();
  if (ep_) lost("closed", false);
}

bool Mirror::connect(int helloTimeoutMs, std::string* why) {
  if (ep_) return true;
  Kiv::Ptr<SocketEndpoint> ep;
  try {
    if (tls_) {
      ep = Kiv::NboAttrLog::TlsEndpoint::connect(tls_, tlsAddress_, Kiv::Name(name_), helloTimeoutMs);
    } else {
      ep = UnixSocketEndpoint::connect(Kiv::String8(path_), Kiv::Name(name_), helloTimeoutMs);
    }
  } catch (Kiv::Exception const& e) {
    // A failed attempt changes no member: ended_, the totals and the kept directory stay as the
    // last connection left them.
    if (why) *why = e.what();
    return false;
  }
  ep_ = ep;
  // The source, as the connection's counters name it.
  ep_->out()->peerNameIs(Kiv::String8(path_));
  ++connections_;
  // State of one connection starts afresh here, while dir_ and the record and byte totals carry
  // over.
  inSync_ = false;
  broken_ = false;
  ended_.clear();
  // The handler holds this, which is why lost() takes it off again before letting the endpoint go.
  ep_->demuxer()->orphanHandlerIs([this](Kiv::Ptr<Kiv::Entity> const& e) { adopt(e); });
  return true;
}

void Mirror::tlsIs(std::shared_ptr<Kiv::NboAttrLog::TlsContext const> ctx,
                   Kiv::NboAttrLog::TcpAddress address) {
  // A non-null tls_ is what makes connect() choose TLS. The change takes effect at the next
  // connect; a connection already open stays as it is.
  tls_ = std::move(ctx);
  tlsAddress_ = std::move(address);
  path_ = "tls://" + tlsAddress_.str();
}

std::vector<Kiv::NboAttrLog::ConnectionStats> Mirror::connectionStats() const {
  if (!ep_) return {};
  return {Kiv::NboAttrLog::statsOf(*ep_)};
}

// A directory the source announced.  The first becomes the mirror's; on a
// later connection the directory the mirror kept takes the new one's place
// under the id the source gave it, so the first sync that follows is
// applied to what the mirror holds.
void Mirror::adopt(Kiv::Ptr<Kiv::Entity> const& e) {
  auto* d = dynamic_cast<SlotDir*>(e.ptr());
  if (!d) return;
  // A directory of another name is a different one: it replaces the kept directory, and the
  // observers move to it.
  if (!dir_ || dir_->name() != d->name()) {
    dir_ = Kiv::Ptr<SlotDir>(d);
    watcher_->watchRoot(*dir_);
    return;
  }
  if (d == dir_.ptr()) return;
  Kiv::Ptr<Kiv::NboAttrLog::Demuxer> const demux = ep_->demuxer();
  Kiv::Ptr<Kiv::NboAttrLog::Out> const out = ep_->out();
  Kiv::Ptr<Kiv::StreamAdapter> const announced = demux->reactorOf(d, out.ptr());
  if (!announced) return;
  // Taken before the announced adapter is removed, because the id is known only through it.
  Kiv::EntityId const id = announced->entityId();
  // The order matters. The new directory's adapter leaves the log, whatever still answers to the
  // id is removed, and only then is the id given to the kept directory, so two adapters never
  // claim it together.
  d->kivNboAttrLogSaDel(Kiv::Ptr<Kiv::NboAttrLog::Out const>(out.ptr()));
  if (demux->reactor(id)) demux->reactorDel(id);
  Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa> sa =
      dir_->kivNboAttrLogSaIs(demux->settings().orphanAdapterFlags, 1, out, nullptr);
  // From here on, records the source sends under this id land in dir_.
  sa->doEntityIdIs(id, demux, true);
}

void Mirror::lost(std::string const& why, bool broken) {
  // Needs a non-null ep_. The directory itself stays, so its contents can still be read while
  // there is no connection.
  ended_ = why;
  broken_ = broken;
  // The counters belong to the endpoint and go with it, so they are added to the totals first.
  // After 120 records on one connection and 30 on the next, recordsReceived() gives 150.
  recordsBefore_ += ep_->demuxer()->counters().records;
  bytesBefore_ += ep_->bytesReceived();
  // What the mirror keeps leaves this connection's log: its adapters would
  // otherwise hold the log and write into it.
  if (dir_) {
    Kiv::Ptr<Kiv::NboAttrLog::Out const> const out(ep_->out().ptr());
    forEachEntity(*dir_, [&](Kiv::Entity& e) { e.kivNboAttrLogSaDel(out); });
  }
  // Removed while ep_ is still at hand: if something else keeps the demuxer alive, it must not
  // call into a Mirror that may be gone.
  ep_->demuxer()->orphanHandlerIs(nullptr);
  ep_ = nullptr;
}

bool Mirror::pump(int timeoutMs) {
  if (!ep_) return false;
  bool alive = true;
  try {
    alive = ep_->poll(timeoutMs);
  } catch (Kiv::Exception const& e) {
    // The endpoint's state tells two failures apart: if it has closed, the stream is lost,
    // otherwise just one record was.
    if (ep_->closed()) {
      lost(std::string("broken stream: ") + e.what(), true);
      return false;
    }
    // A record the mirror cannot apply: refused, counted, and the stream
    // goes on with the next one.
    ++refused_;
    if (onRefusal_) onRefusal_(e.what());
  }
  // Checked before the end of the connection, so a source that completes the sync and closes
  // within one poll still counts as synced. The flag then stays set until the next connect.
  if (ep_->demuxer()->firstSyncComplete()) inSync_ = true;
  if (!alive) {
    // The reason and the broken flag are read while ep_ still exists, as lost() releases it.
    std::string const why = ep_->closeReason().str();
    lost(why.empty() ? std::string("peer closed") : why, ep_->demuxer()->broken());
    return false;
  }
  return true;
}

std::uint64_t Mirror::recordsReceived() const {
  // Earlier connections are in the stored total and the live one is added on top, so the sum does
  // not fall back when a connection ends.
  return recordsBefore_ + (ep_ ? ep_->demuxer()->counters().records : 0);
}
std::uint64_t Mirror::bytesReceived() const { return bytesBefore_ + (ep_ ? ep_->bytesReceived() : 0); }

// --- change generator -----------------------------------------------------------

ChangeGenerator::ChangeGenerator(SlotDir& dir, std::vector<Kiv::Ptr<Inventory::Port>> ports,
                                 std::uint32_t seed)
    : dir_(dir), ports_(std::move(ports)), rng_(seed) {}

void ChangeGenerator::apply(unsigned n) {
  for (unsigned i = 0; i < n; ++i) one();
}

void ChangeGenerator::one() {
  auto pick = [&](unsigned n) { return static_cast<unsigned>(rng_() % n); };
  // The highest id is looked up once and kept. An empty directory leaves it at 0, so the next call
  // looks again.
  if (maxSlotId_ == 0) {
    for (auto it = dir_.xcvrSlotIteratorConst(); !it.atEnd(); it.advance())
      maxSlotId_ = std::max(maxSlotId_, it.ptr()->slotId().value());
    if (maxSlotId_ == 0) return;
  }
  // Every slot removed is made again at once, so the ids stay those of
  // the start.
  Kiv::Ptr<Slot> s = dir_.xcvrSlot(Inventory::SlotId(1 + pick(maxSlotId_)));
  if (!s) return;
  unsigned const id = s->slotId().value();
  // One draw supplies the parameters of the change, its different bits and remainders serving
  // different choices. The draws come in a fixed order (slot, v, kind), so adding or moving one
  // alters what a given seed produces.
  unsigned const v = static_cast<unsigned>(rng_());
  ++applied_;
  // The kinds, the most frequent first; replacements are rarer, as on a
  // real front panel, but still many a second.
  unsigned const kind = pick(100);
  Kiv::Ptr<Xcvr> x = s->xcvr();
  if (kind < 12) {
    s->derivedNameIs(Kiv::format("Ethernet%u/%u", id, v % 8));
  } else if (kind < 16) {
    s->mboDeviceIs(v % 2 ? finisar300m : avagoAFBR81RxyZ_AFBR82RxyZ);
  } else if (kind < 20) {
    s->mdioPortAddressIs(Hardware::Mdio::PortAddr(static_cast<std::uint8_t>(v & 0x1f)));
  } else if (kind < 24) {
    s->xcvrSlotCapabilitiesIs(XcvrSlotCapabilities(v & 1, v & 2, v & 4));
  } else if (kind < 32) {
    auto const lane = static_cast<unsigned char>(v % 12);
    if (v & 0x100) {
      s->laneToChannelMappingDel(LaneId(lane));
    } else {
      // Shifts bind tighter than &, so these are bits 12 to 14 and 16 to 18. For v = 0x53000 the
      // lane is 8 and the channel description is (3, 5).
      s->laneToChannelMappingIs(LaneId(lane), ChannelDesc(static_cast<unsigned char>(v >> 12 & 7),
                                                          static_cast<unsigned char>(v >> 16 & 7)));
    }
  } else if (kind < 36) {
    auto const key = static_cast<unsigned char>(v % 4);
    if (v & 0x100) {
      s->smbusDeviceIdDel(key);
    } else {
      // Bit 8 is clear in this branch, so (v >> 8) % 16 is even and the result runs from 0x50 to
      // 0x5e in steps of two.
      s->smbusDeviceIdIs(key, Hardware::SmbusDeviceId(static_cast<std::uint8_t>(0x50 + (v >> 8) % 16)));
    }
  } else if (kind < 44) {
    // Values run from 0 to 124.875 in eighths, which a float holds exactly, so both sides can be
    // compared without rounding.
    s->scaledXcvrRxTraceLengthIs(static_cast<unsigned char>(v % 4), static_cast<float>(v % 1000) / 8.0f);
  } else if (kind < 52) {
    s->scaledXcvrTxTraceLengthIs(static_cast<unsigned char>(v % 4), static_cast<float>(v % 1000) / 8.0f);
  } else if (kind < 56) {
    unsigned const key = 1 + v % 3;
    // Without ports only deletion is left, which also keeps the remainder below from dividing by
    // zero.
    if (v & 0x100 || ports_.empty()) {
      s->portDel(key);
    } else {
      // The index starts at bit 9, because bit 8 has already chosen between deleting and setting
      // and is 0 here.
      s->portIs(key, ports_[(v >> 9) % ports_.size()]);
    }
  } else if (kind < 58) {
    dir_.xumIs(v % 1000);
  } else if (kind < 90) {
    // An empty cage is filled first, so this branch also brings back transceivers that a later one
    // removed.
    if (!x) x = s->xcvrIs(s->slotId());
    switch (v % 8) {
      case 0:
        x->serialNumIs(Kiv::format("SN%08u", v % 100000000));
        break;
      case 1:
        x->firmwareRevIs(Kiv::format("2.%u.%u", v % 4, v % 10));
        break;
      case 2:
        x->deviationIs(v & 0x100 ? "lowPowerMode" : "txDisableSupported", v & 0x200);
        break;
      case 3:
        x->deviationDel("lowPowerMode");
        break;
      case 4:
        x->validIs(v & 1);
        break;
      case 5:
        x->generationIdIs(Fru::GenerationId(v % 65536));
        break;
      case 6:
        x->uNumIs(static_cast<unsigned short>(v));
        break;
      default:
        x->descriptionIs(Kiv::format("transceiver, revision %u", v % 100));
        break;
    }
  } else if (kind < 95) {
    // The transceiver replaced, or the cage emptied.
    s->xcvrDel();
    // Three times in four a new transceiver follows at once; otherwise the cage stays empty until
    // another change fills it.
    if (v % 4 != 0) {
      Kiv::Ptr<Xcvr> nx = s->xcvrIs(s->slotId());
      nx->modelNameIs(Kiv::format("XM-%u-replaced", v % 1000));
      nx->serialNumIs(Kiv::format("SN-R%06u", v % 1000000));
      nx->deviationIs("lowPowerMode", v & 1);
    }
  } else {
    // The slot replaced by one of another slot type, filled again.
    Kiv::String8 const type = s->slotType() == Kiv::String8("qsfp28") ? "sfp" : "qsfp28";
    // Fetched before the slot is deleted, so that the reference can be carried over to its
    // successor.
    Kiv::Ptr<Inventory::Port> port = s->port(1);
    dir_.xcvrSlotDel(s->slotId());
    // The same id is used again, which keeps the cached highest id valid.
    Kiv::Ptr<Slot> ns = dir_.xcvrSlotIs(Inventory::SlotId(id), type);
    ns->derivedNameIs(Kiv::format("Ethernet%u", id));
    if (port) ns->portIs(1, port);
    ns->laneToChannelMappingIs(LaneId(0), ChannelDesc(0, 1));
    // Half of the replaced slots are left without a transceiver.
    if (v % 2) {
      Kiv::Ptr<Xcvr> nx = ns->xcvrIs(ns->slotId());
      nx->modelNameIs("XM-100-sfp");
      nx->serialNumIs(Kiv::format("SN-S%06u", v % 1000000));
    }
  }
}

// --- table ----------------------------------------------------------------------

std::string slotTable(SlotDir const& dir) {
  std::ostringstream out;
  char buf[256];
  std::snprintf(buf, sizeof buf, "%5s  %-8s %-12s %-28s %5s  %-22s %s\n", "slot", "type", "name", "mboDevice",
                "lanes", "transceiver", "serial");
  out << buf;
  // By slot number, as a person reads a front panel.
  std::vector<Slot const*> slots;
  for (auto it = dir.xcvrSlotIteratorConst(); !it.atEnd(); it.advance()) slots.push_back(it.ptr());
  std::sort(slots.begin(), slots.end(),
            [](Slot const* a, Slot const* b) { return a->slotId().value() < b->slotId().value(); });
  for (Slot const* sp : slots) {
    Slot const& s = *sp;
    Kiv::Ptr<Xcvr> x = s.xcvr();
    // A temporary string behind a c_str() lives until this statement ends, by which time its text
    // is in buf. An empty cage prints "-" in the last two columns.
    std::snprintf(buf, sizeof buf, "%5u  %-8s %-12s %-28s %5u  %-22s %s\n", s.slotId().value(),
                  s.slotType().c_str(), s.derivedName().c_str(), stringValue(s.mboDevice()).c_str(),
                  s.laneToChannelMappingMap().members(), x ? x->modelName().c_str() : "-",
                  x ? x->serialNum().c_str() : "-");
    out << buf;
  }
  return out.str();
}

}  // namespace vantro::tools

namespace vantro::tools {

namespace {

// The key at the start of a collection record's payload, in its text form.
std::string keyFromPayload(Kiv::KivAttr const* attr, std::vector<unsigned char> const& payload) {
  // An empty result tells callers that the attribute has no key, or that the attribute is not
  // known.
  if (!attr || !attr->keyType()) return std::string();
  // The payload does not say how wide its key is, so the key type's name decides: a string, one
  // byte, or four bytes for the rest. A key type of another width would need a case of its own.
  std::string const type = attr->keyType()->name().c_str();
  Kiv::ByteConnection::In in(payload);
  try {
    if (type.find("String") != std::string::npos) return keyText(in.nextString());
    if (type.find("unsigned char") != std::string::npos || type == "LaneId") return keyText(in.nextU8());
    return keyText(in.nextU32());
  } catch (Kiv::Exception const&) {
    // A payload too short for its key still gets a line, with this mark in the key's place.
    return "?";
  }
}

char const* transactionName(unsigned t) {
  switch (t) {
    case 0:
      return "begin";
    case 1:
      return "abort";
    case 2:
      return "end";
    // Also reached by the 9 that decodeCapture passes for a marker with an empty payload.
    default:
      return "?";
  }
}

}  // namespace

Kiv::NboAttrLog::ServiceCounters Source::serviceCounters() const {
  return Kiv::NboAttrLog::statsOf(*service_);
}

std::vector<Kiv::NboAttrLog::ConnectionStats> Source::connectionStats() const {
  std::vector<Kiv::NboAttrLog::ConnectionStats> out;
  for (auto const& conn : conns_) {
    Kiv::NboAttrLog::ConnectionStats s = Kiv::NboAttrLog::statsOf(*conn->ep);
    // Uses the name saved when the mirror connected, the one the log lines show, so both can be
    // matched.
    s.peer = Kiv::String8(conn->label);
    out.push_back(std::move(s));
  }
  return out;
}

Kiv::NboAttrLog::ConnectionStats Mirror::stats() const {
  Kiv::NboAttrLog::ConnectionStats s;
  // Without a connection the counters stay as default-made, but the name is still set, so the row
  // remains attributable.
  if (ep_) s = Kiv::NboAttrLog::statsOf(*ep_);
  s.peer = Kiv::String8(name_);
  return s;
}

Kiv::NboAttrLog::ServiceCounters Mirror::serviceCounters() const noexcept {
  Kiv::NboAttrLog::ServiceCounters s;
  // A mirror makes connections instead of accepting them, and reports them here. With 3 made and
  // the last still open, it gives 3 accepted, 2 closed and 2 resyncs; once that one ends, closed
  // becomes 3.
  s.accepted = connections_;
  s.closed = connections_ > 0 && ep_ ? connections_ - 1 : connections_;
  s.resyncs = connections_ > 1 ? connections_ - 1 : 0;
  return s;
}

namespace {

// One decoded record as JSON: its members in the documented order.
class JsonRecord {
 public:
  JsonRecord(std::size_t n, char const* kind) {
    // The closing brace is left to str(), so members can be added up to then. Kinds and member
    // names go in unescaped and must be plain text; values given to add() are quoted.
    s_ = "{\"n\": " + std::to_string(n) + ", \"kind\": \"" + kind + "\"";
  }
  JsonRecord& add(char const* name, std::string const& v) {
    s_ += std::string(", \"") + name + "\": " + jsonQuoted(v);
    return *this;
  }
  JsonRecord& number(char const* name, std::size_t v) {
    s_ += std::string(", \"") + name + "\": " + std::to_string(v);
    return *this;
  }
  JsonRecord& flag(char const* name) {
    s_ += std::string(", \"") + name + "\": true";
    return *this;
  }
  std::string str() const { return s_ + "}"; }

 private:
  std::string s_;
};

}  // namespace

bool decodeCapture(std::span<unsigned char const> bytes, std::ostream& out, bool json) {
  using namespace Kiv::NboAttrLog;
  // The bytes are read twice: the frame reader yields each header, and this endpoint applies the
  // record. That way the entities announced earlier exist here and can give later records their
  // paths and names.
  auto ep = Kiv::make<Endpoint>(Kiv::Name("decoder"), 1);
  // Every peer write is accepted here: the decoder only reads.
  FrameReader reader(bytes);
  Frame f;
  std::size_t n = 0;
  std::size_t at = 0;
  try {
    while (reader.next(f)) {
      // at and end bound one whole frame: with frames of 40 and 25 bytes the endpoint receives
      // bytes 0 to 39, then 40 to 64.
      std::size_t const end = reader.offset();
      MsgHeader const& h = f.header;
      // Taken before the record is applied; an announcement that did not lengthen the list is
      // reported as refused.
      std::size_t const orphansBefore = ep->demuxer()->orphans().size();
      std::string failure;
      try {
        ep->receive(bytes.data() + at, end - at);
      } catch (Kiv::Exception const& e) {
        // A refused record is noted on its own line and decoding goes on. Damage found by the
        // frame reader reaches the outer handler instead and ends the run.
        failure = e.what();
      }
      at = end;
      std::ostringstream line;
      line << "#" << ++n << " ";
      // Marks the end of the "#12 " prefix, 4 in this case, so that the JSON text member can leave
      // out the number that "n" already carries.
      std::size_t const textAt = static_cast<std::size_t>(line.tellp());
      // Stays as it is for a plain value record; the other kinds replace it below.
      JsonRecord rec(n, "set");
      if (isFirstSyncMark(h)) {
        FirstSyncMark const m = readFirstSyncMark(f.payload);
        line << "first sync complete: " << m.roots << " root(s), " << m.recordsBefore << " records before";
        rec = JsonRecord(n, "first-sync");
      } else if (h.entityId == kOrphanEntityId && h.attrId == kOrphanAttrId) {
        auto const& orphans = ep->demuxer()->orphans();
        if (orphans.size() > orphansBefore) {
          Kiv::Entity const& e = *orphans.back();
          line << "announce " << e.fwkType()->name().c_str() << " " << e.uriPath().c_str();
          rec = JsonRecord(n, "announce");
          rec.add("type", e.fwkType()->name().c_str()).add("path", e.uriPath().str());
          if (auto const* port = dynamic_cast<Inventory::Port const*>(&e)) {
            line << " description " << Kiv::valueToStrep(port->description()).c_str();
            rec.add("description", Kiv::valueToStrep(port->description()).str());
          }
        } else {
          line << "announce (refused)";
          rec = JsonRecord(n, "announce");
        }
      } else {
        Kiv::Ptr<Kiv::StreamAdapter> sa = ep->demuxer()->reactor(h.entityId);
        Kiv::Entity* e = sa ? sa->kivNotifierEntity() : nullptr;
        // The sign carries the operation: a negative attribute id is a removal, and its magnitude
        // names the attribute.
        Kiv::AttributeId const id = h.attrId < 0 ? -h.attrId : h.attrId;
        std::string const who =
            e ? e->uriPath().str()
              : Kiv::format("entity %#llx", static_cast<unsigned long long>(h.entityId.value())).str();
        std::string const attr = e ? e->attributeString(id).str() : std::to_string(id);
        Kiv::KivAttr const* a = e && e->fwkType() ? e->fwkType()->attrById(id) : nullptr;
        if (h.childCode == kTransactionMarkerCode) {
          // 9 lies outside the named types, so an empty marker prints as "?" and the payload is
          // not read past its end.
          unsigned const type = f.payload.empty() ? 9u : f.payload[0];
          line << transactionName(type) << " transaction on " << who << " " << attr;
          rec = JsonRecord(n, transactionName(type));
          rec.add("path", who).add("attribute", attr);
        } else if (h.attrId < 0) {
          // For an entity the decoder does not know, the attribute is null too, so the key comes
          // out empty.
          std::string const key = keyFromPayload(a, f.payload);
          line << who << " " << attr << (key.empty() ? "" : "[" + key + "]") << " removed";
          rec = JsonRecord(n, "remove");
          rec.add("path", who).add("attribute", attr).add("key", key);
        } else if (!e) {
          line << who << " attribute " << id << " (" << f.payload.size() << " bytes)";
          rec = JsonRecord(n, "unknown");
          rec.add("path", who).add("attribute", attr);
        } else {
          std::string const key = keyFromPayload(a, f.payload);
          // The value is read back from the entity after the record was applied, not taken from
          // the payload. For a refused record it is therefore what the entity holds at that point.
          std::string d = describe(*e, id, key);
          line << shorten(d);
          if (h.childCode == kChildRecordCode) line << " (child announced)";
          // describe() writes "PATH ATTR[KEY] = VALUE".
          std::string const head = who + " " + attr + (key.empty() ? "" : "[" + key + "]") + " = ";
          rec.add("path", who).add("attribute", attr).add("key", key);
          // A prefix test: if the line begins with the head, only the value is kept. The other
          // forms describe() can return, such as a removal or a read error, go in whole.
          rec.add("value", d.rfind(head, 0) == 0 ? d.substr(head.size()) : d);
          if (h.childCode == kChildRecordCode) rec.flag("child");
        }
      }
      if (!failure.empty()) line << "  [refused: " << failure << "]";
      if (!json) {
        out << line.str() << '\n';
        continue;
      }
      // Taken after the refusal note was appended, so the text member includes it.
      rec.add("text", line.str().substr(textAt));
      if (!failure.empty()) rec.add("refused", failure);
      out << rec.str() << '\n';
    }
  } catch (Kiv::Exception const& e) {
    if (json) {
      out << JsonRecord(n, "damaged").add("error", std::string("stream damaged: ") + e.what()).str() << '\n';
    } else {
      out << "stream damaged after record " << n << ": " << e.what() << '\n';
    }
    return false;
  }
  // The reader also stops when the bytes left do not make up a whole frame, so the end has to be
  // checked separately.
  if (!reader.atEnd()) {
    if (json) {
      out << JsonRecord(n, "damaged").add("error", "the stream ends inside a record").str() << '\n';
    } else {
      out << "stream ends inside a record after record " << n << '\n';
    }
    return false;
  }
  if (json) {
    out << JsonRecord(n, "summary").number("bytes", bytes.size()).str() << '\n';
  } else {
    out << n << " records, " << bytes.size() << " bytes\n";
  }
  // Refused records do not affect the result: true says that the frames ran to the end of the
  // bytes, not that each record could be applied.
  return true;
}

}  // namespace vantro::tools
