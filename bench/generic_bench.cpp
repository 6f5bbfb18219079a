// Costs of the generic interface next to the direct calls it stands for: a
// scalar get and set, a keyed get, and a walk over a keyed collection.  The
// wrapper and the argument wrappers are made once, outside the timed loops,
// as a scripting layer holding them would.
#include <Hardware/SmbusDeviceId.h>
#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Kiv/Builtin.h>
#include <Kiv/GenericIf.h>
#include <Kiv/KivType.h>
#include <benchmark/benchmark.h>

#include "AllocationCounter.h"

namespace {

using Inventory::Xcvr::Slot;
using Op = Kiv::GenericIf::AttributeOp;
using vantro::bench::AllocationCounter;

struct Fixture {
  Fixture() {
    dir = Inventory::Xcvr::slotDirFactory("bench");
    slot = dir->xcvrSlotIs(Inventory::SlotId(1), "osfp");
    for (unsigned char k = 0; k < 8; ++k) slot->smbusDeviceIdIs(k, Hardware::SmbusDeviceId(k));
    wrapper = Kiv::KivType::genericIf(slot.ptr(), false);
  }
  Kiv::Ptr<Inventory::Xcvr::SlotDir> dir;
  Kiv::Ptr<Slot> slot;
  Kiv::Ptr<Kiv::GenericIf> wrapper;
};

void BM_DirectScalarGet(benchmark::State& state) {
  Fixture f;
  AllocationCounter count(state);
  for (auto _ : state) benchmark::DoNotOptimize(f.slot->derivedName());
}
BENCHMARK(BM_DirectScalarGet);

// The direct get plus the copy of the value a caller keeps: what a generic
// get has to beat.
void BM_DirectScalarGetCopy(benchmark::State& state) {
  Fixture f;
  AllocationCounter count(state);
  for (auto _ : state) {
    Kiv::String8 copy = f.slot->derivedName();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_DirectScalarGetCopy);

// Each get hands out a new wrapper of the value: one allocation.
void BM_GenericScalarGet(benchmark::State& state) {
  Fixture f;
  Kiv::AttributeId const id = f.wrapper->attributeId("derivedName");
  AllocationCounter count(state);
  for (auto _ : state) benchmark::DoNotOptimize(f.wrapper->attributeOp(Op(id, Op::kGet), nullptr, nullptr));
}
BENCHMARK(BM_GenericScalarGet);

void BM_DirectScalarSet(benchmark::State& state) {
  Fixture f;
  Kiv::String8 const names[2] = {Kiv::String8("a"), Kiv::String8("b")};
  unsigned i = 0;
  AllocationCounter count(state);
  for (auto _ : state) f.slot->derivedNameIs(names[++i & 1]);
}
BENCHMARK(BM_DirectScalarSet);

void BM_GenericScalarSet(benchmark::State& state) {
  Fixture f;
  Kiv::AttributeId const id = f.wrapper->attributeId("derivedName");
  Kiv::Ptr<Kiv::GenericIf> const names[2] = {Kiv::Builtin<Kiv::String8>::genericIfIs("a", false),
                                             Kiv::Builtin<Kiv::String8>::genericIfIs("b", false)};
  unsigned i = 0;
  AllocationCounter count(state);
  for (auto _ : state) f.wrapper->attributeOp(Op(id, Op::kSet), nullptr, names[++i & 1]);
}
BENCHMARK(BM_GenericScalarSet);

void BM_GenericKeyedGet(benchmark::State& state) {
  Fixture f;
  Kiv::AttributeId const id = f.wrapper->attributeId("smbusDeviceId");
  Kiv::Ptr<Kiv::GenericIf> const key = Kiv::Builtin<unsigned char>::genericIfIs(5, false);
  AllocationCounter count(state);
  for (auto _ : state) benchmark::DoNotOptimize(f.wrapper->attributeOp(Op(id, Op::kGet), key, nullptr));
}
BENCHMARK(BM_GenericKeyedGet);

// A walk over eight entries, reading each key and value as wrappers.
void BM_GenericIterate(benchmark::State& state) {
  Fixture f;
  Kiv::AttributeId const id = f.wrapper->attributeId("smbusDeviceId");
  Kiv::GenericIf const& w = *f.wrapper;
  AllocationCounter count(state, 8);
  for (auto _ : state) {
    Kiv::GenericIf::AttributeIteratorConst it = w.attributeIteratorConst(id);
    while (w.attributeIterator_nonNull(it)) {
      benchmark::DoNotOptimize(w.attributeIterator_iterKey(it));
      benchmark::DoNotOptimize(w.attributeIterator_iterObj(it));
      w.attributeIterator_iterInc(it);
    }
    w.attributeIterator_iterDel(it);
  }
  state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_GenericIterate);

}  // namespace
