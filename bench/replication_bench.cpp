// Replication through the attribute log, each figure beside its baselines
// in the same run:
//
//   encoding      one scalar record, one collection entry, a 100 KB EEPROM
//                 string in pieces, and the full serialisation of directories
//                 of 1, 16, 128 and 1024 populated slots; against memcpy of
//                 the same bytes (the physical limit), a hand-written
//                 big-endian writer of the same updates, and the
//                 serialisation library encoding the same updates
//                 (baseline/ProtoUpdates.h, when built with it)
//   decoding      the same streams decoded into a mirror with observers,
//                 against the library parsing its updates into plain
//                 structs, and the hand-written reader doing the same
//   pressure      a burst of 10,000 changes to 1024 slots with a log that
//                 holds a tenth of their records, and without that limit
//   end to end    a full sync of 1024 slots and then the burst, over the
//                 loopback and over an AF_UNIX socket between two processes
//   memory        heap per slot on the source (adapters and flows) and on
//                 the mirror
//
// Counters: `updates` is the number of attribute values a full sync
// carries (baseline/Updates.h counts them), the common unit of every
// encoder; `bytes/update` and `records` describe the stream written.
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/AttrLogTransport.h>
#include <Kiv/StreamAdapter.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "BurstChange.h"
#include "baseline/ModelUpdates.h"
#include "baseline/Updates.h"
#include "tools/SampleInventory.h"
#ifdef VANTRO_BENCH_PROTOBUF
#include "baseline/ProtoUpdates.h"
#endif
#ifdef VANTRO_BENCH_FLATBUFFERS
#include "baseline/FlatUpdates.h"
#endif

namespace {

using namespace Inventory::Xcvr;
using Kiv::NboAttrLog::Endpoint;
using vantro::bench::AllocationCounter;
using vantro::bench::LogicalUpdate;

// Log capacity for a full sync of `slots` slots: room for all of it (a
// slot's records take about 2.3 KB), reserved up front by the log.
constexpr std::size_t syncCapacity(unsigned slots) {
  return std::max<std::size_t>(std::size_t{1} << 20, std::size_t{4096} * slots);
}

// --- fixtures ----------------------------------------------------------------------

// One slot mounted on a log with room, its first sync taken away.
struct Mounted {
  Kiv::Ptr<Endpoint> ep = Kiv::make<Endpoint>(Kiv::Name("bench"), 0);
  Kiv::Ptr<Slot> slot = Kiv::make<Slot>(Inventory::SlotId(1), "osfp");
  explicit Mounted(bool withXcvr = false) {
    ep->out()->capacityIs(std::size_t{4} << 20);
    if (withXcvr) slot->xcvrIs(slot->slotId());
    ep->mount(slot);
    drain();
    ep->out()->takeClosed();
  }
  void drain() {
    while (ep->out()->service() != 0) {
    }
  }
  // Empties the log outside the timed region when it runs low.
  void makeRoom(benchmark::State& state, std::size_t need = 64 * 1024) {
    if (ep->out()->bytesFree() < need) {
      state.PauseTiming();
      ep->out()->takeClosed();
      state.ResumeTiming();
    }
  }
  // The bytes one change writes.
  template <class F>
  std::vector<unsigned char> bytesOf(F&& change) {
    ep->out()->takeClosed();
    change();
    drain();
    return ep->out()->takeClosed();
  }
};

// A populated directory and the ports its slots refer to.
struct Directory {
  unsigned slots;
  std::vector<Kiv::Ptr<Inventory::Port>> ports;
  Kiv::Ptr<SlotDir> dir = slotDirFactory("xcvrSlots");
  explicit Directory(unsigned n) : slots(n), ports(vantro::tools::samplePorts(n)) {
    vantro::tools::populateSample(*dir, n, ports);
  }
  std::size_t updates() const {
    return vantro::bench::forEachUpdate(*dir, ports, [](LogicalUpdate const&) {});
  }
  void mountOn(Endpoint& ep) const {
    for (auto const& p : ports) ep.mount(p);
    ep.mount(dir);
  }
  // Mounts everything on `ep` and writes every record.
  std::vector<unsigned char> serialise(Kiv::Ptr<Endpoint> const& ep) const {
    ep->out()->capacityIs(syncCapacity(slots));
    mountOn(*ep);
    while (ep->out()->service() != 0) {
    }
    return ep->out()->takeClosed();
  }
};

void fullSyncCounters(benchmark::State& state, std::size_t updates, std::size_t bytes, std::size_t records) {
  state.counters["updates"] = static_cast<double>(updates);
  state.counters["bytes/update"] = static_cast<double>(bytes) / static_cast<double>(updates);
  if (records) state.counters["records"] = static_cast<double>(records);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * updates));
}

// Copies `rec` into a ring of 64 KB once per iteration: the physical limit.
void memcpyLoop(benchmark::State& state, std::vector<unsigned char> const& rec) {
  std::vector<unsigned char> buf(std::max<std::size_t>(64 * 1024, rec.size()));
  std::size_t at = 0;
  for (auto _ : state) {
    if (at + rec.size() > buf.size()) at = 0;
    std::memcpy(buf.data() + at, rec.data(), rec.size());
    at += rec.size();
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(rec.size());
}

LogicalUpdate scalarUpdate(std::uint32_t v) {
  LogicalUpdate u;
  u.entityId = vantro::bench::slotEntityId(1), u.attrId = Slot::kMboDeviceAttrId, u.u32 = v;
  return u;
}
LogicalUpdate entryUpdate(unsigned char i) {
  LogicalUpdate u;
  u.entityId = vantro::bench::slotEntityId(1), u.attrId = Slot::kLaneToChannelMappingAttrId;
  u.hasIntKey = true, u.intKey = i % 12u, u.u32 = (i % 24u) << 8 | (i % 24u);
  return u;
}

// Writes one update per iteration with `Writer` (BigEndianWriter or
// ProtoEncoder), emptied when it passes 60 KB.
template <class Writer, class Make>
void writerLoop(benchmark::State& state, Make make) {
  Writer w;
  w.reserve(64 * 1024);
  std::uint32_t i = 0;
  std::size_t bytes = 0, n = 0;
  for (auto _ : state) {
    if (w.bytes().size() > 60 * 1024) {
      bytes += w.bytes().size();
      w.clear();
    }
    w.add(make(++i));
    benchmark::DoNotOptimize(w.bytes().data());
    ++n;
  }
  bytes += w.bytes().size();
  state.counters["bytes"] = n ? static_cast<double>(bytes) / static_cast<double>(n) : 0;
}

// --- encoding: one scalar record ---------------------------------------------------------

void BM_LogScalarChange(benchmark::State& state) {
  Mounted m;
  std::uint64_t i = 0;
  {
    AllocationCounter allocs(state);
    for (auto _ : state) {
      m.makeRoom(state);
      m.slot->mboDeviceIs(static_cast<MboDevice>(++i & 1));
    }
  }
  state.counters["bytes"] = static_cast<double>(m.bytesOf([&] { m.slot->mboDeviceIs(finisar300m); }).size());
}
BENCHMARK(BM_LogScalarChange);

void BM_MemcpyScalarRecord(benchmark::State& state) {
  Mounted m;
  memcpyLoop(state, m.bytesOf([&] { m.slot->mboDeviceIs(finisar300m); }));
}
BENCHMARK(BM_MemcpyScalarRecord);

void BM_HandWrittenScalarRecord(benchmark::State& state) {
  writerLoop<vantro::bench::BigEndianWriter>(state, [](std::uint32_t i) { return scalarUpdate(i & 1); });
}
BENCHMARK(BM_HandWrittenScalarRecord);

void BM_RawPointerScalarRecord(benchmark::State& state) {
  writerLoop<vantro::bench::RawPointerWriter>(state, [](std::uint32_t i) { return scalarUpdate(i & 1); });
}
BENCHMARK(BM_RawPointerScalarRecord);

#ifdef VANTRO_BENCH_PROTOBUF
void BM_ProtoScalarUpdate(benchmark::State& state) {
  writerLoop<vantro::bench::ProtoEncoder>(state, [](std::uint32_t i) { return scalarUpdate(i & 1); });
}
BENCHMARK(BM_ProtoScalarUpdate);
#endif

// --- encoding: one collection entry -------------------------------------------------------

// Consecutive calls always change the entry: key i % 12 was last set at
// i - 12, to a value 12 away (mod 24).
void setEntry(Slot& s, unsigned i) {
  s.laneToChannelMappingIs(
      LaneId(static_cast<unsigned char>(i % 12)),
      ChannelDesc(static_cast<unsigned char>(i % 24), static_cast<unsigned char>(i % 24)));
}

void BM_LogCollectionEntry(benchmark::State& state) {
  Mounted m;
  unsigned i = 0;
  {
    AllocationCounter allocs(state);
    for (auto _ : state) {
      m.makeRoom(state);
      setEntry(*m.slot, ++i);
    }
  }
  state.counters["bytes"] = static_cast<double>(m.bytesOf([&] { setEntry(*m.slot, ++i); }).size());
}
BENCHMARK(BM_LogCollectionEntry);

void BM_MemcpyCollectionRecord(benchmark::State& state) {
  Mounted m;
  memcpyLoop(state, m.bytesOf([&] { setEntry(*m.slot, 5); }));
}
BENCHMARK(BM_MemcpyCollectionRecord);

void BM_HandWrittenCollectionRecord(benchmark::State& state) {
  writerLoop<vantro::bench::BigEndianWriter>(
      state, [](std::uint32_t i) { return entryUpdate(static_cast<unsigned char>(i)); });
}
BENCHMARK(BM_HandWrittenCollectionRecord);

void BM_RawPointerCollectionRecord(benchmark::State& state) {
  writerLoop<vantro::bench::RawPointerWriter>(
      state, [](std::uint32_t i) { return entryUpdate(static_cast<unsigned char>(i)); });
}
BENCHMARK(BM_RawPointerCollectionRecord);

#ifdef VANTRO_BENCH_PROTOBUF
void BM_ProtoCollectionUpdate(benchmark::State& state) {
  writerLoop<vantro::bench::ProtoEncoder>(
      state, [](std::uint32_t i) { return entryUpdate(static_cast<unsigned char>(i)); });
}
BENCHMARK(BM_ProtoCollectionUpdate);
#endif

// --- encoding: a 100 KB EEPROM image in pieces -------------------------------------------

constexpr std::size_t kEepromBytes = 100 * 1024;

Kiv::String8 eepromImage(char fill) { return Kiv::String8(std::string(kEepromBytes, fill)); }

void BM_LogEeprom100K(benchmark::State& state) {
  Mounted m(true);
  Kiv::String8 const images[2] = {eepromImage('a'), eepromImage('b')};
  Kiv::Ptr<Xcvr> const x = m.slot->xcvr();
  unsigned i = 0;
  for (auto _ : state) {
    m.makeRoom(state, 512 * 1024);
    x->idEepromContentsIs(images[++i & 1]);
    m.drain();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kEepromBytes));
  state.counters["bytes"] =
      static_cast<double>(m.bytesOf([&] { x->idEepromContentsIs(images[++i & 1]); }).size());
}
BENCHMARK(BM_LogEeprom100K);

void BM_MemcpyEeprom100K(benchmark::State& state) {
  Mounted m(true);
  Kiv::String8 const image = eepromImage('c');
  memcpyLoop(state, m.bytesOf([&] { m.slot->xcvr()->idEepromContentsIs(image); }));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kEepromBytes));
}
BENCHMARK(BM_MemcpyEeprom100K);

template <class Writer>
void eepromWriterLoop(benchmark::State& state) {
  Kiv::String8 const image = eepromImage('d');
  Writer w;
  w.reserve(2 * kEepromBytes);
  LogicalUpdate u;
  u.entityId = vantro::bench::xcvrEntityId(1), u.attrId = Xcvr::kIdEepromContentsAttrId;
  u.kind = LogicalUpdate::Value::data, u.data = image.view();
  for (auto _ : state) {
    w.clear();
    w.add(u);
    benchmark::DoNotOptimize(w.bytes().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kEepromBytes));
  state.counters["bytes"] = static_cast<double>(w.bytes().size());
}

void BM_HandWrittenEeprom100K(benchmark::State& state) {
  eepromWriterLoop<vantro::bench::BigEndianWriter>(state);
}
BENCHMARK(BM_HandWrittenEeprom100K);

#ifdef VANTRO_BENCH_PROTOBUF
void BM_ProtoEeprom100K(benchmark::State& state) { eepromWriterLoop<vantro::bench::ProtoEncoder>(state); }
BENCHMARK(BM_ProtoEeprom100K);
#endif

// --- encoding: the full directory ------------------------------------------------------

void directorySizes(benchmark::internal::Benchmark* b) {
  b->ArgName("slots")->Arg(1)->Arg(16)->Arg(128)->Arg(1024)->Unit(benchmark::kMicrosecond);
}

void BM_LogFullDirectory(benchmark::State& state) {
  Directory d(static_cast<unsigned>(state.range(0)));
  std::size_t bytes = 0, records = 0;
  for (auto _ : state) {
    auto ep = Kiv::make<Endpoint>(Kiv::Name("bench"), 0);
    std::vector<unsigned char> out = d.serialise(ep);
    bytes = out.size();
    records = ep->out()->records();
    state.PauseTiming();
    ep = nullptr;
    out = {};
    state.ResumeTiming();
  }
  fullSyncCounters(state, d.updates(), bytes, records);
}
BENCHMARK(BM_LogFullDirectory)->Apply(directorySizes);

void BM_MemcpyFullDirectory(benchmark::State& state) {
  Directory d(static_cast<unsigned>(state.range(0)));
  std::vector<unsigned char> const stream = d.serialise(Kiv::make<Endpoint>(Kiv::Name("bench"), 0));
  std::vector<unsigned char> copy(stream.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), stream.data(), stream.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  fullSyncCounters(state, d.updates(), stream.size(), 0);
}
BENCHMARK(BM_MemcpyFullDirectory)->Apply(directorySizes);

// Walks the entities and writes every update with `Writer`: a fresh
// writer each time, with as much room reserved as the log has, as a sync to
// a new peer would start.
template <class Writer>
void fullDirectoryWriter(benchmark::State& state) {
  Directory d(static_cast<unsigned>(state.range(0)));
  std::size_t updates = 0, bytes = 0;
  for (auto _ : state) {
    auto w = std::make_unique<Writer>();
    w->reserve(syncCapacity(d.slots));
    updates = vantro::bench::forEachUpdate(*d.dir, d.ports, [&](LogicalUpdate const& u) { w->add(u); });
    benchmark::DoNotOptimize(w->bytes().data());
    bytes = w->bytes().size();
    state.PauseTiming();
    w.reset();
    state.ResumeTiming();
  }
  fullSyncCounters(state, updates, bytes, 0);
}

void BM_HandWrittenFullDirectory(benchmark::State& state) {
  fullDirectoryWriter<vantro::bench::BigEndianWriter>(state);
}
BENCHMARK(BM_HandWrittenFullDirectory)->Apply(directorySizes);

void BM_RawPointerFullDirectory(benchmark::State& state) {
  fullDirectoryWriter<vantro::bench::RawPointerWriter>(state);
}
BENCHMARK(BM_RawPointerFullDirectory)->Apply(directorySizes);

#ifdef VANTRO_BENCH_FLATBUFFERS
void BM_FlatEncodeFullDirectory(benchmark::State& state) {
  fullDirectoryWriter<vantro::bench::FlatEncoder>(state);
}
BENCHMARK(BM_FlatEncodeFullDirectory)->Apply(directorySizes);
#endif

#ifdef VANTRO_BENCH_PROTOBUF
void BM_ProtoEncodeFullDirectory(benchmark::State& state) {
  fullDirectoryWriter<vantro::bench::ProtoEncoder>(state);
}
BENCHMARK(BM_ProtoEncodeFullDirectory)->Apply(directorySizes);
#endif

// --- decoding and applying ---------------------------------------------------------------

// Observers on a mirror: one on the directory, which puts one on every
// slot that appears, and one on every transceiver placed in those slots.
class MirrorObservers {
 public:
  std::uint64_t heard = 0;

  void watch(Kiv::Ptr<Kiv::Entity> const& e) {
    if (auto* d = dynamic_cast<SlotDir*>(e.ptr())) {
      dir_ = Kiv::make<DirWatch>(*this);
      attach(*dir_, Kiv::Ptr<SlotDir>(d));
    }
  }

 private:
  template <class N, class E>
  static void attach(N& n, Kiv::Ptr<E> const& e) {
    n.isWeakReferenceIs(true);
    n.notifierIs(e);
    n.isRegisteredNotifieeIs(true);
  }
  class XcvrWatch : public Xcvr::Notifiee {
   public:
    explicit XcvrWatch(MirrorObservers& o) : o_(o) {}
    void onSerialNum() override { ++o_.heard; }
    void onIdEepromContents() override { ++o_.heard; }

   private:
    MirrorObservers& o_;
  };
  class SlotWatch : public Slot::Notifiee {
   public:
    explicit SlotWatch(MirrorObservers& o) : o_(o) {}
    void onDerivedName() override { ++o_.heard; }
    void onMboDevice() override { ++o_.heard; }
    void onScaledXcvrRxTraceLength(unsigned char) override { ++o_.heard; }
    void onLaneToChannelMapping(LaneId) override { ++o_.heard; }
    void onXcvr() override {
      ++o_.heard;
      if (Slot* s = notifierEntity(); s && s->xcvr()) {
        o_.xcvrs_.push_back(Kiv::make<XcvrWatch>(o_));
        attach(*o_.xcvrs_.back(), s->xcvr());
      }
    }

   private:
    MirrorObservers& o_;
  };
  class DirWatch : public SlotDir::Notifiee {
   public:
    explicit DirWatch(MirrorObservers& o) : o_(o) {}
    void onXcvrSlot(Inventory::SlotId id) override {
      ++o_.heard;
      if (Kiv::Ptr<Slot> s = notifierEntity()->xcvrSlot(id)) {
        o_.slots_.push_back(Kiv::make<SlotWatch>(o_));
        attach(*o_.slots_.back(), s);
      }
    }

   private:
    MirrorObservers& o_;
  };
  Kiv::Ptr<DirWatch> dir_;
  std::vector<Kiv::Ptr<SlotWatch>> slots_;
  std::vector<Kiv::Ptr<XcvrWatch>> xcvrs_;
};

void BM_DecodeFullDirectory(benchmark::State& state) {
  Directory d(static_cast<unsigned>(state.range(0)));
  std::vector<unsigned char> const stream = d.serialise(Kiv::make<Endpoint>(Kiv::Name("bench-src"), 0));
  std::uint64_t heard = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto peer = Kiv::make<Endpoint>(Kiv::Name("bench-peer"), 1);
    auto observers = std::make_unique<MirrorObservers>();
    peer->demuxer()->orphanHandlerIs([o = observers.get()](Kiv::Ptr<Kiv::Entity> const& e) { o->watch(e); });
    state.ResumeTiming();
    peer->receive(stream.data(), stream.size());
    state.PauseTiming();
    heard = observers->heard;
    peer = nullptr;
    observers.reset();
    state.ResumeTiming();
  }
  state.counters["heard"] = static_cast<double>(heard);
  fullSyncCounters(state, d.updates(), stream.size(), 0);
}
BENCHMARK(BM_DecodeFullDirectory)->Apply(directorySizes);

template <class Writer, class Read>
void fullDirectoryReader(benchmark::State& state, Read read) {
  Directory d(static_cast<unsigned>(state.range(0)));
  Writer w;
  vantro::bench::forEachUpdate(*d.dir, d.ports, [&](LogicalUpdate const& u) { w.add(u); });
  auto const* p = reinterpret_cast<unsigned char const*>(w.bytes().data());
  std::span<unsigned char const> const bytes(p, w.bytes().size());
  std::size_t updates = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto into = std::make_unique<vantro::bench::PlainInventory>();
    state.ResumeTiming();
    updates = read(bytes, *into);
    state.PauseTiming();
    into.reset();
    state.ResumeTiming();
  }
  fullSyncCounters(state, updates, bytes.size(), 0);
}

void BM_HandWrittenDecodeFullDirectory(benchmark::State& state) {
  fullDirectoryReader<vantro::bench::BigEndianWriter>(state, vantro::bench::readBigEndian);
}
BENCHMARK(BM_HandWrittenDecodeFullDirectory)->Apply(directorySizes);

void BM_RawPointerDecodeFullDirectory(benchmark::State& state) {
  fullDirectoryReader<vantro::bench::RawPointerWriter>(state, vantro::bench::readRawPointer);
}
BENCHMARK(BM_RawPointerDecodeFullDirectory)->Apply(directorySizes);

#ifdef VANTRO_BENCH_FLATBUFFERS
void BM_FlatDecodeFullDirectory(benchmark::State& state) {
  fullDirectoryReader<vantro::bench::FlatEncoder>(state, vantro::bench::flatDecode);
}
BENCHMARK(BM_FlatDecodeFullDirectory)->Apply(directorySizes);
#endif

#ifdef VANTRO_BENCH_PROTOBUF
void BM_ProtoDecodeFullDirectory(benchmark::State& state) {
  fullDirectoryReader<vantro::bench::ProtoEncoder>(
      state, [](std::span<unsigned char const> b, vantro::bench::PlainInventory& into) {
        return vantro::bench::protoDecode(b, into);
      });
}
BENCHMARK(BM_ProtoDecodeFullDirectory)->Apply(directorySizes);

// The library's parse, then the same model built through the same
// mutators, with the same observers, as the attribute log's decode builds.
void BM_ProtoDecodeModelFullDirectory(benchmark::State& state) {
  Directory d(static_cast<unsigned>(state.range(0)));
  vantro::bench::ProtoEncoder w;
  vantro::bench::forEachUpdate(*d.dir, d.ports, [&](LogicalUpdate const& u) { w.add(u); });
  auto const* p = reinterpret_cast<unsigned char const*>(w.bytes().data());
  std::span<unsigned char const> const bytes(p, w.bytes().size());
  std::size_t updates = 0;
  std::uint64_t heard = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto observers = std::make_unique<MirrorObservers>();
    auto into = std::make_unique<vantro::bench::ModelBuilder>(
        [o = observers.get()](Kiv::Ptr<SlotDir> const& dir) { o->watch(dir); });
    state.ResumeTiming();
    updates = vantro::bench::protoDecode(bytes, *into);
    state.PauseTiming();
    heard = observers->heard;
    if (into->unknown() != 0) state.SkipWithError("the model builder met updates it does not know");
    into.reset();
    observers.reset();
    state.ResumeTiming();
  }
  state.counters["heard"] = static_cast<double>(heard);
  fullSyncCounters(state, updates, bytes.size(), 0);
}
BENCHMARK(BM_ProtoDecodeModelFullDirectory)->Apply(directorySizes);
#endif

// --- a burst of changes, with and without pressure ---------------------------------------

constexpr unsigned kBurst = 10000;

// kBurst changes spread over every slot: a model flip, a receive and a
// transmit trace length in turn.  Every one changes a value; `round`
// keeps the values of one burst apart from the last.
void burst(SlotDir& dir, unsigned slots, std::uint32_t round) {
  for (unsigned c = 0; c < kBurst; ++c) {
    vantro::bench::burstChange(dir, slots, c, static_cast<float>(round % 1000 * kBurst + c));
  }
}

// Pumps a loopback until nothing moves.
void pumpAll(Kiv::NboAttrLog::LoopbackPair& pair) {
  while (pair.pump() != 0) {
  }
}

// Counts the frames of runs of whole frames (each run read as a stream of
// its own, as a log hands one on), markers apart.
struct FrameCount {
  std::uint64_t frames = 0, markers = 0, bytes = 0;
  void operator()(std::span<unsigned char const> run) {
    Kiv::NboAttrLog::FrameReader reader(run);
    Kiv::NboAttrLog::Frame f;
    while (reader.next(f)) {
      ++frames;
      if (f.header.childCode == Kiv::NboAttrLog::kTransactionMarkerCode) ++markers;
    }
    bytes += reader.offset();
  }
};

// The record size of one scalar change, for sizing the pressed log.
std::size_t scalarRecordSize() {
  Mounted m;
  return m.bytesOf([&] { m.slot->mboDeviceIs(finisar300m); }).size();
}

// A source and a mirror joined the way a stream transport joins them: each
// drain takes every closed byte of the source's log at once and hands it
// to the mirror's record loop, so delivery is linear in what was written.
struct StreamedPair {
  Kiv::Ptr<Endpoint> src = Kiv::make<Endpoint>(Kiv::Name("bench-src"), 0);
  Kiv::Ptr<Endpoint> mirror = Kiv::make<Endpoint>(Kiv::Name("bench-mirror"), 1);
  std::vector<unsigned char> taken;
  // Services the source and delivers until nothing is owed; `seen` is
  // told each run of bytes delivered.
  template <class Seen>
  void drain(Seen&& seen) {
    for (;;) {
      src->out()->service();
      taken = src->out()->takeClosed();
      if (taken.empty() && src->out()->flowsQueued() == 0) return;
      if (!taken.empty()) {
        mirror->receive(taken.data(), taken.size());
        seen(taken);
      }
    }
  }
};

void BM_Burst(benchmark::State& state) {
  bool const pressed = state.range(0) != 0;
  Directory d(1024);
  StreamedPair pair;
  pair.src->out()->capacityIs(syncCapacity(1024));
  d.mountOn(*pair.src);
  pair.drain([](std::vector<unsigned char> const&) {});
  // Room for a tenth of the burst's records.
  if (pressed) pair.src->out()->capacityIs(kBurst / 10 * scalarRecordSize());
  FrameCount count;
  auto seen = [&](std::vector<unsigned char> const& bytes) {
    state.PauseTiming();
    count(bytes);
    state.ResumeTiming();
  };
  std::uint32_t round = 0;
  for (auto _ : state) {
    burst(*d.dir, 1024, ++round);
    pair.drain(seen);
  }
  double const bursts = static_cast<double>(round);
  double const dataRecords = static_cast<double>(count.frames - count.markers) / bursts;
  state.counters["records"] = static_cast<double>(count.frames) / bursts;
  state.counters["bytes"] = static_cast<double>(count.bytes) / bursts;
  state.counters["coalesced"] = std::max(0.0, kBurst - dataRecords);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBurst));
}
BENCHMARK(BM_Burst)->ArgName("pressed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// --- end to end ------------------------------------------------------------------------

void endToEndCounters(benchmark::State& state, double records, double bytes, unsigned slots) {
  state.counters["records/s"] = benchmark::Counter(records, benchmark::Counter::kIsRate);
  state.counters["bytes/slot"] = bytes / static_cast<double>(state.iterations()) / slots;
}

// A full sync of 1024 slots, then the burst, to a fresh mirror over the
// loopback; the time is the time to in-step.
void BM_EndToEndLoopback(benchmark::State& state) {
  unsigned const slots = static_cast<unsigned>(state.range(0));
  Directory d(slots);
  double records = 0, bytes = 0;
  std::uint32_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto pair = std::make_unique<Kiv::NboAttrLog::LoopbackPair>();
    pair->capacityIs(std::size_t{1} << 20);  // less than a full sync: the scheduler paces it
    state.ResumeTiming();
    d.mountOn(pair->a());
    pumpAll(*pair);
    burst(*d.dir, slots, ++round);
    pumpAll(*pair);
    state.PauseTiming();
    records += static_cast<double>(pair->a().out()->records());
    bytes += static_cast<double>(pair->a().out()->recordBytes());
    pair.reset();
    state.ResumeTiming();
  }
  endToEndCounters(state, records, bytes, slots);
}
BENCHMARK(BM_EndToEndLoopback)->ArgName("slots")->Arg(1024)->Unit(benchmark::kMillisecond);

bool readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) > 0;
}

// The mirror process: connects, follows the source until it has decoded as
// many records as the source reports having written (sent on `in`), then
// answers on `out` with what it decoded and exits.  Gives up after ten
// seconds without progress.
[[noreturn]] void mirrorProcess(std::string const& path, int in, int out) {
  std::uint64_t reply[2] = {0, 0};
  try {
    auto ep =
        Kiv::NboAttrLog::UnixSocketEndpoint::connect(Kiv::String8(path), Kiv::Name("bench-mirror"), 5000);
    std::uint64_t expected = ~std::uint64_t{0};
    auto lastProgress = std::chrono::steady_clock::now();
    std::uint64_t last = 0;
    while (ep->connected()) {
      ep->poll(1);
      if (expected == ~std::uint64_t{0} && readable(in, 0) &&
          ::read(in, &expected, sizeof expected) != sizeof expected)
        break;
      std::uint64_t const got = ep->demuxer()->counters().records;
      if (got >= expected) break;
      if (got != last) last = got, lastProgress = std::chrono::steady_clock::now();
      if (std::chrono::steady_clock::now() - lastProgress > std::chrono::seconds(10)) break;
    }
    reply[0] = ep->demuxer()->counters().records;
    reply[1] = ep->bytesReceived();
  } catch (...) {
  }
  [[maybe_unused]] auto w = ::write(out, reply, sizeof reply);
  ::_exit(0);
}

// Polls the source until everything it owes is on the socket, or the peer
// has gone.
bool drainSocket(Kiv::NboAttrLog::UnixSocketEndpoint& ep) {
  do {
    if (!ep.poll(0)) return false;
  } while (ep.out()->flowsQueued() != 0 || ep.unsent() != 0 || !ep.out()->closedBytes().empty());
  return true;
}

// The same over an AF_UNIX socket to a mirror in another process; the time
// runs from the accepted connection to the mirror's answer that it has
// decoded every record.
void BM_EndToEndSocket(benchmark::State& state) {
  unsigned const slots = static_cast<unsigned>(state.range(0));
  Directory d(slots);
  double records = 0, bytes = 0;
  std::uint32_t round = 0;
  unsigned n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string const path =
        "/tmp/vantro-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + ".sock";
    auto listener = std::make_unique<Kiv::NboAttrLog::UnixSocketListener>(Kiv::String8(path));
    int toMirror[2], toSource[2];
    if (::pipe(toMirror) != 0 || ::pipe(toSource) != 0) {
      state.SkipWithError("pipe failed");
      break;
    }
    pid_t const pid = ::fork();
    if (pid == 0) {
      ::close(toMirror[1]), ::close(toSource[0]);
      mirrorProcess(path, toMirror[0], toSource[1]);
    }
    // Only the mirror holds these ends, so its exit ends the wait below.
    ::close(toMirror[0]), ::close(toSource[1]);
    if (pid < 0) {
      ::close(toMirror[1]), ::close(toSource[0]);
      state.SkipWithError("fork failed");
      break;
    }
    auto ep = listener->accept(Kiv::Name("bench-source"), 5000);
    if (!ep) {
      state.SkipWithError("the mirror did not connect");
      ::close(toMirror[1]), ::close(toSource[0]);
      ::waitpid(pid, nullptr, 0);
      break;
    }
    ep->out()->capacityIs(std::size_t{1} << 20);
    state.ResumeTiming();
    d.mountOn(*ep);
    bool const sent = drainSocket(*ep) && (burst(*d.dir, slots, ++round), drainSocket(*ep));
    std::uint64_t const written = ep->out()->records();
    [[maybe_unused]] auto w = ::write(toMirror[1], &written, sizeof written);
    while (!readable(toSource[0], 0) && ep->poll(1)) {
    }
    std::uint64_t reply[2] = {0, 0};
    [[maybe_unused]] auto r = ::read(toSource[0], reply, sizeof reply);
    state.PauseTiming();
    if (!sent || reply[0] < written) state.SkipWithError("the mirror went away or fell behind");
    records += static_cast<double>(written);
    bytes += static_cast<double>(ep->bytesSent());
    ep = nullptr;
    ::waitpid(pid, nullptr, 0);
    ::close(toMirror[1]), ::close(toSource[0]);
    listener.reset();
    state.ResumeTiming();
  }
  endToEndCounters(state, records, bytes, slots);
}
BENCHMARK(BM_EndToEndSocket)->ArgName("slots")->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- scaling: several directories on one log ------------------------------------------

// `slots` slots as directories of at most 1024 (a slot id's range), each
// with its ports, all mounted on one log.
struct Inventories {
  std::vector<std::unique_ptr<Directory>> dirs;
  unsigned slots;
  explicit Inventories(unsigned n) : slots(n) {
    for (unsigned left = n; left > 0;) {
      unsigned const k = std::min(left, 1024u);
      dirs.push_back(std::make_unique<Directory>(k));
      left -= k;
    }
  }
  void mountOn(Endpoint& ep) const {
    for (auto const& d : dirs) d->mountOn(ep);
  }
  std::vector<unsigned char> serialise(Kiv::Ptr<Endpoint> const& ep) const {
    ep->out()->capacityIs(syncCapacity(slots));
    mountOn(*ep);
    while (ep->out()->service() != 0) {
    }
    return ep->out()->takeClosed();
  }
};

void scalingSizes(benchmark::internal::Benchmark* b) {
  b->ArgName("slots")->Arg(16)->Arg(128)->Arg(1024)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);
}

// Per slot: the full sync's encode and its decode and apply, from 16 slots
// to 16 directories of 1024 on one log.
void BM_ScalingFullSync(benchmark::State& state) {
  unsigned const slots = static_cast<unsigned>(state.range(0));
  Inventories inv(slots);
  double encode = 0, decode = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto src = Kiv::make<Endpoint>(Kiv::Name("bench-src"), 0);
    src->out()->capacityIs(syncCapacity(slots));
    auto const t0 = std::chrono::steady_clock::now();
    inv.mountOn(*src);
    while (src->out()->service() != 0) {
    }
    auto const t1 = std::chrono::steady_clock::now();
    std::vector<unsigned char> stream = src->out()->takeClosed();
    auto peer = Kiv::make<Endpoint>(Kiv::Name("bench-peer"), 1);
    peer->demuxer()->settings().maxPeerRoots = 2 * slots + 16;  // a port per slot and the directories
    auto const t2 = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < stream.size(); at += 64 * 1024)
      peer->receive(stream.data() + at, std::min<std::size_t>(64 * 1024, stream.size() - at));
    auto const t3 = std::chrono::steady_clock::now();
    encode += std::chrono::duration<double, std::nano>(t1 - t0).count();
    decode += std::chrono::duration<double, std::nano>(t3 - t2).count();
    bytes = stream.size();
    state.PauseTiming();
    peer = nullptr;
    src = nullptr;
    state.ResumeTiming();
  }
  double const n = static_cast<double>(state.iterations()) * slots;
  state.counters["encode ns/slot"] = encode / n;
  state.counters["decode ns/slot"] = decode / n;
  state.counters["wire bytes/slot"] = static_cast<double>(bytes) / slots;
}
BENCHMARK(BM_ScalingFullSync)->Apply(scalingSizes);

#ifdef VANTRO_BENCH_PROTOBUF
// The library's encode of the same updates at the same sizes: the growth
// a larger working set brings to any encoder that reads these entities.
void BM_ScalingProtoEncode(benchmark::State& state) {
  unsigned const slots = static_cast<unsigned>(state.range(0));
  Inventories inv(slots);
  double encode = 0;
  for (auto _ : state) {
    auto w = std::make_unique<vantro::bench::ProtoEncoder>();
    w->reserve(syncCapacity(slots));
    auto const t0 = std::chrono::steady_clock::now();
    for (auto const& d : inv.dirs)
      vantro::bench::forEachUpdate(*d->dir, d->ports, [&](LogicalUpdate const& u) { w->add(u); });
    benchmark::DoNotOptimize(w->bytes().data());
    encode += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    w.reset();
    state.ResumeTiming();
  }
  state.counters["encode ns/slot"] = encode / (static_cast<double>(state.iterations()) * slots);
}
BENCHMARK(BM_ScalingProtoEncode)->Apply(scalingSizes);
#endif

// Heap per slot at a slot count, measured in a fresh process: the
// runtime keeps freed counted objects for reuse, so a process that has
// built and dropped other inventories would hide what a sync takes.  The
// probe builds copies of the inventory, enough for 1024 slots at least, so
// that the 4 KB blocks the runtime carves small objects from are filled;
// the logs and their reserved buffers exist before the first reading.
// Prints "source mirror" bytes per slot.
int heapProbe(unsigned slots) {
  auto heap = [] { return static_cast<double>(mallinfo2().uordblks); };
  unsigned const copies = std::max(1u, 1024u / slots);
  std::vector<std::unique_ptr<Inventories>> inv;
  std::vector<Kiv::Ptr<Endpoint>> src, peer;
  for (unsigned c = 0; c < copies; ++c) {
    inv.push_back(std::make_unique<Inventories>(slots));
    src.push_back(Kiv::make<Endpoint>(Kiv::Name(Kiv::format("probe-src-%u", c)), 0));
    src.back()->out()->capacityIs(syncCapacity(slots));
    peer.push_back(Kiv::make<Endpoint>(Kiv::Name(Kiv::format("probe-peer-%u", c)), 1));
    peer.back()->demuxer()->settings().maxPeerRoots = 2 * slots + 16;
  }
  double const h0 = heap();
  for (unsigned c = 0; c < copies; ++c) {
    inv[c]->mountOn(*src[c]);
    while (src[c]->out()->service() != 0) {
    }
  }
  double const h1 = heap();
  std::vector<std::vector<unsigned char>> streams;
  for (unsigned c = 0; c < copies; ++c) streams.push_back(src[c]->out()->takeClosed());
  double const h2 = heap();
  for (unsigned c = 0; c < copies; ++c) {
    std::vector<unsigned char> const& stream = streams[c];
    for (std::size_t at = 0; at < stream.size(); at += 64 * 1024)
      peer[c]->receive(stream.data() + at, std::min<std::size_t>(64 * 1024, stream.size() - at));
    peer[c]->demuxer()->reset();  // the read buffer is the transport's, not the mirror's
  }
  double const h3 = heap();
  double const n = static_cast<double>(copies) * slots;
  std::printf("%.1f %.1f\n", (h1 - h0) / n, (h3 - h2) / n);
  std::fflush(stdout);
  return 0;
}

// Runs the probe when this process was started as one (before the
// benchmark library sees the arguments).
[[maybe_unused]] int const kHeapProbe = [] {
  if (char const* n = std::getenv("VANTRO_BENCH_HEAP_PROBE"))
    ::_exit(heapProbe(static_cast<unsigned>(std::atoi(n))));
  return 0;
}();

// Heap per slot on the source (adapters, flows) and on the mirror
// (entities, adapters, tables), from 16 slots to 16 directories of 1024,
// each figure from a fresh process (see heapProbe).
void BM_ScalingHeap(benchmark::State& state) {
  unsigned const slots = static_cast<unsigned>(state.range(0));
  double source = 0, mirror = 0;
  for (auto _ : state) {
    std::string const cmd =
        "VANTRO_BENCH_HEAP_PROBE=" + std::to_string(slots) + " /proc/" + std::to_string(::getpid()) + "/exe";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p || std::fscanf(p, "%lf %lf", &source, &mirror) != 2) {
      if (p) ::pclose(p);
      state.SkipWithError("the heap probe gave no figures");
      break;
    }
    ::pclose(p);
  }
  state.counters["source bytes/slot"] = source;
  state.counters["mirror bytes/slot"] = mirror;
}
BENCHMARK(BM_ScalingHeap)->Apply(scalingSizes)->Iterations(1);

// --- memory ------------------------------------------------------------------------------

// Heap the replication adds on the source (adapters and whatever flows are
// still attached after the full sync; the log's reserved buffer and the
// taken stream excluded), and heap of the whole mirror (entities,
// adapters, inbound state), per slot.
void BM_ReplicationHeap(benchmark::State& state) {
  unsigned const slots = static_cast<unsigned>(state.range(0));
  Directory d(slots);
  auto heap = [] { return static_cast<double>(mallinfo2().uordblks); };
  double source = 0, mirror = 0;
  for (auto _ : state) {
    auto src = Kiv::make<Endpoint>(Kiv::Name("bench-src"), 0);
    src->out()->capacityIs(syncCapacity(slots));
    double const h0 = heap();
    d.mountOn(*src);
    while (src->out()->service() != 0) {
    }
    std::vector<unsigned char> stream = src->out()->takeClosed();
    double const h1 = heap();
    auto peer = Kiv::make<Endpoint>(Kiv::Name("bench-peer"), 1);
    // In reads of 64 KB, as from a socket: the inbound buffer a mirror keeps
    // is then what one read needs, not the whole stream.
    for (std::size_t at = 0; at < stream.size(); at += 64 * 1024)
      peer->receive(stream.data() + at, std::min<std::size_t>(64 * 1024, stream.size() - at));
    double const h2 = heap();
    source = (h1 - h0 - static_cast<double>(stream.capacity())) / slots;
    mirror = (h2 - h1) / slots;
    state.PauseTiming();
    peer = nullptr;
    src = nullptr;
    state.ResumeTiming();
  }
  state.counters["source bytes/slot"] = source;
  state.counters["mirror bytes/slot"] = mirror;
}
BENCHMARK(BM_ReplicationHeap)->ArgName("slots")->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace
