// The runtime core measured beside its own baselines in the same binary:
// the mutator with 0, 1, 4 and 16 observers against a plain store behind a
// non-inlined call and the least dispatch the notification rules allow
// (on-stack counted snapshot, expected-exception scope, try around each
// call); twelve u8 -> float entries against std::unordered_map; the generic
// get of a scalar against a direct get plus a value copy; and the heap one
// typical slot holds.
#include <Hardware/SmbusDeviceId.h>
#include <Inventory/Port.h>
#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/ChannelDesc.h>
#include <Inventory/Xcvr/LaneId.h>
#include <Inventory/Xcvr/MboDevice.h>
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/GenericIf.h>
#include <Kiv/KivType.h>
#include <Kiv/Ptr.h>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "AllocationCounter.h"

namespace {

using Inventory::SlotId;
using Inventory::Xcvr::MboDevice;
using Inventory::Xcvr::Slot;
using vantro::bench::AllocationCounter;

// --- baselines ------------------------------------------------------------------

[[gnu::noinline]] void plainStore(int* field, int v) {
  asm volatile("" ::: "memory");
  *field = v;
}

// A notifiee of the least dispatch: a count, a link and two virtual calls.
struct LeastNotifiee {
  virtual ~LeastNotifiee() = default;
  virtual void onChange() = 0;
  virtual void onException() = 0;
  unsigned refs = 1;
  LeastNotifiee* next = nullptr;
};

struct CountingNotifiee final : LeastNotifiee {
  std::uint64_t calls = 0;
  [[gnu::noinline]] void onChange() override { ++calls; }
  [[gnu::noinline]] void onException() override {}
};

thread_local unsigned leastExpected = 0;

// What the rules need and no more: a snapshot on the stack holding one
// plain reference on each notifiee, each call inside an expected-exception
// scope and a try that reports back, and notifiees only the snapshot holds
// passed over.
[[gnu::noinline]] void leastDispatch(LeastNotifiee* head, unsigned count) {
  if (count == 0) return;
  LeastNotifiee* slots[16];
  unsigned n = 0;
  for (LeastNotifiee* cur = head; cur && n < count && n < 16; cur = cur->next) {
    ++cur->refs;
    slots[n++] = cur;
  }
  unsigned& expected = leastExpected;
  for (unsigned pos = 0; pos < n;) {
    LeastNotifiee* const m = slots[pos];
    bool threw = false;
    ++expected;
    try {
      m->onChange();
    } catch (...) {
      threw = true;
    }
    --expected;
    if (threw) m->onException();
    --m->refs;  // never the last here: the list's owner keeps one
    ++pos;
    while (pos < n && slots[pos]->refs == 1) --slots[pos++]->refs;
  }
}

struct LeastEntity {
  int field = 0;
  LeastNotifiee* head = nullptr;
  unsigned count = 0;
};

[[gnu::noinline]] void leastMutator(LeastEntity* e, int v) {
  if (e->field == v) return;
  e->field = v;
  leastDispatch(e->head, e->count);
}

void BM_BaselinePlainStore(benchmark::State& state) {
  int field = 0;
  int i = 0;
  AllocationCounter count(state);
  for (auto _ : state) plainStore(&field, ++i & 1);
  benchmark::DoNotOptimize(field);
}
BENCHMARK(BM_BaselinePlainStore);

void BM_BaselineLeastDispatch(benchmark::State& state) {
  LeastEntity e;
  std::vector<CountingNotifiee> ns(static_cast<std::size_t>(state.range(0)));
  for (std::size_t k = ns.size(); k-- > 0;) {
    ns[k].next = e.head;
    e.head = &ns[k];
  }
  e.count = static_cast<unsigned>(ns.size());
  int i = 0;
  AllocationCounter count(state);
  for (auto _ : state) leastMutator(&e, ++i & 1);
}
BENCHMARK(BM_BaselineLeastDispatch)->ArgName("observers")->Arg(1)->Arg(4)->Arg(16);

// --- the mutator ------------------------------------------------------------------

class Observer : public Slot::Notifiee {
 public:
  std::uint64_t calls = 0;
  void onMboDevice() override { ++calls; }
};

void BM_CoreScalarMutator(benchmark::State& state) {
  auto slot = Kiv::make<Slot>(SlotId(1), "cfp2");
  std::vector<Kiv::Ptr<Observer>> observers;
  for (std::int64_t k = 0; k < state.range(0); ++k) {
    auto o = Kiv::make<Observer>();
    o->isRegisteredNotifieeIs(true);
    o->notifierIs(slot);
    observers.push_back(o);
  }
  std::uint64_t i = 0;
  AllocationCounter count(state);
  for (auto _ : state) slot->mboDeviceIs(static_cast<MboDevice>(++i & 1));
}
BENCHMARK(BM_CoreScalarMutator)->ArgName("observers")->Arg(0)->Arg(1)->Arg(4)->Arg(16);

// --- twelve entries -------------------------------------------------------------

constexpr unsigned char kKeys[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Insert twelve entries, walk them, remove them all: per entry.
void BM_CoreMap12(benchmark::State& state) {
  auto slot = Kiv::make<Slot>(SlotId(1), "cfp2");
  float sum = 0;
  AllocationCounter count(state, 12);
  for (auto _ : state) {
    for (unsigned char k : kKeys) slot->scaledXcvrRxTraceLengthIs(k, 1.5f);
    for (auto it = slot->scaledXcvrRxTraceLengthIteratorConst(); !it.atEnd(); ++it) sum += it->value();
    slot->scaledXcvrRxTraceLengthDelAll();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 12);
}
BENCHMARK(BM_CoreMap12);

void BM_BaselineStdMap12(benchmark::State& state) {
  std::unordered_map<std::uint8_t, float> map;
  float sum = 0;
  AllocationCounter count(state, 12);
  for (auto _ : state) {
    for (unsigned char k : kKeys) map.insert_or_assign(k, 1.5f);
    for (auto const& [k, v] : map) sum += v;
    for (unsigned char k : kKeys) map.erase(k);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 12);
}
BENCHMARK(BM_BaselineStdMap12);

void BM_CoreMap12Lookup(benchmark::State& state) {
  auto slot = Kiv::make<Slot>(SlotId(1), "cfp2");
  for (unsigned char k : kKeys) slot->scaledXcvrRxTraceLengthIs(k, 1.5f);
  unsigned i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(slot->scaledXcvrRxTraceLength(kKeys[++i % 12]));
}
BENCHMARK(BM_CoreMap12Lookup);

void BM_BaselineStdMap12Lookup(benchmark::State& state) {
  std::unordered_map<std::uint8_t, float> map;
  for (unsigned char k : kKeys) map.emplace(k, 1.5f);
  unsigned i = 0;
  for (auto _ : state) {
    auto it = map.find(kKeys[++i % 12]);
    benchmark::DoNotOptimize(it == map.end() ? 0.0f : it->second);
  }
}
BENCHMARK(BM_BaselineStdMap12Lookup);

// --- generic get ------------------------------------------------------------------

void BM_CoreDirectGetCopy(benchmark::State& state) {
  auto slot = Kiv::make<Slot>(SlotId(1), "cfp2");
  slot->derivedNameIs("slot-1");
  for (auto _ : state) {
    Kiv::String8 copy = slot->derivedName();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CoreDirectGetCopy);

void BM_CoreGenericGet(benchmark::State& state) {
  auto dir = Inventory::Xcvr::slotDirFactory(Kiv::Name("bench"));
  auto slot = dir->xcvrSlotIs(SlotId(1), "osfp");
  slot->derivedNameIs("slot-1");
  auto wrapper = Kiv::KivType::genericIf(slot.ptr(), false);
  Kiv::AttributeId const id = wrapper->attributeId("derivedName");
  using Op = Kiv::GenericIf::AttributeOp;
  AllocationCounter count(state);
  for (auto _ : state) benchmark::DoNotOptimize(wrapper->attributeOp(Op(id, Op::kGet), nullptr, nullptr));
}
BENCHMARK(BM_CoreGenericGet);

// --- heap per slot ------------------------------------------------------------------

// 1024 typical slots: 4 lanes, 2 SMBus ids, 4 ports, 4 trace lengths (two
// each way) and a transceiver.  Reports live heap bytes and allocations per
// slot (the ports themselves are shared, not counted).
void BM_CoreSlotHeap(benchmark::State& state) {
  constexpr unsigned kSlots = 1024;
  std::vector<Kiv::Ptr<Inventory::Port>> ports;
  for (int p = 0; p < 4; ++p) ports.push_back(Kiv::make<Inventory::Port>());
  double bytes = 0;
  double allocs = 0;
  for (auto _ : state) {
    auto dir = Inventory::Xcvr::slotDirFactory(Kiv::Name("heap"));
    auto const heapBefore = mallinfo2().uordblks;
    long const allocsBefore = vantro::bench::allocations();
    for (unsigned s = 1; s <= kSlots; ++s) {
      auto slot = dir->xcvrSlotIs(SlotId(s), "cfp2");
      for (unsigned char l = 0; l < 4; ++l)
        slot->laneToChannelMappingIs(Inventory::Xcvr::LaneId(l), Inventory::Xcvr::ChannelDesc(l, l));
      for (unsigned char k = 0; k < 2; ++k) slot->smbusDeviceIdIs(k, Hardware::SmbusDeviceId(k + 0x50));
      for (unsigned p = 0; p < 4; ++p) slot->portIs(p, ports[p]);
      for (unsigned char k = 0; k < 2; ++k) {
        slot->scaledXcvrRxTraceLengthIs(k, 1.0f + k);
        slot->scaledXcvrTxTraceLengthIs(k, 2.0f + k);
      }
      slot->xcvrIs(SlotId(s));
    }
    bytes = static_cast<double>(mallinfo2().uordblks - heapBefore) / kSlots;
    allocs = static_cast<double>(vantro::bench::allocations() - allocsBefore) / kSlots;
    state.PauseTiming();
    dir->xcvrSlotDelAll();
    state.ResumeTiming();
  }
  state.counters["bytes_per_slot"] = bytes;
  state.counters["allocs_per_slot"] = allocs;
}
BENCHMARK(BM_CoreSlotHeap)->Iterations(3);

}  // namespace
