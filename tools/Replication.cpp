#include "Replication.h"

#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/Exception.h>
#include <Kiv/GenericIf.h>
#include <Kiv/KivType.h>
#include <Kiv/StreamAdapter.h>
#include <Kiv/Text.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>

namespace vantro::tools {

namespace {

using namespace Inventory::Xcvr;
using Kiv::NboAttrLog::UnixSocketEndpoint;
using Op = Kiv::GenericIf::AttributeOp;
using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
  auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// "<path> <attribute>[<key>] = <value>" in the system's text forms, read
// through the generic interface as a script would read it.
std::string describe(Kiv::Entity const& e, Kiv::AttributeId id, std::string const& key) {
  std::string line = e.uriPath().str() + " " + e.attributeString(id).str();
  if (!key.empty()) line += "[" + key + "]";
  try {
    Kiv::Ptr<Kiv::GenericIf> w = Kiv::KivType::genericIf(const_cast<Kiv::Entity*>(&e), true);
    Kiv::KivAttr const* attr = w->type()->attrById(id);
    Kiv::Ptr<Kiv::GenericIf> k;
    if (!key.empty() && attr && attr->keyType()) {
      k = attr->keyType()->genericIf(Kiv::String8(key), true);
      // A collection's change may be a removal: say so rather than print
      // the default value an absent key reads as.
      Kiv::Ptr<Kiv::GenericIf> has = w->attributeOp(Op(id, Op::kContains), k, nullptr);
      if (has && has->strRep() == Kiv::String8("False")) return line + " removed";
    }
    Kiv::Ptr<Kiv::GenericIf> v = w->attributeOp(Op(id, Op::kGet), k, nullptr);
    line += " = " + (v ? v->strRep().str() : std::string("None"));
  } catch (Kiv::Exception const& ex) {
    line += std::string(" (") + ex.what() + ")";
  }
  return line;
}

std::string keyText(unsigned v) { return std::to_string(v); }
std::string keyText(Kiv::String8 const& s) { return Kiv::valueToStrep(s).str(); }

}  // namespace

// --- source ---------------------------------------------------------------------

struct Source::Conn {
  Kiv::Ptr<UnixSocketEndpoint> ep;
  std::uint64_t refusedSeen = 0;
};

Source::Source(Kiv::Ptr<SlotDir> dir, std::vector<Kiv::Ptr<Inventory::Port>> ports, std::string const& path)
    : dir_(std::move(dir)),
      ports_(std::move(ports)),
      listener_(std::make_unique<Kiv::NboAttrLog::UnixSocketListener>(Kiv::String8(path))) {}

Source::~Source() {
  // Close every connection before the inventory goes: the mirrors see the
  // end of their stream.
  conns_.clear();
}

void Source::capacityIs(std::size_t bytes) {
  capacity_ = bytes;
  for (auto& c : conns_) c->ep->out()->capacityIs(bytes ? bytes : Kiv::Connection::Out::kDefaultBufferSize);
}

void Source::captureIs(std::string const& path) {
  capture_ =
      path.empty() ? nullptr : std::make_shared<std::ofstream>(path, std::ios::binary | std::ios::trunc);
  if (capture_ && !*capture_) Kiv::throwInternalException(Kiv::String8("cannot write the capture " + path));
}

void Source::accepted(Kiv::Ptr<UnixSocketEndpoint> const& ep) {
  auto c = std::make_unique<Conn>();
  c->ep = ep;
  if (capture_) {
    ep->captureIs([file = capture_](std::span<unsigned char const> b) {
      file->write(reinterpret_cast<char const*>(b.data()), static_cast<std::streamsize>(b.size()));
      file->flush();
    });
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
  conns_.push_back(std::move(c));
}

void Source::pump(int timeoutMs) {
  if (Kiv::Ptr<UnixSocketEndpoint> ep = listener_->accept(Kiv::Name(Kiv::format("mirror%u", ++accepted_)),
                                                          conns_.empty() ? timeoutMs : 0)) {
    accepted(ep);
  }
  int const each = conns_.empty() ? 0 : timeoutMs / static_cast<int>(conns_.size());
  for (auto it = conns_.begin(); it != conns_.end();) {
    bool alive = true;
    try {
      alive = (*it)->ep->poll(each);
    } catch (Kiv::Exception const&) {
      // A write the peer may not make, or bytes it should not send: refused
      // and counted; the connection goes on.
      ++refused_;
    }
    if (!alive) {
      it = conns_.erase(it);
    } else {
      ++it;
    }
  }
}

bool Source::drain(int timeoutMs) {
  Clock::time_point const deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    bool quiet = true;
    for (auto const& c : conns_) {
      if (c->ep->unsent() || c->ep->out()->flowsQueued() || !c->ep->out()->closedBytes().empty())
        quiet = false;
    }
    if (quiet) return true;
    if (msLeft(deadline) == 0) return false;
    pump(5);
  }
}

bool Source::awaitMirrors(std::size_t n, int timeoutMs) {
  Clock::time_point const deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (conns_.size() < n) {
    if (msLeft(deadline) == 0) return false;
    pump(std::min(50, msLeft(deadline)));
  }
  return true;
}

// --- mirror ---------------------------------------------------------------------

// Observers of the mirrored entities: each change they hear becomes one
// line.  New slots and transceivers are watched as they appear.
class Mirror::Watcher {
 public:
  explicit Watcher(Mirror& m) : m_(m) {}

  void watchDir(Kiv::Ptr<SlotDir> const& dir) {
    dirWatch_ = Kiv::make<DirWatch>(*this);
    attach(*dirWatch_, dir);
    for (auto it = dir->xcvrSlotIteratorConst(); !it.atEnd(); it.advance()) watchSlot(it.ptr());
  }

  void watchSlot(Slot const* s) {
    if (!s) return;
    auto& w = slots_[s->slotId().value()];
    if (w && w->notifier() == s) return;
    w = Kiv::make<SlotWatch>(*this);
    attach(*w, Kiv::Ptr<Slot>(const_cast<Slot*>(s)));
    watchXcvr(s->xcvr());
  }

  void watchXcvr(Kiv::Ptr<Xcvr> const& x) {
    if (!x) return;
    auto& w = xcvrs_[x->slotId().value()];
    if (w && w->notifier() == x.ptr()) return;
    w = Kiv::make<XcvrWatch>(*this);
    attach(*w, x);
  }

  void say(Kiv::Entity const& e, Kiv::AttributeId id, std::string const& key = std::string()) {
    m_.report(describe(e, id, key));
  }

 private:
  template <class N, class E>
  static void attach(N& n, Kiv::Ptr<E> const& e) {
    n.isWeakReferenceIs(true);
    n.notifierIs(e);
    n.isRegisteredNotifieeIs(true);
  }

  class DirWatch : public SlotDir::Notifiee {
   public:
    explicit DirWatch(Watcher& w) : w_(w) {}
    void onXcvrSlot(Inventory::SlotId id) override {
      SlotDir* d = notifierEntity();
      Kiv::Ptr<Slot> s = d->xcvrSlot(id);
      w_.m_.report(
          d->uriPath().str() + " xcvrSlot[" + keyText(id.value()) + "] " +
          (s ? "created, slotType " + Kiv::valueToStrep(s->slotType()).str() : std::string("removed")));
      w_.watchSlot(s.ptr());
    }
    void onXum() override { w_.say(*notifierEntity(), SlotDir::kXumAttrId); }

   private:
    Watcher& w_;
  };

  class SlotWatch : public Slot::Notifiee {
   public:
    explicit SlotWatch(Watcher& w) : w_(w) {}
    void onDerivedName() override { say(Slot::kDerivedNameAttrId); }
    void onMboDevice() override { say(Slot::kMboDeviceAttrId); }
    void onSmbusDeviceId(unsigned char k) override { say(Slot::kSmbusDeviceIdAttrId, keyText(k)); }
    void onMdioPortAddress() override { say(Slot::kMdioPortAddressAttrId); }
    void onXcvr() override {
      say(Slot::kXcvrAttrId);
      w_.watchXcvr(notifierEntity()->xcvr());
    }
    void onPort(unsigned k) override { say(Slot::kPortAttrId, keyText(k)); }
    void onXcvrSlotCapabilities() override { say(Slot::kXcvrSlotCapabilitiesAttrId); }
    void onLaneToChannelMapping(LaneId k) override {
      say(Slot::kLaneToChannelMappingAttrId, keyText(k.value()));
    }
    void onScaledXcvrRxTraceLength(unsigned char k) override {
      say(Slot::kScaledXcvrRxTraceLengthAttrId, keyText(k));
    }
    void onScaledXcvrTxTraceLength(unsigned char k) override {
      say(Slot::kScaledXcvrTxTraceLengthAttrId, keyText(k));
    }

   private:
    void say(Kiv::AttributeId id, std::string const& key = std::string()) {
      if (Slot* s = notifierEntity()) w_.say(*s, id, key);
    }
    Watcher& w_;
  };

  class XcvrWatch : public Xcvr::Notifiee {
   public:
    explicit XcvrWatch(Watcher& w) : w_(w) {}
    void onDescription() override { say(258); }
    void onModelName() override { say(259); }
    void onVendorType() override { say(260); }
    void onHardwareRev() override { say(261); }
    void onFirmwareRev() override { say(262); }
    void onSerialNum() override { say(263); }
    void onMfgName() override { say(264); }
    void onMfgDate() override { say(265); }
    void onApi() override { say(266); }
    void onRequirement() override { say(267); }
    void onUNum() override { say(268); }
    void onKvn() override { say(Inventory::FruBase::kKvnAttrId); }
    void onDeviation(Kiv::String8 k) override { say(Inventory::FruBase::kDeviationAttrId, keyText(k)); }
    void onComponent() override { say(Inventory::FruBase::kComponentAttrId); }
    void onManagingCellId() override { say(Inventory::FruBase::kManagingCellIdAttrId); }
    void onSliceId() override { say(Inventory::FruBase::kSliceIdAttrId); }
    void onValid() override { say(Inventory::FruBase::kValidAttrId); }
    void onGenerationId() override { say(Inventory::FruBase::kGenerationIdAttrId); }
    void onIdEepromContents() override {
      // The contents are binary and long: their size says enough.
      if (Xcvr* x = xcvr()) {
        w_.m_.report(x->uriPath().str() +
                     " idEepromContents = " + std::to_string(x->idEepromContents().size()) + " bytes");
      }
    }
    void onIdEepromEncoding() override { say(Xcvr::kIdEepromEncodingAttrId); }

   private:
    Xcvr* xcvr() const { return dynamic_cast<Xcvr*>(const_cast<Kiv::PtrInterface*>(notifier())); }
    void say(Kiv::AttributeId id, std::string const& key = std::string()) {
      if (Xcvr* x = xcvr()) w_.say(*x, id, key);
    }
    Watcher& w_;
  };

  Mirror& m_;
  Kiv::Ptr<DirWatch> dirWatch_;
  std::map<unsigned, Kiv::Ptr<SlotWatch>> slots_;
  std::map<unsigned, Kiv::Ptr<XcvrWatch>> xcvrs_;
};

Mirror::Mirror(std::string const& path, std::string const& name,
               std::function<void(std::string const&)> onChange)
    : onChange_(std::move(onChange)), watcher_(std::make_unique<Watcher>(*this)) {
  ep_ = UnixSocketEndpoint::connect(Kiv::String8(path), Kiv::Name(name), 5000);
  ep_->demuxer()->orphanHandlerIs([this](Kiv::Ptr<Kiv::Entity> const& e) {
    if (auto* d = dynamic_cast<SlotDir*>(e.ptr())) {
      dir_ = Kiv::Ptr<SlotDir>(d);
      watcher_->watchDir(dir_);
    }
  });
}

Mirror::~Mirror() {
  watcher_.reset();
  ep_ = nullptr;
}

bool Mirror::pump(int timeoutMs) { return ep_->poll(timeoutMs); }

std::uint64_t Mirror::recordsReceived() const { return ep_->demuxer()->counters().records; }
std::uint64_t Mirror::bytesReceived() const { return ep_->bytesReceived(); }

void Mirror::report(std::string const& line) {
  if (reporting_ && onChange_) onChange_(line);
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
  if (!attr || !attr->keyType()) return std::string();
  std::string const type = attr->keyType()->name().c_str();
  Kiv::ByteConnection::In in(payload);
  try {
    if (type.find("String") != std::string::npos) return keyText(in.nextString());
    if (type.find("unsigned char") != std::string::npos || type == "LaneId") return keyText(in.nextU8());
    return keyText(in.nextU32());
  } catch (Kiv::Exception const&) {
    return "?";
  }
}

std::string shorten(std::string s) {
  if (s.size() > 200) s = s.substr(0, 190) + "... (" + std::to_string(s.size()) + " characters)";
  return s;
}

char const* transactionName(unsigned t) {
  switch (t) {
    case 0:
      return "begin";
    case 1:
      return "abort";
    case 2:
      return "end";
    default:
      return "?";
  }
}

}  // namespace

bool decodeCapture(std::span<unsigned char const> bytes, std::ostream& out) {
  using namespace Kiv::NboAttrLog;
  auto ep = Kiv::make<Endpoint>(Kiv::Name("decoder"), 1);
  // Every peer write is accepted here: the decoder only reads.
  FrameReader reader(bytes);
  Frame f;
  std::size_t n = 0;
  std::size_t at = 0;
  try {
    while (reader.next(f)) {
      std::size_t const end = reader.offset();
      MsgHeader const& h = f.header;
      std::size_t const orphansBefore = ep->demuxer()->orphans().size();
      std::string failure;
      try {
        ep->receive(bytes.data() + at, end - at);
      } catch (Kiv::Exception const& e) {
        failure = e.what();
      }
      at = end;
      std::ostringstream line;
      line << "#" << ++n << " ";
      if (h.entityId == kOrphanEntityId && h.attrId == kOrphanAttrId) {
        auto const& orphans = ep->demuxer()->orphans();
        if (orphans.size() > orphansBefore) {
          Kiv::Entity const& e = *orphans.back();
          line << "announce " << e.fwkType()->name().c_str() << " " << e.uriPath().c_str();
        } else {
          line << "announce (refused)";
        }
      } else {
        Kiv::Ptr<Kiv::StreamAdapter> sa = ep->demuxer()->reactor(h.entityId);
        Kiv::Entity* e = sa ? sa->kivNotifierEntity() : nullptr;
        Kiv::AttributeId const id = h.attrId < 0 ? -h.attrId : h.attrId;
        std::string const who =
            e ? e->uriPath().str()
              : Kiv::format("entity %#llx", static_cast<unsigned long long>(h.entityId.value())).str();
        std::string const attr = e ? e->attributeString(id).str() : std::to_string(id);
        Kiv::KivAttr const* a = e && e->fwkType() ? e->fwkType()->attrById(id) : nullptr;
        if (h.childCode == kTransactionMarkerCode) {
          unsigned const type = f.payload.empty() ? 9u : f.payload[0];
          line << transactionName(type) << " transaction on " << who << " " << attr;
        } else if (h.attrId < 0) {
          std::string const key = keyFromPayload(a, f.payload);
          line << who << " " << attr << (key.empty() ? "" : "[" + key + "]") << " removed";
        } else if (!e) {
          line << who << " attribute " << id << " (" << f.payload.size() << " bytes)";
        } else {
          std::string const key = keyFromPayload(a, f.payload);
          std::string d = describe(*e, id, key);
          line << shorten(d);
          if (h.childCode == kChildRecordCode) line << " (child announced)";
        }
      }
      if (!failure.empty()) line << "  [refused: " << failure << "]";
      out << line.str() << '\n';
    }
  } catch (Kiv::Exception const& e) {
    out << "stream damaged after record " << n << ": " << e.what() << '\n';
    return false;
  }
  if (!reader.atEnd()) {
    out << "stream ends inside a record after record " << n << '\n';
    return false;
  }
  out << n << " records, " << bytes.size() << " bytes\n";
  return true;
}

}  // namespace vantro::tools
