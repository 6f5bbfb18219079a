// Randomized convergence of a mirror under faults, checked against a plain
// model.
//
// Each seed makes a list of operations: every mutator of the directory,
// its slots and their transceivers (slots and transceivers made, removed
// and replaced, slots replaced with another slot type, long strings), and
// every thing the connection can do to them (partial delivery, servicing,
// buffer capacities, fragment sizes, drops followed by resynchronisation,
// re-mounts, a mirror restarted as a new peer).  The list is applied to a
// source directory served over a loopback and, independently, to a model
// written with standard containers only.  At each check (a quiescent point:
// connected, serviced and delivered until nothing moves) the source must
// equal the model, the mirror must equal the model, the canonical dumps of
// source and mirror must be equal, and both trees must be consistent
// (every slot's parent is its directory, iteration visits each key once,
// every collection's count matches its iteration).
//
// A failing seed is shrunk to the shortest operation list that still fails
// (removing runs of operations while the failure stays) and printed with
// the seed.  Environment:
//   VANTRO_CONVERGENCE_SEED=N    run seed N only (a replay)
//   VANTRO_CONVERGENCE_SEEDS=K   run seeds 1..K (default 200)
//   VANTRO_CONVERGENCE_OPS=M     operations per seed (default 200)
#include <Inventory/Port.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/AttrLogTransport.h>
#include <Kiv/Exception.h>
#include <Kiv/StreamAdapter.h>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mirror_helpers.h"
#include "tests/fuzz/TreeChecks.h"
#include "tools/Dump.h"

namespace {

using namespace Inventory::Xcvr;
using Inventory::SlotId;
using Kiv::Ptr;
using Kiv::String8;

// So few ids make operations collide: in a list of 200 draws about 20 name each slot, so the same
// id is made, changed, removed and made again.
constexpr unsigned kSlotIds = 10;  // operations name slots 1..kSlotIds
constexpr unsigned kPorts = 4;
// Kind::slotRetype steps to the next entry, wrapping from last to first, when its pick equals the
// slot's present type, so neighbouring entries have to differ.
constexpr char const* kSlotTypes[] = {"osfp", "qsfpdd", "sfp", "cfp2", "mbo"};
constexpr char const* kDeviationKeys[] = {"lowPowerMode", "txDisableSupported", "k", "a rather longer key"};

// --- the transceiver's string attributes, one table -------------------------------------------

struct XcvrString {
  char const* name;
  void (*set)(Xcvr&, String8);
  String8 (*get)(Xcvr const&);
};
constexpr XcvrString kXcvrStrings[] = {
    {"description", [](Xcvr& x, String8 s) { x.descriptionIs(std::move(s)); },
     [](Xcvr const& x) { return x.description(); }},
    {"modelName", [](Xcvr& x, String8 s) { x.modelNameIs(std::move(s)); },
     [](Xcvr const& x) { return x.modelName(); }},
    {"vendorType", [](Xcvr& x, String8 s) { x.vendorTypeIs(std::move(s)); },
     [](Xcvr const& x) { return x.vendorType(); }},
    {"hardwareRev", [](Xcvr& x, String8 s) { x.hardwareRevIs(std::move(s)); },
     [](Xcvr const& x) { return x.hardwareRev(); }},
    {"firmwareRev", [](Xcvr& x, String8 s) { x.firmwareRevIs(std::move(s)); },
     [](Xcvr const& x) { return x.firmwareRev(); }},
    {"serialNum", [](Xcvr& x, String8 s) { x.serialNumIs(std::move(s)); },
     [](Xcvr const& x) { return x.serialNum(); }},
    {"mfgName", [](Xcvr& x, String8 s) { x.mfgNameIs(std::move(s)); },
     [](Xcvr const& x) { return x.mfgName(); }},
    {"mfgDate", [](Xcvr& x, String8 s) { x.mfgDateIs(std::move(s)); },
     [](Xcvr const& x) { return x.mfgDate(); }},
    {"api", [](Xcvr& x, String8 s) { x.apiIs(std::move(s)); }, [](Xcvr const& x) { return x.api(); }},
    {"kvn", [](Xcvr& x, String8 s) { x.kvnIs(std::move(s)); }, [](Xcvr const& x) { return x.kvn(); }},
    {"sliceId", [](Xcvr& x, String8 s) { x.sliceIdIs(std::move(s)); },
     [](Xcvr const& x) { return x.sliceId(); }},
    {"idEepromContents", [](Xcvr& x, String8 s) { x.idEepromContentsIs(std::move(s)); },
     [](Xcvr const& x) { return x.idEepromContents(); }},
    {"idEepromEncoding", [](Xcvr& x, String8 s) { x.idEepromEncodingIs(std::move(s)); },
     [](Xcvr const& x) { return x.idEepromEncoding(); }},
};
constexpr std::size_t kXcvrStringCount = std::size(kXcvrStrings);

// --- the plain model -----------------------------------------------------------------------------

struct XcvrModel {
  // The id the transceiver was made with. It may differ from the key of the slot that holds it,
  // because Kind::xcvrIs sometimes asks for another id.
  unsigned slotId = 0;
  std::array<std::string, kXcvrStringCount> strings{};
  unsigned requirement = 0;
  unsigned uNum = 0;
  bool valid = false;
  unsigned cell = 0;
  unsigned generation = 0;
  std::map<std::string, bool> deviations;
  bool operator==(XcvrModel const&) const = default;
};

// Trace lengths are kept as their bits, so -0.0 and +0.0 differ here;
// the entity's rule (an equal value by float == stores nothing) is the
// model's too.
struct SlotModel {
  std::string type;
  std::string derivedName;
  // Enumerations and wrapped ids are kept as plain numbers throughout the model, so observe() has
  // to unwrap the library's types before anything is compared.
  unsigned mbo = 0;
  unsigned mdio = 0;
  std::array<bool, 3> caps{};
  std::map<unsigned, unsigned> smbus;
  std::map<unsigned, std::string> port;  // the port's name
  std::map<unsigned, std::pair<unsigned, unsigned>> lanes;
  std::map<unsigned, std::uint32_t> rx;
  std::map<unsigned, std::uint32_t> tx;
  std::optional<XcvrModel> xcvr;
  bool operator==(SlotModel const&) const = default;
};

struct DirModel {
  unsigned xum = 0;
  std::map<unsigned, SlotModel> slots;
  bool operator==(DirModel const&) const = default;
};

// With +0.0 stored under a key, storing -0.0 leaves the bits at 00000000, since the two compare
// equal as floats. With the key absent, or erased just before, -0.0 is stored as 80000000.
void storeFloat(std::map<unsigned, std::uint32_t>& m, unsigned key, float v) {
  auto it = m.find(key);
  if (it != m.end() && std::bit_cast<float>(it->second) == v) return;
  m[key] = std::bit_cast<std::uint32_t>(v);
}

// Strings up to 40 bytes appear whole; longer ones are reduced to their size and a 32-bit FNV-1a
// hash, which keeps reports readable. lines() goes through here, so difference() sees long strings
// in this form too. The loop reads unsigned char so that bytes above 127 are not sign-extended
// into the hash.
std::string shown(std::string const& s) {
  if (s.size() <= 40) return "\"" + s + "\"";
  std::uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  char buf[64];
  std::snprintf(buf, sizeof buf, "<%zu bytes, hash %08x>", s.size(), h);
  return buf;
}

// One line per value, so that two models compare line by line.
std::vector<std::string> lines(DirModel const& d) {
  // The maps iterate in ascending key order, so equal models give the same lines in the same
  // order, whatever order the operations inserted the keys in.
  std::vector<std::string> out;
  auto line = [&](std::string s) { out.push_back(std::move(s)); };
  line("xum " + std::to_string(d.xum));
  for (auto const& [id, s] : d.slots) {
    std::string const p = "slot " + std::to_string(id) + " ";
    line(p + "type " + s.type);
    line(p + "derivedName " + shown(s.derivedName));
    line(p + "mbo " + std::to_string(s.mbo) + " mdio " + std::to_string(s.mdio) + " caps " +
         std::to_string(s.caps[0]) + std::to_string(s.caps[1]) + std::to_string(s.caps[2]));
    for (auto const& [k, v] : s.smbus) line(p + "smbus[" + std::to_string(k) + "] " + std::to_string(v));
    for (auto const& [k, v] : s.port) line(p + "port[" + std::to_string(k) + "] " + v);
    for (auto const& [k, v] : s.lanes)
      line(p + "lane[" + std::to_string(k) + "] " + std::to_string(v.first) + "/" + std::to_string(v.second));
    for (auto const& [k, v] : s.rx) line(p + "rx[" + std::to_string(k) + "] bits " + std::to_string(v));
    for (auto const& [k, v] : s.tx) line(p + "tx[" + std::to_string(k) + "] bits " + std::to_string(v));
    // A slot without a transceiver contributes a single line, and the continue keeps the code
    // below from dereferencing an empty optional.
    if (!s.xcvr) {
      line(p + "no xcvr");
      continue;
    }
    XcvrModel const& x = *s.xcvr;
    line(p + "xcvr slotId " + std::to_string(x.slotId));
    for (std::size_t i = 0; i < kXcvrStringCount; ++i)
      line(p + "xcvr " + kXcvrStrings[i].name + " " + shown(x.strings[i]));
    line(p + "xcvr requirement " + std::to_string(x.requirement) + " uNum " + std::to_string(x.uNum) +
         " valid " + std::to_string(x.valid) + " cell " + std::to_string(x.cell) + " generation " +
         std::to_string(x.generation));
    for (auto const& [k, v] : x.deviations) line(p + "xcvr deviation[" + k + "] " + std::to_string(v));
  }
  return out;
}

// The first line where `got` differs from `want`, or "".
std::string difference(DirModel const& want, DirModel const& got) {
  std::vector<std::string> const a = lines(want);
  std::vector<std::string> const b = lines(got);
  // Lines are compared by position and the shorter list is padded. If slot 1 is missing from
  // `got`, its first line meets the next slot's first line, so the report can read "expected slot
  // 1 type osfp, found slot 2 type sfp".
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    std::string const wa = i < a.size() ? a[i] : "(nothing)";
    std::string const gb = i < b.size() ? b[i] : "(nothing)";
    if (wa != gb) return "expected " + wa + ", found " + gb;
  }
  return "";
}

// --- reading entities into the model's shape, with consistency checks ------------------------

using tree_checks::walk;

// Builds a model from a live tree, for the source and the mirror alike. Inconsistencies are
// collected in `faults` and do not stop the walk; check() looks at the list before it uses the
// model.
DirModel observe(SlotDir const& dir, std::vector<std::string>& faults) {
  DirModel d;
  d.xum = dir.xum();
  walk(dir.xcvrSlotMap(), "directory", faults, [&](Slot const& slot) {
    unsigned const id = slot.slotId().value();
    std::string const p = "slot " + std::to_string(id);
    // The comparison is by address, so a slot of the mirror has to point at the mirror's own
    // directory; an equal directory elsewhere does not count.
    if (slot.parent() != &dir) faults.push_back(p + ": its parent is not the directory");
    // Looking the id up must lead back to the very object the iteration produced, not just to a
    // slot with the same contents.
    if (dir.xcvrSlot(slot.slotId()).ptr() != &slot) faults.push_back(p + ": not found under its own id");
    SlotModel& s = d.slots[id];
    s.type = slot.slotType().str();
    s.derivedName = slot.derivedName().str();
    s.mbo = static_cast<unsigned>(slot.mboDevice());
    s.mdio = slot.mdioPortAddress().value();
    s.caps = {slot.xcvrSlotCapabilities().cfpxSupported(), slot.xcvrSlotCapabilities().cfp2Supported(),
              slot.xcvrSlotCapabilities().hitfullOnSpeedChange()};
    walk(slot.smbusDeviceIdMap(), p + " smbusDeviceId", faults,
         [&](auto const& n) { s.smbus[n.key()] = n.value().value(); });
    walk(slot.portMap(), p + " port", faults, [&](auto const& n) {
      // The model erases a port entry when a null port is assigned, so it never holds "(null)". A
      // null value left in the entity's collection therefore shows up as a difference.
      s.port[n.key()] = n.value() ? n.value()->name().string().str() : std::string("(null)");
    });
    walk(slot.laneToChannelMappingMap(), p + " laneToChannelMapping", faults, [&](auto const& n) {
      s.lanes[n.key().value()] = {n.value().txId(), n.value().rxId()};
    });
    // Taking the bits instead of the value makes a lost sign on a zero, or any rounding on the way
    // to the mirror, visible as a different line.
    walk(slot.scaledXcvrRxTraceLengthMap(), p + " scaledXcvrRxTraceLength", faults,
         [&](auto const& n) { s.rx[n.key()] = std::bit_cast<std::uint32_t>(n.value()); });
    walk(slot.scaledXcvrTxTraceLengthMap(), p + " scaledXcvrTxTraceLength", faults,
         [&](auto const& n) { s.tx[n.key()] = std::bit_cast<std::uint32_t>(n.value()); });
    if (Ptr<Xcvr> x = slot.xcvr()) {
      if (x->parent() != &slot) faults.push_back(p + ": its transceiver's parent is not the slot");
      XcvrModel& m = s.xcvr.emplace();
      m.slotId = x->slotId().value();
      for (std::size_t i = 0; i < kXcvrStringCount; ++i) m.strings[i] = kXcvrStrings[i].get(*x).str();
      m.requirement = static_cast<unsigned>(x->requirement());
      m.uNum = x->uNum();
      m.valid = x->valid();
      m.cell = x->managingCellId().value();
      m.generation = x->generationId().value();
      walk(x->deviationMap(), p + " deviation", faults,
           [&](auto const& n) { m.deviations[n.key().str()] = n.value(); });
    }
  });
  return d;
}

// --- operations -----------------------------------------------------------------------------------

enum class Kind : unsigned char {
  // the source's mutators
  xum,
  slotIs,
  slotDel,
  slotRetype,
  derivedName,
  mbo,
  mdio,
  caps,
  smbusIs,
  smbusDel,
  portIs,
  portDel,
  laneIs,
  laneDel,
  rxIs,
  rxDel,
  txIs,
  txDel,
  delAll,
  xcvrIs,
  xcvrDel,
  xcvrString,
  xcvrScalar,
  deviationIs,
  deviationDel,
  // the connection
  deliverSome,
  service,
  capacity,
  fragment,
  disconnect,
  resync,
  remount,
  restartMirror,
  check,
};

constexpr char const* kKindNames[] = {
    "xum",        "slotIs",     "slotDel",     "slotRetype",   "derivedName",   "mbo",     "mdio",
    "caps",       "smbusIs",    "smbusDel",    "portIs",       "portDel",       "laneIs",  "laneDel",
    "rxIs",       "rxDel",      "txIs",        "txDel",        "delAll",        "xcvrIs",  "xcvrDel",
    "xcvrString", "xcvrScalar", "deviationIs", "deviationDel", "deliverSome",   "service", "capacity",
    "fragment",   "disconnect", "resync",      "remount",      "restartMirror", "check",
};
// Catches a missing or extra name, but not two names in the wrong order: the list has to follow
// the enumerators by hand. The count holds only while `check` is the last enumerator.
static_assert(std::size(kKindNames) == static_cast<std::size_t>(Kind::check) + 1);

// a and b are raw random numbers, reduced only where they are applied: a = 20 means lane 8 (20 %
// 12) for laneIs but key 2 (20 % 6) for smbusIs. An operation thus refers to no other operation,
// which lets shrink() remove any of them.
struct Op {
  Kind kind = Kind::check;
  unsigned slot = 0;  // 1..kSlotIds
  unsigned a = 0;
  unsigned b = 0;
  float f = 0;
  std::string s;
};

Op checkOp() { return Op(); }

std::string describe(Op const& op) {
  std::ostringstream o;
  o << kKindNames[static_cast<unsigned>(op.kind)] << " slot=" << op.slot << " a=" << op.a << " b=" << op.b;
  // The stream prints six significant digits by default, so the bits are added to identify the
  // exact value.
  if (op.kind == Kind::rxIs || op.kind == Kind::txIs)
    o << " f=" << op.f << " (bits " << std::bit_cast<std::uint32_t>(op.f) << ")";
  // An empty string is a real value for these two kinds and is shown as such; for the others an
  // empty s is left out.
  if (!op.s.empty() || op.kind == Kind::derivedName || op.kind == Kind::xcvrString) o << " s=" << shown(op.s);
  return o.str();
}

std::string randomString(std::mt19937& rng) {
  unsigned const r = rng() % 100;
  // 70% of the strings have 0 to 23 bytes, 25% have 100 to 3099 and 5% have 20000 to 69999.
  std::size_t n = r < 70 ? rng() % 24 : r < 95 ? 100 + rng() % 3000 : 20000 + rng() % 50000;
  std::string s(n, 'x');
  unsigned const k = 1 + rng() % 250;
  // For n = 3 and k = 200 the bytes are 4, 204 and 149. Since k is at least 1 and below 255, two
  // neighbouring bytes always differ.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(1 + (i * k + n) % 255);  // any byte but 0
  return s;
}

float randomFloat(std::mt19937& rng) {
  static constexpr float kSpecial[] = {0.0f, -0.0f, 1.5f, 123.25f, 1e30f, -7.0f, 1e-40f /* subnormal */};
  // Half the draws come from the table, where both zeros appear, so that storing one over the
  // other happens in practice. The rest are multiples of 1/64 below 1563, which a float holds
  // exactly.
  if (rng() % 2) return kSpecial[rng() % std::size(kSpecial)];
  return static_cast<float>(rng() % 100000) / 64.0f;
}

std::vector<Op> generate(unsigned seed, unsigned count) {
  // The generator is the only source of randomness, so a seed and a count give the same list on
  // every run with the same standard library. The sequence of mt19937 is fixed by the C++
  // standard, but the algorithm of discrete_distribution is not, so another library may turn the
  // same seed into another list.
  std::mt19937 rng(seed);
  // Weights per kind: mutators often, the connection's events now and then.
  static constexpr unsigned kWeights[] = {
      2, 8, 2, 2, 4, 2, 2, 2, 4, 2, 3, 2, 4, 2, 3, 2, 3, 2, 1, 4, 2, 6, 3, 3, 2,  // mutators
      5, 3, 1, 1, 1, 1, 1, 1, 0,                                                  // connection
  };
  // The weights are matched to Kind by position. They add up to 86, so slotIs with 8 is drawn
  // about 9% of the time; `check` has weight 0 because the loop below inserts the checks itself.
  static_assert(std::size(kWeights) == std::size(kKindNames));
  std::discrete_distribution<unsigned> pick(std::begin(kWeights), std::end(kWeights));
  std::vector<Op> ops;
  for (unsigned i = 0; i < count; ++i) {
    Op op;
    op.kind = static_cast<Kind>(pick(rng));
    op.slot = 1 + rng() % kSlotIds;
    op.a = static_cast<unsigned>(rng());
    op.b = static_cast<unsigned>(rng());
    if (op.kind == Kind::rxIs || op.kind == Kind::txIs) op.f = randomFloat(rng);
    if (op.kind == Kind::derivedName || op.kind == Kind::xcvrString || op.kind == Kind::slotRetype)
      op.s = randomString(rng);
    ops.push_back(std::move(op));
    // Checks come on top of `count`: 200 drawn operations give a list of about 217 entries.
    // Between two checks faults can pile up, since nothing forces the mirror to catch up.
    if (rng() % 12 == 0) ops.push_back(checkOp());
  }
  return ops;
}

// --- one run ------------------------------------------------------------------------------------

class World {
 public:
  // The ports and the directory last as long as the World, while start() may run again and connect
  // the same entities to a new peer.
  World() : dir_(slotDirFactory("xcvrSlots")) {
    for (unsigned n = 1; n <= kPorts; ++n) {
      auto p = Kiv::make<Inventory::Port>(Kiv::Name(Kiv::format("Ethernet%u", n)));
      p->descriptionIs(Kiv::format("front-panel port %u", n));
      ports_.push_back(p);
    }
    start();
  }

  // Applies `ops` and a final check; the first fault found, or "".
  std::string run(std::vector<Op> const& ops) {
    for (std::size_t i = 0; i < ops.size(); ++i) {
      std::string fault;
      try {
        fault = apply(ops[i]);
      } catch (Kiv::Exception const& e) {
        // An exception is turned into a fault text like any other, so a list that makes the
        // library throw can be shrunk and reported in the same way as one that makes the trees
        // differ.
        fault = std::string("threw the runtime exception \"") + e.message().str() + "\"";
      } catch (std::exception const& e) {
        fault = std::string("threw ") + e.what();
      }
      if (!fault.empty()) return "operation " + std::to_string(i) + " (" + describe(ops[i]) + "): " + fault;
    }
    try {
      std::string const fault = check();
      return fault.empty() ? "" : "final check: " + fault;
    } catch (Kiv::Exception const& e) {
      return std::string("final check threw \"") + e.message().str() + "\"";
    }
  }

 private:
  void start() {
    pair_ = std::make_unique<Kiv::NboAttrLog::LoopbackPair>(Kiv::Name("source"), Kiv::Name("mirror"));
    // Capacity and fragment size are kept in the World because a new pair knows nothing of earlier
    // settings; applying them here carries them over a restart of the mirror.
    pair_->capacityIs(capacity_);
    pair_->fragmentSizeIs(fragment_);
    // The ports are mounted ahead of the directory whose slots refer to them, the same order
    // remountRoots() uses.
    for (auto const& p : ports_) pair_->a().mount(p);
    pair_->a().mount(dir_);
    connected_ = true;
  }

  Ptr<Slot> slot(Op const& op) const { return dir_->xcvrSlot(SlotId(op.slot)); }
  // Null when the model has no such slot. Inserting other slots leaves the pointer valid, since
  // std::map nodes do not move, but erasing this slot does not: apply() must not use it after
  // model_.slots.erase().
  SlotModel* slotModel(Op const& op) {
    auto it = model_.slots.find(op.slot);
    return it == model_.slots.end() ? nullptr : &it->second;
  }

  // Announces every root on A's log again and makes it owe everything: the
  // peer may never have received the first announcement (a drop right
  // after mounting), and takes a repeated one as a remount.
  void remountRoots() {
    Ptr<Kiv::NboAttrLog::Out> const& out = pair_->a().out();
    auto again = [&](Kiv::Entity& root) {
      // An entity is asked for its adapter on this particular log. Every root was mounted in
      // start(), so a missing adapter means the source's state is broken, and the exception
      // surfaces through run() as a fault.
      Ptr<Kiv::Entity::KivNboAttrLogSa> sa = root.kivNboAttrLogSa(out);
      if (!sa) Kiv::throwInternalException("a root has no adapter on the source's log");
      sa->doSerializeOrphan();
      sa->doRemountSelf(out);
    };
    for (auto const& p : ports_) again(*p);
    again(*dir_);
  }

  // A dropped connection comes back: what A wrote meanwhile is gone, and
  // A sends everything again.
  void resync() {
    // The log is emptied before the link is back, so no leftover record of the old connection can
    // reach the peer ahead of the new announcements.
    pair_->a().out()->clear();
    pair_->reconnect();
    connected_ = true;
    remountRoots();
  }

  std::string apply(Op const& op) {
    // Relies on the order of Kind: everything from deliverSome onwards acts on the connection and
    // leaves the model alone. A new mutator has to be placed before deliverSome.
    if (static_cast<unsigned>(op.kind) >= static_cast<unsigned>(Kind::deliverSome))
      return applyToConnection(op);
    Ptr<Slot> const s = slot(op);
    SlotModel* const m = slotModel(op);
    // Tested before every mutator, so a disagreement is reported at the next operation on that
    // slot, and the code below may treat s and m as both set or both null.
    if ((s != nullptr) != (m != nullptr))
      return "the source and the model disagree on whether the slot exists";
    switch (op.kind) {
      case Kind::xum:
        dir_->xumIs(op.a % 4);
        model_.xum = op.a % 4;
        break;
      case Kind::slotIs: {
        char const* type = kSlotTypes[op.a % std::size(kSlotTypes)];
        bool refused = false;
        try {
          dir_->xcvrSlotIs(SlotId(op.slot), type);
        } catch (Kiv::NameInUseException const&) {
          refused = true;
        }
        // Asking for an existing slot again is fine with the same type and must be refused with
        // another. With slot 3 an "osfp", op.a = 5 asks for "osfp" and is accepted, while op.a = 7
        // asks for "sfp" and has to throw.
        bool const expectRefused = m && m->type != type;
        if (refused != expectRefused)
          return refused ? "refused a slot it should make" : "made a slot of another type";
        // An existing slot keeps its attributes when asked for again, so the model is touched only
        // when the slot is new.
        if (!m) model_.slots[op.slot].type = type;
        break;
      }
      case Kind::slotDel:
        dir_->xcvrSlotDel(SlotId(op.slot));
        model_.slots.erase(op.slot);
        break;
      case Kind::slotRetype: {
        // The slot replaced by one of another type (or made when absent).
        std::string type = kSlotTypes[op.a % std::size(kSlotTypes)];
        // For a slot of type "mbo" and op.a = 4 the pick would be "mbo" again, so the next index,
        // 5 % 5 = 0, gives "osfp".
        if (m && m->type == type) type = kSlotTypes[(op.a + 1) % std::size(kSlotTypes)];
        dir_->xcvrSlotDel(SlotId(op.slot));
        model_.slots.erase(op.slot);
        Ptr<Slot> n = dir_->xcvrSlotIs(SlotId(op.slot), String8(type));
        n->derivedNameIs(String8(op.s));
        // The entry was erased above, so this one starts with default values. A replaced slot must
        // keep nothing of the old one, in the source or in the mirror, which gets no delivery
        // between the removal and the making.
        SlotModel& nm = model_.slots[op.slot];
        nm.type = type;
        nm.derivedName = op.s;
        break;
      }
      default:
        // Shrinking depends on this: when the operation that made a slot is taken out, the later
        // ones on that slot turn into nothing instead of failing.
        if (!s) return "";  // a slot's mutator on a slot that is not there: nothing happens
        return applyToSlot(op, *s, *m);
    }
    return "";
  }

  std::string applyToSlot(Op const& op, Slot& s, SlotModel& m) {
    // Only six keys, 0 to 5, shared by the smbus, port and trace length collections, so that
    // removals and overwrites often meet an entry that exists.
    unsigned char const key = static_cast<unsigned char>(op.a % 6);
    switch (op.kind) {
      case Kind::derivedName:
        s.derivedNameIs(String8(op.s));
        m.derivedName = op.s;
        break;
      case Kind::mbo:
        s.mboDeviceIs(static_cast<MboDevice>(op.a % 3));
        m.mbo = op.a % 3;
        break;
      case Kind::mdio:
        s.mdioPortAddressIs(Hardware::Mdio::PortAddr(static_cast<std::uint8_t>(op.a)));
        // The cast above keeps the low eight bits, and the mask does the same for the model: op.a
        // = 0x1234 gives 0x34 in both. The other narrowed fields follow the same pattern.
        m.mdio = op.a & 0xff;
        break;
      case Kind::caps:
        s.xcvrSlotCapabilitiesIs(XcvrSlotCapabilities((op.a & 1) != 0, (op.a & 2) != 0, (op.a & 4) != 0));
        m.caps = {(op.a & 1) != 0, (op.a & 2) != 0, (op.a & 4) != 0};
        break;
      case Kind::smbusIs:
        s.smbusDeviceIdIs(key, Hardware::SmbusDeviceId(static_cast<std::uint8_t>(op.b)));
        m.smbus[key] = op.b & 0xff;
        break;
      case Kind::smbusDel:
        s.smbusDeviceIdDel(key);
        m.smbus.erase(key);
        break;
      case Kind::portIs: {
        // With four ports the result runs from 0 to 4: 0 to 3 pick a port and 4 assigns null,
        // which the model records by erasing the key.
        unsigned const which = op.b % (kPorts + 1);  // kPorts: null, which removes
        s.portIs(key, which < kPorts ? ports_[which] : nullptr);
        if (which < kPorts) {
          m.port[key] = ports_[which]->name().string().str();
        } else {
          m.port.erase(key);
        }
        break;
      }
      case Kind::portDel:
        s.portDel(key);
        m.port.erase(key);
        break;
      case Kind::laneIs: {
        unsigned char const lane = static_cast<unsigned char>(op.a % 12);
        unsigned const tx = op.b % 24;
        // Dividing first makes rx independent of tx: op.b = 101 gives tx 5 and rx 4. Without the
        // division the two would always be equal, and a mirror that swapped them would pass.
        unsigned const rx = (op.b / 24) % 24;
        s.laneToChannelMappingIs(LaneId(lane),
                                 ChannelDesc(static_cast<unsigned char>(tx), static_cast<unsigned char>(rx)));
        m.lanes[lane] = {tx, rx};
        break;
      }
      case Kind::laneDel:
        s.laneToChannelMappingDel(LaneId(static_cast<unsigned char>(op.a % 12)));
        m.lanes.erase(op.a % 12);
        break;
      case Kind::rxIs:
        s.scaledXcvrRxTraceLengthIs(key, op.f);
        storeFloat(m.rx, key, op.f);
        break;
      case Kind::rxDel:
        s.scaledXcvrRxTraceLengthDel(key);
        m.rx.erase(key);
        break;
      case Kind::txIs:
        s.scaledXcvrTxTraceLengthIs(key, op.f);
        storeFloat(m.tx, key, op.f);
        break;
      case Kind::txDel:
        s.scaledXcvrTxTraceLengthDel(key);
        m.tx.erase(key);
        break;
      case Kind::delAll:
        switch (op.a % 6) {
          case 0:
            s.smbusDeviceIdDelAll(), m.smbus.clear();
            break;
          case 1:
            s.portDelAll(), m.port.clear();
            break;
          case 2:
            s.laneToChannelMappingDelAll(), m.lanes.clear();
            break;
          case 3:
            s.scaledXcvrRxTraceLengthDelAll(), m.rx.clear();
            break;
          case 4:
            s.scaledXcvrTxTraceLengthDelAll(), m.tx.clear();
            break;
          default:
            // The comma keeps both clears under the if; as two statements the second would touch
            // the model's transceiver even when the slot holds none.
            if (Ptr<Xcvr> x = s.xcvr()) x->deviationDelAll(), m.xcvr->deviations.clear();
            break;
        }
        break;
      case Kind::xcvrIs: {
        // Mostly the slot's own id; now and then another, which replaces.
        unsigned const id = op.b % 4 == 0 ? 1 + op.a % 1024 : s.slotId().value();
        s.xcvrIs(SlotId(id));
        // Asking for the id already held keeps the transceiver with all its attributes. Another id
        // makes a new one, so emplace() throws the old model away and starts from defaults.
        if (!m.xcvr || m.xcvr->slotId != id) {
          m.xcvr.emplace();
          m.xcvr->slotId = id;
        }
        break;
      }
      case Kind::xcvrDel:
        s.xcvrDel();
        m.xcvr.reset();
        break;
      default:
        return applyToXcvr(op, s, m);
    }
    return "";
  }

  std::string applyToXcvr(Op const& op, Slot& s, SlotModel& m) {
    Ptr<Xcvr> const x = s.xcvr();
    // The same guard as in apply(), one level down: past it x and m.xcvr are both present or both
    // absent, which makes the dereference below valid.
    if ((x != nullptr) != m.xcvr.has_value())
      return "the source and the model disagree on whether the slot holds a transceiver";
    if (!x) return "";
    XcvrModel& xm = *m.xcvr;
    std::string const key = kDeviationKeys[op.a % std::size(kDeviationKeys)];
    switch (op.kind) {
      case Kind::xcvrString: {
        std::size_t const i = op.a % kXcvrStringCount;
        kXcvrStrings[i].set(*x, String8(op.s));
        xm.strings[i] = op.s;
        break;
      }
      case Kind::xcvrScalar:
        switch (op.a % 5) {
          case 0:
            x->requirementIs(static_cast<Inventory::Requirement>(op.b % 4));
            xm.requirement = op.b % 4;
            break;
          case 1:
            x->uNumIs(static_cast<unsigned short>(op.b));
            xm.uNum = op.b & 0xffff;
            break;
          case 2:
            x->validIs((op.b & 1) != 0);
            xm.valid = (op.b & 1) != 0;
            break;
          case 3:
            x->managingCellIdIs(Cell::CellId(static_cast<std::uint16_t>(op.b)));
            xm.cell = op.b & 0xffff;
            break;
          default:
            x->generationIdIs(Fru::GenerationId(op.b));
            xm.generation = op.b;
            break;
        }
        break;
      case Kind::deviationIs:
        x->deviationIs(String8(key), (op.b & 1) != 0);
        xm.deviations[key] = (op.b & 1) != 0;
        break;
      case Kind::deviationDel:
        x->deviationDel(String8(key));
        xm.deviations.erase(key);
        break;
      default:
        // Reached when a mutator is added to Kind without a case in any of the three switches, so
        // the omission fails the run instead of passing unnoticed.
        return "an operation of no kind";
    }
    return "";
  }

  std::string applyToConnection(Op const& op) {
    // 300 is less than Out::kDefaultSufficientBytes, a relation the first test below asserts, so
    // random runs meet that situation too.
    static constexpr std::size_t kCapacities[] = {300, 700, 1500, 4096, 65536};
    // 0 is also the starting value of fragment_; it is listed twice, so two draws in seven return
    // to it.
    static constexpr std::size_t kFragments[] = {0, 0, 1, 2, 5, 17, 100};
    switch (op.kind) {
      case Kind::deliverSome:
        // Part of what is closed moves, in order; now and then after a
        // turn of the scheduler.
        if (op.b % 3 == 0) pair_->a().out()->service();
        // Delivers one to eight times and stops early when nothing is ready. What stays behind
        // meets the next operation, which may be a drop, while the peer's own output is delivered
        // in full below.
        for (unsigned i = 0; i < 1 + op.a % 8; ++i) {
          if (!pair_->deliverOne(pair_->a())) break;
        }
        pair_->deliverAll(pair_->b());
        break;
      case Kind::service:
        pair_->a().out()->service();
        break;
      case Kind::capacity:
        capacity_ = kCapacities[op.a % std::size(kCapacities)];
        pair_->capacityIs(capacity_);
        break;
      case Kind::fragment:
        fragment_ = kFragments[op.a % std::size(kFragments)];
        pair_->fragmentSizeIs(fragment_);
        break;
      case Kind::disconnect:
        // The flag mirrors the state of the link, so a second disconnect in a list does nothing,
        // as does a resync while connected. Any order of connection events that generate() or
        // shrink() comes up with is therefore valid.
        if (connected_) pair_->disconnect();
        connected_ = false;
        break;
      case Kind::resync:
        if (!connected_) resync();
        break;
      case Kind::remount:
        if (connected_) remountRoots();
        break;
      case Kind::restartMirror:
        // The mirror's process starts again: a new peer, which learns
        // everything from the source's first records.
        pair_.reset();
        // The old pair has to be gone by now: the assignment in start() builds the new pair before
        // it releases the previous one, and both would exist at once. Since start() sets
        // connected_, a restart also ends a disconnection.
        start();
        break;
      case Kind::check:
        return check();
      default:
        return "an operation of no kind";
    }
    return "";
  }

  // Services and delivers both ways until nothing moves.
  bool settle() { return vantro::testing::settle(*pair_); }

  Ptr<SlotDir> mirror() const { return vantro::testing::mirroredDir(*pair_); }

  std::string check() {
    // A check is not passive: it reconnects a dropped link and delivers everything owed, so
    // removing one while shrinking can change how the later operations behave.
    if (!connected_) resync();
    if (!settle()) return "the connection did not settle";
    std::vector<std::string> faults;
    // The source is compared before the mirror, so a fault in the mutators is reported as the
    // source's and not blamed on the connection. `faults` can be used again for the mirror because
    // the function returns if the source left anything in it.
    DirModel const source = observe(*dir_, faults);
    if (!faults.empty()) return "the source is inconsistent: " + faults.front();
    if (std::string d = difference(model_, source); !d.empty())
      return "the source differs from the model: " + d;
    Ptr<SlotDir> const m = mirror();
    if (!m) return "the peer holds no mirror directory";
    DirModel const mirrored = observe(*m, faults);
    if (!faults.empty()) return "the mirror is inconsistent: " + faults.front();
    if (std::string d = difference(model_, mirrored); !d.empty())
      return "the mirror differs from the model: " + d;
    // A second comparison that does not go through observe() or the model: the two trees are
    // written out by the dump tool and have to match as text.
    std::string const a = vantro::tools::canonicalDump(*dir_);
    std::string const b = vantro::tools::canonicalDump(*m);
    if (a != b) {
      std::istringstream as(a), bs(b);
      std::string la, lb;
      // Stops at the first pair of lines that differ, which la and lb then hold for the message;
      // they are cut to 200 characters there because a dumped string can be very long.
      while (std::getline(as, la) && std::getline(bs, lb) && la == lb) {
      }
      return "the dumps differ: source \"" + la.substr(0, 200) + "\", mirror \"" + lb.substr(0, 200) + "\"";
    }
    return "";
  }

  std::vector<Ptr<Inventory::Port>> ports_;
  Ptr<SlotDir> dir_;
  // Declared after the ports and the directory, so it is destroyed before them, and the connection
  // goes away while the entities mounted on it still exist.
  std::unique_ptr<Kiv::NboAttrLog::LoopbackPair> pair_;
  DirModel model_;
  bool connected_ = true;
  std::size_t capacity_ = 65536;
  std::size_t fragment_ = 0;
};

std::string runOps(std::vector<Op> const& ops) {
  // Each run gets a new World, so no state passes from one candidate of shrink() to the next.
  World w;
  return w.run(ops);
}

// Removes runs of operations, longest first, while the run still fails.
std::vector<Op> shrink(std::vector<Op> ops, std::chrono::seconds budget) {
  auto const deadline = std::chrono::steady_clock::now() + budget;
  // With eight operations of which only number 5 causes the failure, runs of 4 remove 0 to 3, runs
  // of 2 remove 6 and 7, and runs of 1 remove 4, which leaves 5 alone. The halving ends at 1 / 2 =
  // 0, and a list of one operation is returned as it is.
  for (std::size_t chunk = ops.size() / 2; chunk >= 1; chunk /= 2) {
    for (std::size_t start = 0; start < ops.size();) {
      // Looked at between runs, so a run in progress is finished even past the deadline. The list
      // returned then still fails, only it may not be the shortest.
      if (std::chrono::steady_clock::now() > deadline) return ops;
      std::vector<Op> candidate(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(start));
      candidate.insert(candidate.end(),
                       ops.begin() + static_cast<std::ptrdiff_t>(std::min(start + chunk, ops.size())),
                       ops.end());
      // Any fault counts, not just the one first seen, so the shrunk list may fail with another
      // message; the report prints both.
      if (!runOps(candidate).empty()) {
        // `start` stays where it is, because the operations after the removed run have moved up to
        // that position.
        ops = std::move(candidate);
      } else {
        start += chunk;
      }
    }
  }
  return ops;
}

unsigned envNumber(char const* name, unsigned fallback) {
  char const* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  unsigned long const n = std::strtoul(v, &end, 10);
  // Trailing characters as in "12abc" are refused. So is "-1", which strtoul wraps to a huge
  // number, and a value too large for it, which it returns as ULONG_MAX.
  if (*end != '\0' || n == 0 || n > 1000000) {
    ADD_FAILURE() << name << " must be a whole number from 1 to 1000000, not '" << v << "'";
    return fallback;
  }
  return static_cast<unsigned>(n);
}

// A log whose whole capacity is below the room the scheduler waits for
// must still send what it owes: an empty log always has room for a record.
TEST(ConvergenceTest, ALogSmallerThanItsSufficientRoomStillSendsWhatItOwes) {
  Kiv::NboAttrLog::LoopbackPair pair(Kiv::Name("source"), Kiv::Name("mirror"));
  Ptr<SlotDir> dir = slotDirFactory("xcvrSlots");
  pair.a().mount(dir);
  pair.pump();
  // Lowered only after the first pump, so the directory has already reached the peer and just the
  // new slot has to pass through the small log.
  pair.capacityIs(300);
  ASSERT_LT(pair.a().out()->capacity(), Kiv::NboAttrLog::Out::kDefaultSufficientBytes);
  // The name alone is three times the log's capacity, so it cannot be sent in one go.
  dir->xcvrSlotIs(SlotId(3), "mbo")->derivedNameIs(String8(std::string(900, 'n')));
  // The loop ends as soon as a pump moves nothing; the limit of 1000 turns a connection that never
  // comes to rest into a failed expectation below instead of a hang.
  for (int i = 0; i < 1000 && pair.pump() != 0; ++i) {
  }
  Ptr<SlotDir> mirror;
  for (auto const& e : pair.b().demuxer()->orphans()) mirror = Kiv::ptr_cast<SlotDir>(e);
  ASSERT_TRUE(mirror);
  ASSERT_TRUE(mirror->xcvrSlot(SlotId(3)));
  EXPECT_EQ(mirror->xcvrSlot(SlotId(3))->derivedName(), dir->xcvrSlot(SlotId(3))->derivedName());
}

// A string longer than one record is on its way (its first piece written,
// the rest owed) when the connection drops; the resynchronisation after
// the log is cleared must send the value whole again, never a later piece
// of bytes the peer will not see.
TEST(ConvergenceTest, AResynchronisationRestartsAStringCutShortByTheDrop) {
  for (bool retype : {false, true}) {
    SCOPED_TRACE(retype ? "the slot replaced meanwhile" : "the same slot");
    Kiv::NboAttrLog::LoopbackPair pair(Kiv::Name("source"), Kiv::Name("mirror"));
    Ptr<SlotDir> dir = slotDirFactory("xcvrSlots");
    dir->xcvrSlotIs(SlotId(2), "osfp");
    pair.a().mount(dir);
    for (int i = 0; i < 1000 && pair.pump() != 0; ++i) {
    }
    // Nothing is pumped from here until the link drops, so the peer receives no part of the new
    // value over the first connection.
    dir->xcvrSlot(SlotId(2))->derivedNameIs(String8(std::string(40000, 'n')));
    if (retype) {
      dir->xcvrSlotDel(SlotId(2));
      dir->xcvrSlotIs(SlotId(2), "sfp");
    }
    pair.disconnect();
    pair.a().out()->clear();
    pair.reconnect();
    // Unlike World::remountRoots(), no new announcement is needed: the pumps above already brought
    // the directory to the peer before the drop.
    dir->kivNboAttrLogSa(pair.a().out())->doRemountSelf(pair.a().out());
    try {
      for (int i = 0; i < 1000 && pair.pump() != 0; ++i) {
      }
    } catch (Kiv::Exception const& e) {
      // Recorded as a failure without leaving the test, so the variant with the replaced slot
      // still runs after the first one throws.
      ADD_FAILURE() << "the peer refused the resynchronisation: " << e.message().str();
      continue;
    }
    Ptr<SlotDir> mirror;
    for (auto const& e : pair.b().demuxer()->orphans()) mirror = Kiv::ptr_cast<SlotDir>(e);
    ASSERT_TRUE(mirror);
    EXPECT_EQ(vantro::tools::canonicalDump(*mirror), vantro::tools::canonicalDump(*dir));
  }
}

TEST(ConvergenceTest, MirrorSourceAndModelAgreeAtEveryQuiescentPoint) {
  unsigned const ops = envNumber("VANTRO_CONVERGENCE_OPS", 200);
  std::vector<unsigned> seeds;
  // 0 lies outside the range envNumber() accepts, so getting it back means that no usable seed was
  // given.
  if (unsigned const one = envNumber("VANTRO_CONVERGENCE_SEED", 0); one != 0) {
    seeds.push_back(one);
  } else {
    for (unsigned s = 1; s <= envNumber("VANTRO_CONVERGENCE_SEEDS", 200); ++s) seeds.push_back(s);
  }
  std::vector<unsigned> failed;
  for (unsigned seed : seeds) {
    std::vector<Op> const list = generate(seed, ops);
    std::string const fault = runOps(list);
    if (fault.empty()) continue;
    failed.push_back(seed);
    // Shrinking runs the list many times and may take up to a minute, so a change that breaks many
    // seeds pays that cost once.
    if (failed.size() > 1) continue;  // the first failure is shrunk; the others only named
    std::vector<Op> const shortest = shrink(list, std::chrono::seconds(60));
    std::ostringstream report;
    report << "seed " << seed << " fails: " << fault << "\n"
           << "shrunk to " << shortest.size() << " of " << list.size()
           << " operations, failing with: " << runOps(shortest) << "\n";
    for (Op const& op : shortest) report << "  " << describe(op) << "\n";
    // The count belongs to the replay: with a smaller one generate() yields only the beginning of
    // the list, and the failing operation may not be in it.
    report << "replay: VANTRO_CONVERGENCE_SEED=" << seed << " VANTRO_CONVERGENCE_OPS=" << ops
           << " tests/convergence_test";
    ADD_FAILURE() << report.str();
  }
  if (failed.size() > 1) {
    std::ostringstream o;
    for (unsigned s : failed) o << " " << s;
    ADD_FAILURE() << failed.size() << " seeds failed:" << o.str();
  }
  // Printed on success as well, so the output shows how many seeds were really run when the
  // environment changed the defaults.
  std::printf("convergence: %zu seeds of %u operations, %zu failed\n", seeds.size(), ops, failed.size());
}

}  // namespace
