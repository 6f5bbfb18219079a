// Core costs of the entities, each beside its baseline in the same run:
//
//   BM_PlainStore                  a field stored behind a non-inlined call
//   BM_SlotScalarMutator/N         one mboDevice change told to N observers
//   BM_PlainDispatch/N             the least counted-snapshot dispatch of one
//                                  change to N notifiees (baseline/Plain.h)
//   BM_SlotEntries12               12 scaledXcvrRxTraceLength entries (u8 key,
//                                  float value): insert, iterate, remove all;
//                                  per entry
//   BM_StdEntries12                the same on std::unordered_map<uint8_t,
//                                  float>, same keys, same order
//   BM_SlotEntryLookup / BM_StdEntryLookup   a lookup hit
//   BM_SlotHeap                    live heap and allocations per typical
//                                  slot, over 1024 slots
//
// Every benchmark reports `allocs`, global operator new calls per
// iteration (or per item).  A mutator without observers must show 0.
#include <Hardware/SmbusDeviceId.h>
#include <Inventory/Port.h>
#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/MboDevice.h>
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "AllocationCounter.h"
#include "baseline/Plain.h"

namespace {

using Inventory::SlotId;
using Inventory::Xcvr::MboDevice;
using Inventory::Xcvr::Slot;
using Inventory::Xcvr::SlotDir;
using vantro::bench::AllocationCounter;

// An observer that only counts what it hears.
class Observer : public Slot::Notifiee {
 public:
  std::uint64_t calls = 0;
  void onMboDevice() override { ++calls; }
  void onSmbusDeviceId(unsigned char) override { ++calls; }
  void onScaledXcvrRxTraceLength(unsigned char) override { ++calls; }
};

std::vector<Kiv::Ptr<Observer>> observe(Kiv::Ptr<Slot> const& slot, std::int64_t n) {
  std::vector<Kiv::Ptr<Observer>> observers;
  for (std::int64_t i = 0; i < n; ++i) {
    auto o = Kiv::make<Observer>();
    o->isRegisteredNotifieeIs(true);
    o->notifierIs(slot);
    observers.push_back(o);
  }
  return observers;
}

MboDevice model(std::uint64_t i) { return static_cast<MboDevice>(i & 1); }

// --- scalar change and its dispatch ------------------------------------------------

void BM_PlainStore(benchmark::State& state) {
  vantro::bench::PlainStore s;
  std::uint32_t i = 0;
  {
    AllocationCounter count(state);
    for (auto _ : state) s.valueIs(++i & 1);
  }
  benchmark::DoNotOptimize(s.value);
}
BENCHMARK(BM_PlainStore);

// Each iteration writes a value different from the one held.
void BM_SlotScalarMutator(benchmark::State& state) {
  auto slot = Kiv::make<Slot>(SlotId(1), "cfp2");
  auto observers = observe(slot, state.range(0));
  std::uint64_t i = 0;
  {
    AllocationCounter count(state);
    for (auto _ : state) slot->mboDeviceIs(model(++i));
  }
  benchmark::DoNotOptimize(slot->mboDevice());
}
BENCHMARK(BM_SlotScalarMutator)->ArgName("observers")->Arg(0)->Arg(1)->Arg(4)->Arg(16);

void BM_PlainDispatch(benchmark::State& state) {
  vantro::bench::PlainNotifier n;
  std::vector<std::unique_ptr<vantro::bench::PlainNotifiee>> notifiees;
  for (std::int64_t k = 0; k < state.range(0); ++k) {
    notifiees.push_back(std::make_unique<vantro::bench::PlainNotifiee>());
    notifiees.back()->notifierIs(&n);
  }
  std::uint32_t i = 0;
  {
    AllocationCounter count(state);
    for (auto _ : state) n.valueIs(++i & 1);
  }
  benchmark::DoNotOptimize(n.value());
}
BENCHMARK(BM_PlainDispatch)->ArgName("notifiees")->Arg(0)->Arg(1)->Arg(4)->Arg(16);

// The equal write: compared and dropped.
void BM_SlotScalarMutatorEqualValue(benchmark::State& state) {
  auto slot = Kiv::make<Slot>(SlotId(1), "cfp2");
  auto observers = observe(slot, 1);
  AllocationCounter count(state);
  for (auto _ : state) slot->mboDeviceIs(Inventory::Xcvr::finisar300m);
}
BENCHMARK(BM_SlotScalarMutatorEqualValue);

// --- keyed collections ----------------------------------------------------------

// Twelve keys in a fixed order that is neither sorted nor the bit-reversed
// iteration order.
constexpr std::array<std::uint8_t, 12> kKeys = {7, 200, 3, 64, 18, 255, 0, 99, 42, 128, 11, 77};

void BM_SlotEntries12(benchmark::State& state) {
  auto slot = Kiv::make<Slot>(SlotId(1), "cfp2");
  float sum = 0;
  {
    AllocationCounter count(state, kKeys.size());
    for (auto _ : state) {
      for (std::uint8_t k : kKeys) slot->scaledXcvrRxTraceLengthIs(k, 0.5f * k + 1);
      for (auto it = slot->scaledXcvrRxTraceLengthIteratorConst(); !it.atEnd(); it.advance())
        sum += it->value();
      for (std::uint8_t k : kKeys) slot->scaledXcvrRxTraceLengthDel(k);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kKeys.size()));
}
BENCHMARK(BM_SlotEntries12);

void BM_StdEntries12(benchmark::State& state) {
  std::unordered_map<std::uint8_t, float> map;
  float sum = 0;
  {
    AllocationCounter count(state, kKeys.size());
    for (auto _ : state) {
      for (std::uint8_t k : kKeys) map.insert_or_assign(k, 0.5f * k + 1);
      for (auto const& [k, v] : map) sum += v;
      for (std::uint8_t k : kKeys) map.erase(k);
      benchmark::ClobberMemory();
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kKeys.size()));
}
BENCHMARK(BM_StdEntries12);

void BM_SlotEntryLookup(benchmark::State& state) {
  auto slot = Kiv::make<Slot>(SlotId(1), "cfp2");
  for (std::uint8_t k : kKeys) slot->scaledXcvrRxTraceLengthIs(k, 0.5f * k + 1);
  std::size_t i = 0;
  AllocationCounter count(state);
  for (auto _ : state) benchmark::DoNotOptimize(slot->scaledXcvrRxTraceLength(kKeys[++i % kKeys.size()]));
}
BENCHMARK(BM_SlotEntryLookup);

void BM_StdEntryLookup(benchmark::State& state) {
  std::unordered_map<std::uint8_t, float> map;
  for (std::uint8_t k : kKeys) map.insert_or_assign(k, 0.5f * k + 1);
  std::size_t i = 0;
  AllocationCounter count(state);
  for (auto _ : state) {
    auto it = map.find(kKeys[++i % kKeys.size()]);
    benchmark::DoNotOptimize(it == map.end() ? 0.0f : it->second);
  }
}
BENCHMARK(BM_StdEntryLookup);

// Overwriting the value of an existing key (lookup, store, tell).
void BM_CollectionOverwrite(benchmark::State& state) {
  auto slot = Kiv::make<Slot>(SlotId(1), "cfp2");
  for (std::uint8_t k : kKeys) slot->smbusDeviceIdIs(k, Hardware::SmbusDeviceId(0));
  auto observers = observe(slot, state.range(0));
  std::uint64_t i = 0;
  {
    AllocationCounter count(state);
    for (auto _ : state) {
      ++i;
      slot->smbusDeviceIdIs(kKeys[i % kKeys.size()], Hardware::SmbusDeviceId(static_cast<std::uint8_t>(i)));
    }
  }
}
BENCHMARK(BM_CollectionOverwrite)->ArgName("observers")->Arg(0)->Arg(1);

// --- memory per slot --------------------------------------------------------------

// Live heap of a typical slot: 4 lanes, 2 SMBus ids, 4 ports, 2 receive and
// 2 transmit trace lengths and a transceiver, filed in a directory.  The
// ports exist before and are not counted.  `bytes` is what the allocator
// holds for them (its per-chunk overhead included), per slot.
void BM_SlotHeap(benchmark::State& state) {
  constexpr unsigned kSlots = 1024;
  std::vector<Kiv::Ptr<Inventory::Port>> ports;
  for (unsigned p = 0; p < 4; ++p)
    ports.push_back(Kiv::make<Inventory::Port>(Kiv::Name(Kiv::format("p%u", p))));
  double bytes = 0, allocs = 0;
  for (auto _ : state) {
    auto dir = Kiv::make<SlotDir>(Kiv::Name("xcvrSlots"));
    std::size_t const heap0 = mallinfo2().uordblks;
    long const allocs0 = vantro::bench::allocations();
    for (unsigned id = 1; id <= kSlots; ++id) {
      Kiv::Ptr<Slot> s = dir->xcvrSlotIs(SlotId(id), "qsfp28");
      for (unsigned char l = 0; l < 4; ++l)
        s->laneToChannelMappingIs(Inventory::Xcvr::LaneId(l), Inventory::Xcvr::ChannelDesc(l, l));
      s->smbusDeviceIdIs(0, Hardware::SmbusDeviceId(0x50));
      s->smbusDeviceIdIs(1, Hardware::SmbusDeviceId(0x51));
      for (unsigned p = 0; p < 4; ++p) s->portIs(p + 1, ports[p]);
      for (unsigned char t = 0; t < 2; ++t) {
        s->scaledXcvrRxTraceLengthIs(t, 1.5f);
        s->scaledXcvrTxTraceLengthIs(t, 2.5f);
      }
      s->xcvrIs(SlotId(id));
    }
    bytes = static_cast<double>(mallinfo2().uordblks - heap0) / kSlots;
    allocs = static_cast<double>(vantro::bench::allocations() - allocs0) / kSlots;
    state.PauseTiming();
    dir = nullptr;
    state.ResumeTiming();
  }
  state.counters["bytes/slot"] = bytes;
  state.counters["allocs/slot"] = allocs;
}
BENCHMARK(BM_SlotHeap)->Unit(benchmark::kMillisecond);

// --- directory ------------------------------------------------------------------

// Making and filing 64 slots (newXcvrSlot: allocation, parent link, chain
// insertion, growth); removing them again is not timed.
void BM_SlotDirNewXcvrSlot(benchmark::State& state) {
  constexpr std::uint32_t kSlots = 64;
  auto dir = Kiv::make<SlotDir>(Kiv::Name("xcvrSlots"));
  Kiv::String8 const type("cfp2");
  {
    AllocationCounter count(state, kSlots);
    for (auto _ : state) {
      for (std::uint32_t id = 1; id <= kSlots; ++id)
        benchmark::DoNotOptimize(dir->newXcvrSlot(SlotId(id), type));
      state.PauseTiming();
      dir->xcvrSlotDelAll();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kSlots);
}
BENCHMARK(BM_SlotDirNewXcvrSlot);

// Finding a filed slot by identifier.
void BM_SlotDirLookup(benchmark::State& state) {
  auto dir = Kiv::make<SlotDir>(Kiv::Name("xcvrSlots"));
  for (std::uint32_t id = 1; id <= 64; ++id) dir->xcvrSlotIs(SlotId(id), "cfp2");
  std::uint32_t i = 0;
  AllocationCounter count(state);
  for (auto _ : state) benchmark::DoNotOptimize(dir->xcvrSlot(SlotId(++i % 64 + 1)));
}
BENCHMARK(BM_SlotDirLookup);

}  // namespace
