// A source under a low descriptor limit, for the socket service's test of
// running out of descriptors at accept (socket_service_test.cpp runs it in
// a child process).
//
//   kiv_emfile_source PATH READY_FD ROOM MIRRORS
//
// Serves a counter of value 5 at PATH, lowers its descriptor limit so that
// ROOM connections fit, writes one byte to READY_FD, and serves until
// MIRRORS connections have opened (at most 20 s).  Exit status 0 when they
// all opened and accept ran out of descriptors at least once, 1 when not,
// 2 when the service raised.
#include <Kiv/AttrLogService.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "Counter.h"

int main(int argc, char** argv) {
  using namespace Kiv::NboAttrLog;
  if (argc != 5) return 64;
  int const room = std::atoi(argv[3]);
  int const mirrors = std::atoi(argv[4]);
  try {
    auto x = Kiv::make<counter::Counter>("x");
    x->valueIs(5);
    int connected = 0;
    SocketService svc([&](SocketService::Event const& e) {
      if (e.type == SocketService::EventType::connected) {
        e.endpoint->mount(x);
        ++connected;
      }
    });
    ListenerOptions options;
    options.helloTimeoutMs = 20000;
    options.acceptBackoffMs = 20;
    svc.listen(Kiv::String8(argv[1]), Kiv::String8("m"), options);
    // The lowest free descriptor, then a limit that leaves `room` more.
    int const probe = ::dup(0);
    ::close(probe);
    rlimit lim{static_cast<rlim_t>(probe + room), static_cast<rlim_t>(probe + room)};
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return 3;
    // READY_FD stays open: closing it would free one more descriptor.
    [[maybe_unused]] auto w = ::write(std::atoi(argv[2]), "r", 1);
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until && connected < mirrors) svc.poll(20);
    svc.drain(2000);
    int const status = connected == mirrors && svc.counters().acceptErrors > 0 ? 0 : 1;
    if (status) {
      std::fprintf(stderr, "source: %d of %d connected, %llu accept failures\n", connected, mirrors,
                   static_cast<unsigned long long>(svc.counters().acceptErrors));
    }
    // Time for the last mirrors to read what they were sent.
    svc.pollUntil([] { return false; }, 300);
    return status;
  } catch (std::exception const& e) {
    std::fprintf(stderr, "source: %s\n", e.what());
    return 2;
  }
}
