// Runtime counters of the attribute log, as a snapshot for the library's
// users: the tools' `stats` command and the metrics exporter read the same
// rows.
//
// ConnectionStats: one connection (an Endpoint): what it sent and received,
// what it owes, what it refused, and how long its first sync took.
// ServiceCounters: one listener or one reconnecting client: connections
// accepted, open, closed and refused, and resynchronisations.
//
// Every counter only grows while its owner lives (gauges say so).  Taking a
// snapshot allocates only the peer name; it never changes the connection.
//
// Rows: statRows() turns a snapshot into named values, so that every reader
// prints the same counters under the same names.  Names follow the usual
// metric conventions (snake case, base units, "_total" on counters); a
// reader adds its own prefix and labels.
#pragma once

#include <Kiv/String8.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace Kiv::NboAttrLog {

class Endpoint;
class SocketService;

struct ConnectionStats {
  String8 peer;                       // the peer's name (Out::peerName), else the connection's name
  std::uint64_t recordsSent = 0;      // records closed in the outbound log
  std::uint64_t bytesSent = 0;        // bytes the transport took from the log
  std::uint64_t recordsReceived = 0;  // frames the record loop decoded
  std::uint64_t bytesReceived = 0;    // bytes handed to the record loop
  std::uint64_t owed = 0;             // adapters whose flow still owes records (a gauge)
  std::uint64_t unsentBytes = 0;      // closed bytes the transport has not taken (a gauge)
  std::uint64_t refusedWrites = 0;    // peer records refused by the write gate (the peer may only read)
  std::uint64_t recordErrors = 0;     // peer records whose handling raised (refused writes included)
  std::uint64_t badFrames = 0;        // malformed frames (each breaks the input)
  std::uint64_t unknownEntity = 0;    // records for an id nobody holds
  // From the connection opening to the end of its first sync; empty until
  // the transport or the tool marks it (Endpoint::firstSyncIs).
  std::optional<std::chrono::nanoseconds> firstSync;
};

// A snapshot of `ep`.
ConnectionStats statsOf(Endpoint const& ep);

// Kept by a listener (accepts and refusals) or by a client that reconnects
// (resyncs).  Plain counters: the owner increments them on its thread.
struct ServiceCounters {
  std::uint64_t accepted = 0;  // connections that completed their hello
  std::uint64_t closed = 0;    // accepted connections dropped since
  std::uint64_t refused = 0;   // connections refused before or at the hello
  std::uint64_t resyncs = 0;   // full syncs after the first (reconnections)

  std::uint64_t open() const noexcept { return accepted >= closed ? accepted - closed : 0; }
};

// The counters of a servicing loop: hellos completed, open connections
// dropped, connections refused before they opened (resyncs stay 0: a
// listener cannot tell a returning mirror).
ServiceCounters statsOf(SocketService const& service);

struct StatRow {
  enum class Kind : unsigned char { counter, gauge };
  char const* name;  // e.g. "records_sent_total"
  char const* help;  // one line for readers
  Kind kind;
  double value;
};

// The connection's rows in a fixed order; first_sync_seconds is present
// only once the first sync is marked.
std::vector<StatRow> statRows(ConnectionStats const& s);
// The service's rows in a fixed order.
std::vector<StatRow> statRows(ServiceCounters const& s);

}  // namespace Kiv::NboAttrLog
