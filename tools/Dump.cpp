/*
 * Renders inventory entities as text or JSON in a fixed order, so that two dumps can be compared.
 * model reads an entity through its generic wrapper into an EntityModel, and writeText or
 * writeJson prints it, so both forms carry the same content. treeModels decides which entities a
 * whole dump holds; for the ports of a directory it passes the root as the scope in which
 * referencesTo looks for slots. forEachPortEntry is the walk shared by referencedPorts and
 * referencesTo.
 */
#include "Dump.h"

#include <Inventory/Port.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/Exception.h>
#include <Kiv/GenericIf.h>
#include <Kiv/KivType.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace vantro::tools {

namespace {

using Kiv::GenericIf;
using Op = Kiv::GenericIf::AttributeOp;

std::string text(Kiv::Ptr<GenericIf const> const& w) {
  return w ? std::string(w->strRep().c_str()) : std::string("None");
}

// What the dump says about one attribute: a value, the entries of a
// collection, or the runtime's refusal to read it.
struct AttrModel {
  std::string name;
  bool collection = false;
  std::string value;
  std::vector<std::pair<std::string, std::string>> entries;
  // A non-empty error takes precedence in both writers; otherwise collection chooses between
  // entries and value.
  std::string error;
};

struct EntityModel {
  std::string path;
  std::string ref;
  std::string type;
  std::vector<AttrModel> attrs;
  bool isPort = false;
  // Filled for a port when model is given a scope; without one the port still prints this list,
  // with 0 entries.
  std::vector<PortReference> referredBy;
};

// Keys in numeric order when both are numbers, otherwise by their text.
bool keyLess(std::string const& a, std::string const& b) {
  char* ea = nullptr;
  char* eb = nullptr;
  double const na = std::strtod(a.c_str(), &ea);
  double const nb = std::strtod(b.c_str(), &eb);
  // strtod consumes nothing from an empty text and leaves the end pointer on its terminator, so
  // the empty case is excluded by hand. A key counts as a number when the whole of it was read:
  // "2" sorts before "10", numbers sort before texts, and "1" and "1.0" fall through to the text
  // comparison.
  bool const numA = !a.empty() && *ea == '\0', numB = !b.empty() && *eb == '\0';
  if (numA && numB && na != nb) return na < nb;
  if (numA != numB) return numA;
  return a < b;
}

std::vector<std::pair<std::string, std::string>> entries(GenericIf const& w, Kiv::AttributeId id) {
  std::vector<std::pair<std::string, std::string>> out;
  GenericIf::AttributeIteratorConst it = w.attributeIteratorConst(id);
  // The iterator is released by an explicit call, so a read that throws must release it too before
  // the exception goes on to model, which records a runtime exception as the attribute's error.
  try {
    while (w.attributeIterator_nonNull(it)) {
      out.emplace_back(text(w.attributeIterator_iterKey(it)), text(w.attributeIterator_iterObj(it)));
      w.attributeIterator_iterInc(it);
    }
  } catch (...) {
    w.attributeIterator_iterDel(it);
    throw;
  }
  w.attributeIterator_iterDel(it);
  std::stable_sort(out.begin(), out.end(),
                   [](auto const& x, auto const& y) { return keyLess(x.first, y.first); });
  return out;
}

Kiv::Entity* entityOf(Kiv::Ptr<GenericIf const> const& w) {
  if (!w) return nullptr;
  try {
    // Asks the wrapper for its object as an entity. A runtime exception is read as "not an
    // entity", so forEachPortEntry skips such an entry just as it skips a null one.
    return static_cast<Kiv::Entity*>(w->voidPtrIs(Kiv::Ptr<Kiv::KivType const>(Kiv::kivEntityType())));
  } catch (Kiv::Exception const&) {
    return nullptr;
  }
}

std::vector<Inventory::Xcvr::Slot const*> slotsById(Inventory::Xcvr::SlotDir const& dir) {
  std::vector<Inventory::Xcvr::Slot const*> slots;
  for (auto it = dir.xcvrSlotIteratorConst(); !it.atEnd(); it.advance()) slots.push_back(it.ptr());
  std::sort(slots.begin(), slots.end(),
            [](auto const* a, auto const* b) { return a->slotId() < b->slotId(); });
  return slots;
}

// dumpRoot leaves out the parent links of a directory being dumped; a port loses them in either
// case. scope is searched for referring slots when e is a port, and null skips that search.
EntityModel model(Kiv::Entity const& e, Kiv::Entity const* scope, bool dumpRoot = false) {
  EntityModel m;
  Kiv::Ptr<GenericIf> w = Kiv::KivType::genericIf(const_cast<Kiv::Entity*>(&e), true);
  m.path = e.uriPath().str();
  m.ref = text(w);
  m.type = w->type()->name().c_str();
  m.isPort = dynamic_cast<Inventory::Port const*>(&e) != nullptr;
  std::vector<Kiv::Ptr<Kiv::KivAttr>> const& queue = w->type()->attributeQ();
  for (std::size_t i = 0; i < queue.size(); ++i) {
    Kiv::Ptr<Kiv::KivAttr> const& a = queue[i];
    // A type may declare an inherited attribute again; the last one counts.
    bool redeclared = false;
    // Looks ahead for the same name: in a queue of a, b, a the first a is dropped and the output
    // order is b, a.
    for (std::size_t j = i + 1; j < queue.size(); ++j)
      redeclared = redeclared || queue[j]->name() == a->name();
    if (redeclared) continue;
    // Where a process files a port, or the directory it dumps, is its own
    // business: two processes in step may file them differently.
    bool const parentLink =
        a->id() == Kiv::Entity::kParentAttrId || a->id() == Kiv::Entity::kParentAttrIdAttrId;
    if ((m.isPort || dumpRoot) && parentLink) continue;
    AttrModel am;
    am.name = a->name().c_str();
    try {
      if (a->keyType()) {
        am.collection = true;
        am.entries = entries(*w, a->id());
      } else {
        am.value = text(w->attributeOp(Op(a->id(), Op::kGet), nullptr, nullptr));
      }
    } catch (GenericIf::OpNotSupportedException const&) {
      // The runtime's bookkeeping attributes (a node's key) are not values:
      // left out.
      continue;
    } catch (Kiv::Exception const& ex) {
      // A failed read leaves entries and value empty; clearing collection keeps the model
      // consistent with that.
      am.collection = false;
      am.error = ex.what();
    }
    m.attrs.push_back(std::move(am));
  }
  if (m.isPort && scope) m.referredBy = referencesTo(e, *scope);
  return m;
}

void writeText(std::ostream& out, EntityModel const& m) {
  out << m.ref << " (" << m.type << ")\n";
  for (AttrModel const& a : m.attrs) {
    out << "  " << a.name << ": ";
    if (!a.error.empty()) {
      out << "(" << a.error << ")\n";
    } else if (a.collection) {
      out << a.entries.size() << " entries\n";
      for (auto const& [k, v] : a.entries) out << "    " << k << ": " << v << '\n';
    } else {
      out << a.value << '\n';
    }
  }
  if (m.isPort) {
    out << "  referredBy: " << m.referredBy.size() << " entries\n";
    for (PortReference const& r : m.referredBy)
      out << "    " << r.slot << " " << r.attribute << "[" << r.key << "]\n";
  }
}

// The error, entries and value members exclude one another, so a reader can tell the kind of an
// attribute by which one is present. referredBy is written for a port even when it is empty.
void writeJson(std::ostream& out, EntityModel const& m) {
  out << "{\"path\": " << jsonQuoted(m.path) << ", \"ref\": " << jsonQuoted(m.ref)
      << ", \"type\": " << jsonQuoted(m.type) << ", \"attributes\": [";
  for (std::size_t i = 0; i < m.attrs.size(); ++i) {
    AttrModel const& a = m.attrs[i];
    out << (i ? ", " : "") << "{\"name\": " << jsonQuoted(a.name);
    if (!a.error.empty()) {
      out << ", \"error\": " << jsonQuoted(a.error);
    } else if (a.collection) {
      out << ", \"entries\": [";
      for (std::size_t j = 0; j < a.entries.size(); ++j) {
        out << (j ? ", " : "") << "{\"key\": " << jsonQuoted(a.entries[j].first)
            << ", \"value\": " << jsonQuoted(a.entries[j].second) << "}";
      }
      out << "]";
    } else {
      out << ", \"value\": " << jsonQuoted(a.value);
    }
    out << "}";
  }
  out << "]";
  if (m.isPort) {
    out << ", \"referredBy\": [";
    for (std::size_t i = 0; i < m.referredBy.size(); ++i) {
      PortReference const& r = m.referredBy[i];
      out << (i ? ", " : "") << "{\"ref\": " << jsonQuoted(r.slot)
          << ", \"attribute\": " << jsonQuoted(r.attribute) << ", \"key\": " << jsonQuoted(r.key) << "}";
    }
    out << "]";
  }
  out << "}";
}

// Every entity of the dump in its order: the root, its slots by number
// (each with its transceiver), then the ports they refer to.
std::vector<EntityModel> treeModels(Kiv::Entity const& root) {
  std::vector<EntityModel> out;
  // The root is modelled without a scope, so a port dumped by itself has an empty referredBy list.
  out.push_back(model(root, nullptr, true));
  if (auto const* dir = dynamic_cast<Inventory::Xcvr::SlotDir const*>(&root)) {
    for (Inventory::Xcvr::Slot const* s : slotsById(*dir)) {
      out.push_back(model(*s, nullptr));
      if (Kiv::Ptr<Inventory::Xcvr::Xcvr> x = s->xcvr()) out.push_back(model(*x, nullptr));
    }
    for (Kiv::Ptr<Kiv::Entity> const& p : referencedPorts(root)) out.push_back(model(*p, &root));
  } else if (auto const* slot = dynamic_cast<Inventory::Xcvr::Slot const*>(&root)) {
    if (Kiv::Ptr<Inventory::Xcvr::Xcvr> x = slot->xcvr()) out.push_back(model(*x, nullptr));
  }
  return out;
}

// Calls fn(slot wrapper, key text, port) for every port entry of every slot
// of `dir`, slots by number, entries in collection order.
template <class Fn>
void forEachPortEntry(Kiv::Entity const& dir, Fn&& fn) {
  // Anything other than a SlotDir yields no calls, so referencedPorts and referencesTo return
  // empty lists for it.
  auto const* d = dynamic_cast<Inventory::Xcvr::SlotDir const*>(&dir);
  if (!d) return;
  for (Inventory::Xcvr::Slot const* s : slotsById(*d)) {
    Kiv::Ptr<GenericIf> w = Kiv::KivType::genericIf(const_cast<Inventory::Xcvr::Slot*>(s), true);
    GenericIf::AttributeIteratorConst it = w->attributeIteratorConst(Inventory::Xcvr::Slot::kPortAttrId);
    while (w->attributeIterator_nonNull(it)) {
      if (Kiv::Entity* p = entityOf(w->attributeIterator_iterObj(it))) {
        fn(*w, text(w->attributeIterator_iterKey(it)), p);
      }
      w->attributeIterator_iterInc(it);
    }
    w->attributeIterator_iterDel(it);
  }
}

}  // namespace

std::string jsonQuoted(std::string_view s) {
  std::string out = "\"";
  for (char const ch : s) {
    auto const c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::vector<Kiv::Ptr<Kiv::Entity>> referencedPorts(Kiv::Entity const& dir) {
  std::vector<Kiv::Ptr<Kiv::Entity>> out;
  forEachPortEntry(dir, [&](GenericIf const&, std::string const&, Kiv::Entity* p) {
    // Compared by address, so two ports with the same name stay separate.
    if (std::find_if(out.begin(), out.end(), [&](auto const& q) { return q.ptr() == p; }) == out.end())
      out.emplace_back(p);
  });
  std::sort(out.begin(), out.end(), [](auto const& a, auto const& b) { return a->name() < b->name(); });
  return out;
}

std::vector<PortReference> referencesTo(Kiv::Entity const& port, Kiv::Entity const& dir) {
  std::vector<PortReference> out;
  forEachPortEntry(dir, [&](GenericIf const& slot, std::string const& key, Kiv::Entity* p) {
    // Identity is by address here too, and "port" is spelled out because the walk covers just that
    // attribute.
    if (p == &port) out.push_back({slot.strRep().str(), "port", key});
  });
  return out;
}

std::string entityDump(Kiv::Entity const& e, Kiv::Entity const* scope) {
  // dumpRoot keeps its default of false, so a directory shown this way includes its parent links,
  // which canonicalDump leaves out.
  std::ostringstream out;
  writeText(out, model(e, scope));
  return out.str();
}

std::string entityJson(Kiv::Entity const& e, Kiv::Entity const* scope) {
  std::ostringstream out;
  writeJson(out, model(e, scope));
  return out.str();
}

std::string canonicalDump(Kiv::Entity const& root) {
  std::ostringstream out;
  for (EntityModel const& m : treeModels(root)) writeText(out, m);
  return out.str();
}

std::string canonicalDumpJson(Kiv::Entity const& root) {
  std::ostringstream out;
  out << "{\"format\": \"vantro-dump\", \"version\": 1, \"entities\": [";
  bool first = true;
  // At least the root is present, so the list is never empty; first puts the comma before each
  // later entity, as JSON allows none after the last.
  for (EntityModel const& m : treeModels(root)) {
    out << (first ? "\n  " : ",\n  ");
    writeJson(out, m);
    first = false;
  }
  out << "\n]}\n";
  return out.str();
}

}  // namespace vantro::tools
