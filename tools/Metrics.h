// Metrics of a replicating process in the exposition format, served over
// HTTP for scrapers (`--metrics ADDR:PORT`).
//
// The rows are the runtime's counters (Kiv/AttrLogStats.h), the same ones
// the tools' `stats` command prints: one series per connection, labelled
// with the peer's name, and the service's connection counters.  Every name
// is prefixed "vantro_"; counters end in "_total", times are in seconds.
//
// Threads: the HTTP server answers on threads of its own, while the logs
// belong to the thread that services them.  That thread publishes a
// snapshot (publish); a scrape reads only the latest snapshot, under a
// lock, and never touches a log.
//
// Errors: an address that cannot be bound raises std::runtime_error naming
// it.
#pragma once

#include <Kiv/AttrLogStats.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantro::tools {

struct MetricsSnapshot {
  Kiv::NboAttrLog::ServiceCounters service;
  std::vector<Kiv::NboAttrLog::ConnectionStats> connections;
};

class Metrics {
 public:
  // Serves /metrics on `address` ("HOST:PORT", "[V6]:PORT" or ":PORT"; an
  // empty host is the loopback; port 0 lets the system choose).
  explicit Metrics(std::string const& address);
  ~Metrics();
  Metrics(Metrics const&) = delete;
  Metrics& operator=(Metrics const&) = delete;

  // Replaces what scrapes see (call from the thread that owns the logs).
  void publish(MetricsSnapshot snapshot);
  // The port the server listens on.
  std::uint16_t port() const;
  // The address as bound, "HOST:PORT".
  std::string const& address() const noexcept { return bound_; }

 private:
  class Collector;
  std::shared_ptr<Collector> collector_;
  struct Server;
  std::unique_ptr<Server> server_;
  std::string bound_;
};

// The exposition text of `s`, as a scrape would read it.
std::string metricsText(MetricsSnapshot const& s);

}  // namespace vantro::tools
