// Snapshots of the attribute log's counters.
#include <Kiv/AttrLogService.h>
#include <Kiv/AttrLogStats.h>
#include <Kiv/AttrLogTransport.h>

namespace Kiv::NboAttrLog {

// Copies the counters of one connection by value out of three holders: the endpoint (bytes), its
// Out (what was sent and is still queued) and its demuxer (what was received and refused). The
// snapshot can then go to statRows without touching the connection again.
ConnectionStats statsOf(Endpoint const& ep) {
  ConnectionStats s;
  // Precondition: the endpoint has both its Out and its demuxer, since both are dereferenced here.
  Out const& out = *ep.out();
  Demuxer::Counters const& c = ep.demuxer()->counters();
  // The peer's name where the transport told it, else the connection's.
  s.peer = out.peerName().empty() ? ep.name().string() : out.peerName();
  s.recordsSent = out.records();
  s.bytesSent = ep.bytesSent();
  s.recordsReceived = c.records;
  s.bytesReceived = ep.bytesReceived();
  // A queued flow owes until the scheduler drops it.
  s.owed = out.flowsQueued();
  s.unsentBytes = out.closedBytes().size();
  s.refusedWrites = c.refusedWrites;
  s.recordErrors = c.recordErrors;
  s.badFrames = c.badFrames;
  s.unknownEntity = c.unknownEntity;
  s.firstSync = ep.firstSync();
  return s;
}

// Maps the service's own words onto the exported ones: connected becomes accepted and dropped
// becomes closed.
ServiceCounters statsOf(SocketService const& service) {
  SocketService::Counters const& c = service.counters();
  ServiceCounters s;
  s.accepted = c.connected;
  s.closed = c.dropped;
  s.refused = c.refused;
  return s;
}

namespace {
constexpr StatRow::Kind kCounter = StatRow::Kind::counter;
constexpr StatRow::Kind kGauge = StatRow::Kind::gauge;
// A double holds integers exactly up to 2^53; a larger count is rounded to the nearest value it
// can hold.
double num(std::uint64_t v) noexcept { return static_cast<double>(v); }
}  // namespace

// Each row is name, help text, kind and value. Totals are counters, while owed_flows and
// unsent_bytes are gauges because they fall again as the log drains.
std::vector<StatRow> statRows(ConnectionStats const& s) {
  std::vector<StatRow> rows{
      {"records_sent_total", "Records written to the peer's log.", kCounter, num(s.recordsSent)},
      {"sent_bytes_total", "Bytes the transport sent to the peer.", kCounter, num(s.bytesSent)},
      {"records_received_total", "Records decoded from the peer.", kCounter, num(s.recordsReceived)},
      {"received_bytes_total", "Bytes received from the peer.", kCounter, num(s.bytesReceived)},
      {"owed_flows", "Adapters that still owe records to the peer.", kGauge, num(s.owed)},
      {"unsent_bytes", "Closed records not yet sent.", kGauge, num(s.unsentBytes)},
      {"refused_writes_total", "Records the peer may not write, refused.", kCounter, num(s.refusedWrites)},
      {"record_errors_total", "Records of the peer that could not be applied (refused writes included).",
       kCounter, num(s.recordErrors)},
      {"bad_frames_total", "Malformed frames from the peer.", kCounter, num(s.badFrames)},
      {"unknown_entity_records_total", "Records for an entity id nobody holds.", kCounter,
       num(s.unknownEntity)},
  };
  // Before the first sync has ended there is no such row at all, so a reader can't mistake a
  // pending sync for one that took 0 seconds.
  if (s.firstSync) {
    // The conversion keeps fractions: a sync of 1500 ms is reported as 1.5.
    rows.push_back({"first_sync_seconds", "Time from connecting to the end of the first sync.", kGauge,
                    std::chrono::duration<double>(*s.firstSync).count()});
  }
  return rows;
}

// Works from the snapshot alone. The open connections are a gauge that comes from s.open() rather
// than from a stored field, and the rest are running totals.
std::vector<StatRow> statRows(ServiceCounters const& s) {
  return {
      {"connections_open", "Connections open now.", kGauge, num(s.open())},
      {"connections_accepted_total", "Connections that completed their hello.", kCounter, num(s.accepted)},
      {"connections_closed_total", "Accepted connections closed since.", kCounter, num(s.closed)},
      {"connections_refused_total", "Connections refused before or at the hello.", kCounter, num(s.refused)},
      {"resyncs_total", "Full syncs after the first.", kCounter, num(s.resyncs)},
  };
}

}  // namespace Kiv::NboAttrLog
