// Costs of the entities' mutators and of change dispatch, next to the same
// work on std::unordered_map with a std::vector<std::function<void()>> of
// observers.
//
// Every benchmark reports `allocs`: global operator new calls per iteration
// (AllocationCounter.h).  A mutator on an entity without
// notifiees must show 0; a dispatch at most 1 (its snapshot).
#include <Hardware/SmbusDeviceId.h>
#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/MboDevice.h>
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <unordered_map>
#include <vector>

#include "AllocationCounter.h"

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

// A scalar change (each iteration writes a value different from the one held)
// told to state.range(0) observers.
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
BENCHMARK(BM_SlotScalarMutator)->ArgName("observers")->Arg(0)->Arg(1)->Arg(4);

// The equal write: compared and dropped.
void BM_SlotScalarMutatorEqualValue(benchmark::State& state) {
  auto slot = Kiv::make<Slot>(SlotId(1), "cfp2");
  auto observers = observe(slot, 1);
  AllocationCounter count(state);
  for (auto _ : state) slot->mboDeviceIs(Inventory::Xcvr::finisar300m);
}
BENCHMARK(BM_SlotScalarMutatorEqualValue);

// The same change on a plain field with a vector of std::function observers.
void BM_StdScalarWithFunctionObservers(benchmark::State& state) {
  int value = 0;
  std::uint64_t calls = 0;
  std::vector<std::function<void()>> observers;
  for (std::int64_t k = 0; k < state.range(0); ++k) observers.emplace_back([&calls] { ++calls; });
  std::uint64_t i = 0;
  {
    AllocationCounter count(state);
    for (auto _ : state) {
      int const v = static_cast<int>(++i & 1);
      if (v == value) continue;
      value = v;
      for (auto const& f : observers) f();
    }
  }
  benchmark::DoNotOptimize(calls);
}
BENCHMARK(BM_StdScalarWithFunctionObservers)->ArgName("observers")->Arg(0)->Arg(1)->Arg(4);

// One change told to N observers.
void BM_Dispatch(benchmark::State& state) {
  auto slot = Kiv::make<Slot>(SlotId(1), "cfp2");
  auto observers = observe(slot, state.range(0));
  std::uint64_t i = 0;
  {
    AllocationCounter count(state);
    for (auto _ : state) slot->mboDeviceIs(model(++i));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Dispatch)->ArgName("observers")->Arg(1)->Arg(4)->Arg(5)->Arg(16)->Arg(64);

void BM_StdDispatch(benchmark::State& state) {
  std::uint64_t calls = 0;
  std::vector<std::function<void()>> observers;
  for (std::int64_t k = 0; k < state.range(0); ++k) observers.emplace_back([&calls] { ++calls; });
  {
    AllocationCounter count(state);
    for (auto _ : state) {
      for (auto const& f : observers) f();
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StdDispatch)->ArgName("observers")->Arg(1)->Arg(4)->Arg(5)->Arg(16)->Arg(64);

// --- keyed collections ----------------------------------------------------------

constexpr int kKeys = 8;

Hardware::SmbusDeviceId deviceId(std::uint64_t v) {
  return Hardware::SmbusDeviceId(static_cast<std::uint8_t>(v));
}

// Overwriting the value of an existing key (lookup, store, tell).
void BM_CollectionOverwrite(benchmark::State& state) {
  auto slot = Kiv::make<Slot>(SlotId(1), "cfp2");
  for (int k = 0; k < kKeys; ++k) slot->smbusDeviceIdIs(static_cast<unsigned char>(k), deviceId(0));
  auto observers = observe(slot, state.range(0));
  std::uint64_t i = 0;
  {
    AllocationCounter count(state);
    for (auto _ : state) {
      ++i;
      slot->smbusDeviceIdIs(static_cast<unsigned char>(i % kKeys), deviceId(i / kKeys + 1));
    }
  }
}
BENCHMARK(BM_CollectionOverwrite)->ArgName("observers")->Arg(0)->Arg(1);

// Inserting kKeys new keys, then deleting them one by one by key: one
// iteration is kKeys insertions and kKeys removals.
void BM_CollectionInsertDelete(benchmark::State& state) {
  auto slot = Kiv::make<Slot>(SlotId(1), "cfp2");
  auto observers = observe(slot, state.range(0));
  {
    AllocationCounter count(state);
    for (auto _ : state) {
      for (int k = 0; k < kKeys; ++k) slot->smbusDeviceIdIs(static_cast<unsigned char>(k), deviceId(1));
      for (int k = 0; k < kKeys; ++k) slot->smbusDeviceIdDel(static_cast<unsigned char>(k));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * kKeys);
}
BENCHMARK(BM_CollectionInsertDelete)->ArgName("observers")->Arg(0)->Arg(1);

void BM_CollectionLookup(benchmark::State& state) {
  auto slot = Kiv::make<Slot>(SlotId(1), "cfp2");
  for (int k = 0; k < kKeys; ++k) slot->smbusDeviceIdIs(static_cast<unsigned char>(k), deviceId(k));
  std::uint64_t i = 0;
  AllocationCounter count(state);
  for (auto _ : state) benchmark::DoNotOptimize(slot->smbusDeviceId(static_cast<unsigned char>(++i % kKeys)));
}
BENCHMARK(BM_CollectionLookup);

// The same three operations on std::unordered_map with std::function observers.
struct StdCollection {
  std::unordered_map<unsigned char, std::uint8_t> map;
  std::vector<std::function<void(unsigned char)>> observers;

  void set(unsigned char k, std::uint8_t v) {
    auto [it, inserted] = map.try_emplace(k, v);
    if (!inserted) {
      if (it->second == v) return;
      it->second = v;
    }
    for (auto const& f : observers) f(k);
  }
  void del(unsigned char k) {
    if (map.erase(k) == 0) return;
    for (auto const& f : observers) f(k);
  }
};

void BM_StdCollectionOverwrite(benchmark::State& state) {
  StdCollection c;
  std::uint64_t calls = 0;
  for (int k = 0; k < kKeys; ++k) c.set(static_cast<unsigned char>(k), 0);
  for (std::int64_t k = 0; k < state.range(0); ++k)
    c.observers.emplace_back([&calls](unsigned char) { ++calls; });
  std::uint64_t i = 0;
  {
    AllocationCounter count(state);
    for (auto _ : state) {
      ++i;
      c.set(static_cast<unsigned char>(i % kKeys), static_cast<std::uint8_t>(i / kKeys + 1));
    }
  }
  benchmark::DoNotOptimize(calls);
}
BENCHMARK(BM_StdCollectionOverwrite)->ArgName("observers")->Arg(0)->Arg(1);

void BM_StdCollectionInsertDelete(benchmark::State& state) {
  StdCollection c;
  std::uint64_t calls = 0;
  for (std::int64_t k = 0; k < state.range(0); ++k)
    c.observers.emplace_back([&calls](unsigned char) { ++calls; });
  {
    AllocationCounter count(state);
    for (auto _ : state) {
      for (int k = 0; k < kKeys; ++k) c.set(static_cast<unsigned char>(k), 1);
      for (int k = 0; k < kKeys; ++k) c.del(static_cast<unsigned char>(k));
    }
  }
  benchmark::DoNotOptimize(calls);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * kKeys);
}
BENCHMARK(BM_StdCollectionInsertDelete)->ArgName("observers")->Arg(0)->Arg(1);

void BM_StdCollectionLookup(benchmark::State& state) {
  std::unordered_map<unsigned char, std::uint8_t> map;
  for (int k = 0; k < kKeys; ++k) map.emplace(static_cast<unsigned char>(k), static_cast<std::uint8_t>(k));
  std::uint64_t i = 0;
  AllocationCounter count(state);
  for (auto _ : state) {
    auto it = map.find(static_cast<unsigned char>(++i % kKeys));
    benchmark::DoNotOptimize(it == map.end() ? std::uint8_t{0} : it->second);
  }
}
BENCHMARK(BM_StdCollectionLookup);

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
