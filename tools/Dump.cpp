#include "Dump.h"

#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/Exception.h>
#include <Kiv/GenericIf.h>
#include <Kiv/KivType.h>

#include <sstream>

namespace vantro::tools {

namespace {

using Kiv::GenericIf;
using Op = Kiv::GenericIf::AttributeOp;

std::string text(Kiv::Ptr<GenericIf const> const& w) {
  return w ? std::string(w->strRep().c_str()) : std::string("None");
}

void collection(std::ostream& out, GenericIf const& w, Kiv::AttributeId id) {
  GenericIf::AttributeIteratorConst it = w.attributeIteratorConst(id);
  try {
    while (w.attributeIterator_nonNull(it)) {
      out << "    " << text(w.attributeIterator_iterKey(it)) << ": " << text(w.attributeIterator_iterObj(it))
          << '\n';
      w.attributeIterator_iterInc(it);
    }
  } catch (...) {
    w.attributeIterator_iterDel(it);
    throw;
  }
  w.attributeIterator_iterDel(it);
}

void attributes(std::ostream& out, Kiv::Entity const& e) {
  Kiv::Ptr<GenericIf> w = Kiv::KivType::genericIf(const_cast<Kiv::Entity*>(&e), true);
  out << text(w) << " (" << w->type()->name().c_str() << ")\n";
  std::vector<Kiv::Ptr<Kiv::KivAttr>> const& queue = w->type()->attributeQ();
  for (std::size_t i = 0; i < queue.size(); ++i) {
    Kiv::Ptr<Kiv::KivAttr> const& a = queue[i];
    // A type may declare an inherited attribute again; the last one counts.
    bool redeclared = false;
    for (std::size_t j = i + 1; j < queue.size(); ++j)
      redeclared = redeclared || queue[j]->name() == a->name();
    if (redeclared) continue;
    std::ostringstream line;
    line << "  " << a->name().c_str() << ": ";
    try {
      if (a->keyType()) {
        line << text(w->attributeOp(Op(a->id(), Op::kCount), nullptr, nullptr)) << " entries\n";
        collection(line, *w, a->id());
      } else {
        line << text(w->attributeOp(Op(a->id(), Op::kGet), nullptr, nullptr)) << '\n';
      }
    } catch (GenericIf::OpNotSupportedException const&) {
      // The runtime's bookkeeping attributes (a node's key) are not values:
      // left out.
      continue;
    } catch (Kiv::Exception const& ex) {
      line << "(" << ex.what() << ")\n";
    }
    out << line.str();
  }
}

void tree(std::ostream& out, Kiv::Entity const& e) {
  attributes(out, e);
  if (auto const* dir = dynamic_cast<Inventory::Xcvr::SlotDir const*>(&e)) {
    for (auto it = dir->xcvrSlotIteratorConst(); !it.atEnd(); it.advance()) tree(out, *it.ptr());
  } else if (auto const* slot = dynamic_cast<Inventory::Xcvr::Slot const*>(&e)) {
    if (Kiv::Ptr<Inventory::Xcvr::Xcvr> x = slot->xcvr()) tree(out, *x);
  }
}

}  // namespace

std::string entityDump(Kiv::Entity const& e) {
  std::ostringstream out;
  attributes(out, e);
  return out.str();
}

std::string canonicalDump(Kiv::Entity const& root) {
  std::ostringstream out;
  tree(out, root);
  return out.str();
}

}  // namespace vantro::tools
