// vantro_fanout: what one source pays per mirror, measured in one process
// on the in-process loopback (no kernel, no TLS), for the scaling-out note.
//
//   vantro_fanout [--slots N] [--mirrors M,M,...] [--changes K]
//
// For each mirror count M it builds the sample inventory of N slots and:
//   1. mounts it on M source logs and encodes each log's first sync
//      (source CPU and heap per mirror: adapters, flows, tables, the bytes);
//   2. decodes one such stream into M mirror logs (mirror CPU and heap per
//      mirror: what each mirror process holds);
//   3. makes K changes on the source, each written into all M logs, the
//      bytes taken every 16 changes, then decodes each log's bytes into
//      its mirror (CPU per change per mirror, both sides).
// Heap figures are the allocator's bytes in use (mallinfo2), RSS the
// process's resident set; CPU is the process's CPU time.
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/AttrLogTransport.h>
#include <Kiv/StreamAdapter.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BurstChange.h"
#include "tools/SampleInventory.h"

namespace {

using namespace Inventory::Xcvr;
using Kiv::NboAttrLog::Endpoint;

double cpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double heapBytes() { return static_cast<double>(::mallinfo2().uordblks); }

double rssBytes() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

std::vector<unsigned> numbers(std::string const& s) {
  std::vector<unsigned> v;
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, ',');) v.push_back(static_cast<unsigned>(std::stoul(part)));
  return v;
}

// Encodes everything `ep` owes, taking the bytes away as a transport
// would whenever the log fills; returns them.
std::vector<unsigned char> encode(Endpoint& ep) {
  std::vector<unsigned char> all = ep.out()->takeClosed();
  for (;;) {
    std::size_t const wrote = ep.out()->service();
    auto more = ep.out()->takeClosed();
    all.insert(all.end(), more.begin(), more.end());
    if (wrote == 0 && more.empty() && ep.out()->flowsQueued() == 0) return all;
  }
}

// The same changes as the benchmark's bursts: a model flip and trace
// lengths, spread over the slots.
void change(SlotDir& dir, unsigned slots, unsigned c) {
  vantro::bench::burstChange(dir, slots, c, static_cast<float>(c));
}

struct Row {
  unsigned mirrors;
  double syncBytes;
  double srcCpuUs, srcHeap, dstCpuUs, dstHeap;
  double changeSrcNs, changeDstNs;
  double rss;
};

Row run(unsigned slots, unsigned mirrors, unsigned changes) {
  Row r{};
  r.mirrors = mirrors;
  auto ports = vantro::tools::samplePorts(slots);
  Kiv::Ptr<SlotDir> dir = slotDirFactory("xcvrSlots");
  vantro::tools::populateSample(*dir, slots, ports);
  Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags;
  flags.set(Kiv::StreamAdapter::kCheckPeerWritableBit);
  double const rss0 = rssBytes();

  // 1. The source side: one log per mirror, as the source tool makes them.
  std::vector<Kiv::Ptr<Endpoint>> src;
  src.reserve(mirrors);
  std::vector<unsigned char> stream;
  double heap = heapBytes(), cpu = cpuSeconds();
  for (unsigned i = 0; i < mirrors; ++i) {
    auto ep = Kiv::make<Endpoint>(Kiv::Name("src"), 0);
    ep->out()->readOnlyIs(true);
    for (auto const& p : ports) ep->mount(p, flags);
    ep->mount(dir, flags);
    auto bytes = encode(*ep);
    if (i == 0) stream = std::move(bytes);
    src.push_back(ep);
  }
  r.srcCpuUs = (cpuSeconds() - cpu) * 1e6 / mirrors;
  r.srcHeap = (heapBytes() - heap) / mirrors;
  r.syncBytes = static_cast<double>(stream.size());

  // 2. The mirrors: every source log wrote the same stream (same side, same
  // ids), so one capture feeds them all.
  std::vector<Kiv::Ptr<Endpoint>> dst;
  dst.reserve(mirrors);
  heap = heapBytes();
  cpu = cpuSeconds();
  for (unsigned i = 0; i < mirrors; ++i) {
    auto ep = Kiv::make<Endpoint>(Kiv::Name("mirror"), 1);
    ep->receive(stream.data(), stream.size());
    dst.push_back(ep);
  }
  r.dstCpuUs = (cpuSeconds() - cpu) * 1e6 / mirrors;
  r.dstHeap = (heapBytes() - heap) / mirrors;

  // 3. Live changes: written into every log as they happen, taken by the
  // "transport" every 16 changes, decoded per mirror afterwards.
  std::vector<std::vector<unsigned char>> out(mirrors);
  cpu = cpuSeconds();
  for (unsigned c = 0; c < changes; ++c) {
    change(*dir, slots, c);
    if (c % 16 == 15 || c + 1 == changes) {
      for (unsigned i = 0; i < mirrors; ++i) {
        auto more = encode(*src[i]);
        out[i].insert(out[i].end(), more.begin(), more.end());
      }
    }
  }
  double const encoded = cpuSeconds() - cpu;
  cpu = cpuSeconds();
  for (unsigned i = 0; i < mirrors; ++i) dst[i]->receive(out[i].data(), out[i].size());
  double const decoded = cpuSeconds() - cpu;
  r.changeSrcNs = encoded * 1e9 / (static_cast<double>(changes) * mirrors);
  r.changeDstNs = decoded * 1e9 / (static_cast<double>(changes) * mirrors);
  r.rss = (rssBytes() - rss0) / mirrors;
  if (dst.front()->demuxer()->counters().recordErrors != 0) {
    std::fprintf(stderr, "vantro_fanout: a mirror refused records\n");
    std::exit(1);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned slots = 32, changes = 2000;
  std::vector<unsigned> counts{100, 1000};
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string const a = argv[i];
    if (a == "--slots") {
      slots = static_cast<unsigned>(std::stoul(argv[i + 1]));
    } else if (a == "--mirrors") {
      counts = numbers(argv[i + 1]);
    } else if (a == "--changes") {
      changes = static_cast<unsigned>(std::stoul(argv[i + 1]));
    } else {
      std::fprintf(stderr, "usage: vantro_fanout [--slots N] [--mirrors M,M,...] [--changes K]\n");
      return 2;
    }
  }
  if (slots < 1 || slots > 1024 || changes < 1 || counts.empty()) {
    std::fprintf(stderr, "vantro_fanout: 1 to 1024 slots, at least one change and one mirror count\n");
    return 2;
  }
  std::printf("%u slots, %u changes; per mirror:\n", slots, changes);
  std::printf("%8s %10s %12s %12s %12s %12s %12s %12s %10s\n", "mirrors", "sync KB", "src sync us",
              "src heap KB", "dst sync us", "dst heap KB", "src ns/chg", "dst ns/chg", "RSS KB");
  for (unsigned m : counts) {
    if (m == 0) continue;
    Row const r = run(slots, m, changes);
    std::printf("%8u %10.1f %12.1f %12.1f %12.1f %12.1f %12.1f %12.1f %10.1f\n", r.mirrors,
                r.syncBytes / 1024, r.srcCpuUs, r.srcHeap / 1024, r.dstCpuUs, r.dstHeap / 1024, r.changeSrcNs,
                r.changeDstNs, r.rss / 1024);
    std::fflush(stdout);
  }
  return 0;
}
