// Costs of the attribute log, beside their physical limit in the same run:
// a plain memcpy of the same bytes, and a hand-written big-endian writer of
// the same records.
//
//   BM_MemcpyScalarRecord / BM_HandWrittenScalarRecord / BM_LogScalarChange
//       one mboDevice change with its record (adapter attached, room
//       available), against copying or hand-writing the record's bytes.
//   BM_LogCollectionEntry     one laneToChannelMapping entry change.
//   BM_LogString4K            a 4 KB derivedName written in pieces.
//   BM_LogFullDirectory/1024  the whole serialisation of a directory of 1024
//                             populated slots (records/s, bytes/record).
//   BM_DecodeFullDirectory    decode and apply of that stream on a peer,
//                             beside BM_HandWrittenRead of the same bytes.
//
// Logs are emptied outside the timed region whenever they fill, so every
// write finds room.
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/AttrLogTransport.h>
#include <Kiv/StreamAdapter.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "AllocationCounter.h"
#include "tools/SampleInventory.h"

namespace {

using namespace Inventory::Xcvr;
using Kiv::NboAttrLog::Endpoint;
using vantro::bench::AllocationCounter;

// The bytes of one mboDevice record as the log frames it.
std::vector<unsigned char> scalarRecordBytes() {
  auto ep = Kiv::make<Endpoint>(Kiv::Name("bench"), 0);
  auto slot = Kiv::make<Slot>(Inventory::SlotId(1), "osfp");
  ep->mount(slot);
  ep->out()->service();
  ep->out()->takeClosed();
  slot->mboDeviceIs(finisar300m);
  return ep->out()->takeClosed();
}

void BM_MemcpyScalarRecord(benchmark::State& state) {
  std::vector<unsigned char> const rec = scalarRecordBytes();
  std::vector<unsigned char> buf(64 * 1024);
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
BENCHMARK(BM_MemcpyScalarRecord);

// What a careful hand-written writer of the same record costs: the frame's
// fields stored big-endian one by one into a byte vector.
void BM_HandWrittenScalarRecord(benchmark::State& state) {
  std::vector<unsigned char> buf;
  buf.reserve(64 * 1024);
  auto be32 = [&](std::uint32_t v) {
    unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    buf.insert(buf.end(), b, b + 4);
  };
  std::uint32_t value = 0;
  for (auto _ : state) {
    if (buf.size() > 60 * 1024) buf.clear();
    std::size_t const start = buf.size();
    be32(0);           // frame length, patched below
    be32(0), be32(3);  // entity id
    be32(261);         // attribute
    buf.push_back(1);  // sizeVaries
    be32(0), be32(0);  // fixedSize, childCode
    buf.push_back(0);  // lastFlag
    buf.push_back(1);  // token 1
    be32(value ^= 1);  // payload
    buf.push_back(3);  // token 3
    std::uint32_t const len = static_cast<std::uint32_t>(buf.size() - start - 4);
    buf[start] = static_cast<unsigned char>(len >> 24),
    buf[start + 1] = static_cast<unsigned char>(len >> 16);
    buf[start + 2] = static_cast<unsigned char>(len >> 8), buf[start + 3] = static_cast<unsigned char>(len);
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(BM_HandWrittenScalarRecord);

struct Mounted {
  Kiv::Ptr<Endpoint> ep = Kiv::make<Endpoint>(Kiv::Name("bench"), 0);
  Kiv::Ptr<Slot> slot = Kiv::make<Slot>(Inventory::SlotId(1), "osfp");
  Mounted() {
    ep->out()->capacityIs(1u << 20);
    ep->mount(slot);
    ep->out()->service();
    ep->out()->takeClosed();
  }
  void makeRoom(benchmark::State& state) {
    if (ep->out()->bytesFree() < 64 * 1024) {
      state.PauseTiming();
      ep->out()->takeClosed();
      state.ResumeTiming();
    }
  }
};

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
  state.counters["records"] = static_cast<double>(m.ep->out()->records());
}
BENCHMARK(BM_LogScalarChange);

void BM_LogCollectionEntry(benchmark::State& state) {
  Mounted m;
  unsigned char i = 0;
  for (auto _ : state) {
    m.makeRoom(state);
    ++i;
    m.slot->laneToChannelMappingIs(
        LaneId(static_cast<unsigned char>(i % 12)),
        ChannelDesc(static_cast<unsigned char>(i % 24), static_cast<unsigned char>(i % 24)));
  }
}
BENCHMARK(BM_LogCollectionEntry);

void BM_LogString4K(benchmark::State& state) {
  Mounted m;
  Kiv::String8 const a(std::string(4096, 'a')), b(std::string(4096, 'b'));
  bool flip = false;
  for (auto _ : state) {
    m.makeRoom(state);
    m.slot->derivedNameIs((flip = !flip) ? a : b);
    m.ep->out()->service();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_LogString4K);

// A directory of `slots` populated slots, its whole serialisation.
struct Directory {
  std::vector<Kiv::Ptr<Inventory::Port>> ports;
  Kiv::Ptr<SlotDir> dir = slotDirFactory("xcvrSlots");
  explicit Directory(unsigned slots) : ports(vantro::tools::samplePorts(slots)) {
    vantro::tools::populateSample(*dir, slots, ports);
  }
  // Mounts everything on a fresh endpoint and writes every record.
  std::vector<unsigned char> serialise(Kiv::Ptr<Endpoint> const& ep) const {
    ep->out()->capacityIs(std::size_t{1} << 30);
    for (auto const& p : ports) ep->mount(p);
    ep->mount(dir);
    while (ep->out()->service() != 0) {
    }
    return ep->out()->takeClosed();
  }
};

void BM_LogFullDirectory(benchmark::State& state) {
  Directory d(static_cast<unsigned>(state.range(0)));
  std::uint64_t records = 0, bytes = 0;
  for (auto _ : state) {
    auto ep = Kiv::make<Endpoint>(Kiv::Name("bench"), 0);
    std::vector<unsigned char> out = d.serialise(ep);
    records += ep->out()->records();
    bytes += out.size();
    state.PauseTiming();
    ep = nullptr;
    state.ResumeTiming();
  }
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
  state.counters["bytes/record"] = records ? static_cast<double>(bytes) / static_cast<double>(records) : 0;
}
BENCHMARK(BM_LogFullDirectory)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_DecodeFullDirectory(benchmark::State& state) {
  Directory d(static_cast<unsigned>(state.range(0)));
  auto src = Kiv::make<Endpoint>(Kiv::Name("bench-src"), 0);
  std::vector<unsigned char> const stream = d.serialise(src);
  std::uint64_t records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto peer = Kiv::make<Endpoint>(Kiv::Name("bench-peer"), 1);
    state.ResumeTiming();
    peer->receive(stream.data(), stream.size());
    records += peer->demuxer()->counters().records;
    state.PauseTiming();
    peer = nullptr;
    state.ResumeTiming();
  }
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeFullDirectory)->Arg(1024)->Unit(benchmark::kMillisecond);

// The physical limits of the decode: copying the stream, and a hand-written
// big-endian walk over its frames that reads every header field.
void BM_HandWrittenRead(benchmark::State& state) {
  Directory d(static_cast<unsigned>(state.range(0)));
  auto src = Kiv::make<Endpoint>(Kiv::Name("bench-src"), 0);
  std::vector<unsigned char> const stream = d.serialise(src);
  std::vector<unsigned char> copy(stream.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), stream.data(), stream.size());
    std::uint64_t sum = 0;
    for (std::size_t at = 0; at + 4 <= copy.size();) {
      std::uint32_t const len = (std::uint32_t{copy[at]} << 24) | (std::uint32_t{copy[at + 1]} << 16) |
                                (std::uint32_t{copy[at + 2]} << 8) | copy[at + 3];
      for (std::size_t i = at + 4; i < at + 4 + 22 && i < copy.size(); ++i) sum += copy[i];
      at += 4 + len;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_HandWrittenRead)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace
