/*
 * Turns a snapshot of replication counters into Prometheus metric families and serves them over
 * HTTP. Publishing converts the snapshot on the caller's thread and swaps the finished families
 * into a collector shared with the exposer. The exposer's threads copy them out under the same
 * mutex, so a scrape works from finished families. The plain-text function runs the same
 * conversion without a server.
 */
#include "Metrics.h"

#include <prometheus/collectable.h>
#include <prometheus/exposer.h>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace vantro::tools {

namespace {

using Kiv::NboAttrLog::StatRow;

prometheus::MetricType typeOf(StatRow::Kind k) {
  return k == StatRow::Kind::counter ? prometheus::MetricType::Counter : prometheus::MetricType::Gauge;
}

// Fills just the value member that matches the row's kind, which has to agree with the type typeOf
// gives the family.
prometheus::ClientMetric sample(StatRow const& r, prometheus::ClientMetric::Label const* label) {
  prometheus::ClientMetric m;
  if (label) m.label.push_back(*label);
  if (r.kind == StatRow::Kind::counter) {
    m.counter.value = r.value;
  } else {
    m.gauge.value = r.value;
  }
  return m;
}

// One family per row name, in the order the rows come.
std::vector<prometheus::MetricFamily> families(MetricsSnapshot const& s) {
  std::vector<prometheus::MetricFamily> out;
  std::map<std::string, std::size_t> index;
  auto add = [&](StatRow const& r, prometheus::ClientMetric::Label const* label) {
    std::string const name = std::string("vantro_") + r.name;
    // The index offered is the place a new family will take in out. The first row of a name adds
    // the family there; the same name from a second connection finds that index and only adds a
    // sample.
    auto [it, fresh] = index.try_emplace(name, out.size());
    if (fresh) out.push_back({name, r.help, typeOf(r.kind), {}});
    out[it->second].metric.push_back(sample(r, label));
  };
  for (StatRow const& r : Kiv::NboAttrLog::statRows(s.service)) add(r, nullptr);
  for (auto const& c : s.connections) {
    prometheus::ClientMetric::Label const peer{"peer", c.peer.str()};
    for (StatRow const& r : Kiv::NboAttrLog::statRows(c)) add(r, &peer);
  }
  return out;
}

// "HOST:PORT" as the HTTP server takes it; the loopback when HOST is empty.
std::string bindForm(std::string const& address) {
  auto const colon = address.rfind(':');
  if (colon == std::string::npos)
    throw std::runtime_error("metrics address " + address + ": expected HOST:PORT");
  std::string const host = address.substr(0, colon);
  return (host.empty() ? std::string("127.0.0.1") : host) + address.substr(colon);
}

}  // namespace

class Metrics::Collector : public prometheus::Collectable {
 public:
  std::vector<prometheus::MetricFamily> Collect() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return families_;
  }
  void publish(std::vector<prometheus::MetricFamily> f) {
    std::lock_guard<std::mutex> lock(mutex_);
    families_ = std::move(f);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<prometheus::MetricFamily> families_;
};

struct Metrics::Server {
  prometheus::Exposer exposer;
  explicit Server(std::string const& bind) : exposer(bind, 2) {}
};

Metrics::Metrics(std::string const& address) : collector_(std::make_shared<Collector>()) {
  std::string const bind = bindForm(address);
  try {
    server_ = std::make_unique<Server>(bind);
  } catch (std::exception const& e) {
    throw std::runtime_error("metrics: cannot serve on " + bind + ": " + e.what());
  }
  // The exposer keeps only a weak reference, so collector_ has to go on owning the collector.
  server_->exposer.RegisterCollectable(collector_);
  publish({});
  bound_ = bind.substr(0, bind.rfind(':') + 1) + std::to_string(port());
}

Metrics::~Metrics() = default;

void Metrics::publish(MetricsSnapshot snapshot) { collector_->publish(families(snapshot)); }

std::uint16_t Metrics::port() const {
  auto const ports = server_->exposer.GetListeningPorts();
  return ports.empty() ? 0 : static_cast<std::uint16_t>(ports.front());
}

std::string metricsText(MetricsSnapshot const& s) {
  std::ostringstream out;
  prometheus::TextSerializer().Serialize(out, families(s));
  return out.str();
}

}  // namespace vantro::tools
