// The first sync of a 1024-slot inventory through the socket service, beside
// the library's own cost for the same stream, in the same run:
//
//   library      CPU time to encode the first sync (mount, service into a log
//                with room for all of it) and to decode it into a mirror
//   two mirrors  wall time from mounting on two connected mirror processes
//                (AF_UNIX, one SocketService) until both have decoded the
//                whole first sync (their first-sync mark arrived); the
//                counter `x library` is that time over the library row's
//                CPU time measured in the same process
//
// The goal for the second row is `x library` at most 3.
#include <Inventory/Xcvr/SlotDir.h>
#include <Kiv/AttrLogService.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tools/SampleInventory.h"

namespace {

using namespace Inventory::Xcvr;
using Kiv::NboAttrLog::Endpoint;
using Kiv::NboAttrLog::SocketEndpoint;
using Kiv::NboAttrLog::SocketService;
using Kiv::NboAttrLog::UnixSocketEndpoint;

struct Inventory_ {
  std::vector<Kiv::Ptr<Inventory::Port>> ports;
  Kiv::Ptr<SlotDir> dir = slotDirFactory("xcvrSlots");
  explicit Inventory_(unsigned n) : ports(vantro::tools::samplePorts(n)) {
    vantro::tools::populateSample(*dir, n, ports);
  }
  void mountOn(Endpoint& ep) const {
    for (auto const& p : ports) ep.mount(p);
    ep.mount(dir);
  }
};

double cpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One encode and one decode of the first sync; CPU seconds.
double libraryOnce(Inventory_ const& inv, std::size_t* bytes = nullptr) {
  auto src = Kiv::make<Endpoint>(Kiv::Name("bench-lib-src"), 0);
  src->out()->capacityIs(std::size_t{8} << 20);
  auto peer = Kiv::make<Endpoint>(Kiv::Name("bench-lib-peer"), 1);
  double const t0 = cpuSeconds();
  inv.mountOn(*src);
  while (src->out()->service() != 0) {
  }
  std::vector<unsigned char> stream = src->out()->takeClosed();
  // In reads of 64 KB, as from a socket.
  for (std::size_t at = 0; at < stream.size(); at += 64 * 1024)
    peer->receive(stream.data() + at, std::min<std::size_t>(64 * 1024, stream.size() - at));
  double const t1 = cpuSeconds();
  if (bytes) *bytes = stream.size();
  peer = nullptr;
  src = nullptr;
  return t1 - t0;
}

void BM_FirstSyncLibrary(benchmark::State& state) {
  Inventory_ const inv(static_cast<unsigned>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    double const s = libraryOnce(inv, &bytes);
    state.SetIterationTime(s);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FirstSyncLibrary)->ArgName("slots")->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);

// A mirror process: connects, follows until its first-sync mark arrived,
// says so on `done` and exits.  Gives up after ten seconds.
[[noreturn]] void mirrorProcess(std::string const& path, int done) {
  char ok = 0;
  try {
    auto ep = UnixSocketEndpoint::connect(Kiv::String8(path), Kiv::Name("bench-mirror"), 5000);
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ep->demuxer()->firstSyncComplete() && std::chrono::steady_clock::now() < until && ep->poll(100)) {
    }
    ok = ep->demuxer()->firstSyncComplete() ? 1 : 0;
  } catch (...) {
  }
  [[maybe_unused]] auto w = ::write(done, &ok, 1);
  ::_exit(0);
}

// Mirror processes are this binary run again: started with a heap of their
// own, as a mirror is, rather than sharing the source's pages copy-on-write
// (which would charge both sides for page copies no real mirror makes).
constexpr char kMirrorPathVar[] = "VANTRO_BENCH_MIRROR_PATH";
constexpr char kMirrorFdVar[] = "VANTRO_BENCH_MIRROR_FD";
struct MirrorEntry {
  MirrorEntry() {
    char const* path = std::getenv(kMirrorPathVar);
    char const* fd = std::getenv(kMirrorFdVar);
    if (path && fd) mirrorProcess(path, std::atoi(fd));
  }
} const mirrorEntry;

pid_t spawnMirror(std::string const& path, int done) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kMirrorPathVar) + "=" + path);
  env.push_back(std::string(kMirrorFdVar) + "=" + std::to_string(done));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char arg0[] = "vantro_bench_mirror";
  char* argv[] = {arg0, nullptr};
  pid_t pid = -1;
  return ::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) == 0 ? pid : -1;
}

void BM_FirstSyncTwoMirrors(benchmark::State& state) {
  constexpr int kMirrors = 2;
  Inventory_ const inv(static_cast<unsigned>(state.range(0)));
  // The library's cost, in this process and this run: the best of three.
  double library = 1e9;
  for (int i = 0; i < 3; ++i) library = std::min(library, libraryOnce(inv));
  double wall = 0;
  unsigned n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string const path =
        "/tmp/vantro-service-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + ".sock";
    std::vector<Kiv::Ptr<SocketEndpoint>> eps;
    auto service = std::make_unique<SocketService>([&](SocketService::Event const& e) {
      if (e.type == SocketService::EventType::connected) eps.push_back(e.endpoint);
    });
    SocketService& svc = *service;
    svc.listen(Kiv::String8(path), Kiv::String8("bench-mirror"));
    int done[2];
    if (::pipe(done) != 0) {
      state.SkipWithError("pipe failed");
      break;
    }
    ::fcntl(done[0], F_SETFD, FD_CLOEXEC);
    std::vector<pid_t> pids;
    for (int i = 0; i < kMirrors; ++i) {
      if (pid_t const pid = spawnMirror(path, done[1]); pid > 0) pids.push_back(pid);
    }
    ::close(done[1]);
    bool const connected = svc.pollUntil([&] { return eps.size() == kMirrors; }, 10000);
    state.ResumeTiming();
    auto const t0 = std::chrono::steady_clock::now();
    for (auto const& ep : eps) inv.mountOn(*ep);
    svc.drain(30000);
    // Both mirrors have decoded everything once they say so.
    int got = 0, ok = 0;
    while (connected && got < kMirrors) {
      pollfd p{done[0], POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      char c[kMirrors];
      ssize_t const r = ::read(done[0], c, sizeof c);
      if (r <= 0) break;
      for (ssize_t i = 0; i < r; ++i) ok += c[i];
      got += static_cast<int>(r);
    }
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    eps.clear();
    service.reset();  // the connections and their adapters go outside the time
    for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    ::close(done[0]);
    if (!connected || ok != kMirrors) {
      state.SkipWithError("a mirror did not complete its first sync");
      break;
    }
    state.ResumeTiming();
  }
  double const perSync =
      wall / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["library ms"] = library * 1e3;
  state.counters["x library"] = perSync / library;
}
BENCHMARK(BM_FirstSyncTwoMirrors)->ArgName("slots")->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
