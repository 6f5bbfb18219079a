// Replication between processes: a source that serves an inventory to every
// mirror that connects, and a mirror that follows one source, over AF_UNIX
// stream sockets or TCP with mutual TLS (listenTls, tlsIs).
//
// The source mounts its directory (and the ports its slots refer to) on one
// log per connected mirror, so each mirror has adapters of its own and a
// mirror that goes away takes only its own adapters with it.  A mirror
// starts empty: its directory appears from the source's records alone.
//
// Failures are per connection.  A mirror that never says hello, closes,
// resets, sends what cannot be decoded or stops reading loses its own
// connection, reported in one line that names it; every other mirror goes
// on being served, and nothing a peer does ends the source.
//
// A mirror is a reader.  Its log carries records both ways, so the source
// refuses what a peer writes into its inventory: its adapters check peer
// writes (flag bit 3), the runtime refuses writes from a read-only peer by
// default, and a refused write is reported (refusedWrites), not applied.
// The mirror in turn refuses a record from the source that it cannot apply
// (counted in refusedRecords): its state stays as it was and it goes on
// following the source.  Only a stream that cannot be resynchronised (a
// malformed frame) ends its connection.
#pragma once

#include <Inventory/Port.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Kiv/AttrLogService.h>
#include <Kiv/AttrLogStats.h>
#include <Kiv/AttrLogTls.h>
#include <Kiv/AttrLogTransport.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace vantro::tools {

// Writes `bytes` to the file at `path` (created or truncated, mode 0644)
// and closes it.  A failed open, write or close raises
// Kiv::InternalException naming the file and the system's reason.
void writeFile(std::string const& path, std::string const& bytes);

// A file written piece by piece (a capture).  Every failure raises
// Kiv::InternalException naming the file; close() reports a failed close.
class OutputFile {
 public:
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(OutputFile const&) = delete;
  OutputFile& operator=(OutputFile const&) = delete;
  void write(std::span<unsigned char const> bytes);
  void close();
  std::string const& path() const noexcept { return path_; }

 private:
  std::string path_;
  int fd_;
};

class Source {
 public:
  // One line for the operator: a connection came, went or failed.
  using Log = std::function<void(std::string const&)>;

  // Serves `dir`, whose slots refer to `ports`, on a listener at `path`
  // (none when empty).  A path where a running source listens is refused
  // (Kiv::InternalException "... in use by a running source").
  Source(Kiv::Ptr<Inventory::Xcvr::SlotDir> dir, std::vector<Kiv::Ptr<Inventory::Port>> ports,
         std::string const& path, Log log = nullptr);
  ~Source();

  // Also serves TCP with TLS on `address` (the loopback when its host is
  // empty), admitting the mirrors `ctx` allows.  Returns the port bound.
  std::uint16_t listenTls(std::shared_ptr<Kiv::NboAttrLog::TlsContext const> ctx,
                          Kiv::NboAttrLog::TcpAddress const& address);
  // One turn: accepts waiting mirrors (mounting the inventory on a new log
  // for each), services and writes every log, reads what mirrors sent,
  // and forgets mirrors that went away or failed.  Waits at most
  // `timeoutMs` when nothing is owed.  Never raises for what one peer did.
  void pump(int timeoutMs);
  // Pumps until every log of the mirrors `counted` accepts has written
  // everything it owes (or `timeoutMs` passed); true when quiescent.
  using Filter = std::function<bool(pid_t)>;
  bool drain(int timeoutMs, Filter const& counted = nullptr);
  // Accepts mirrors until `n` that `counted` accepts are connected, or
  // `timeoutMs` passed.
  bool awaitMirrors(std::size_t n, int timeoutMs, Filter const& counted = nullptr);

  std::size_t mirrors(Filter const& counted = nullptr) const;
  // The capacity of every log, present and future (buffer pressure).
  void capacityIs(std::size_t bytes);
  std::uint64_t refusedWrites() const noexcept { return refused_; }
  // Connections dropped for a failure of their own (not a clean close).
  std::uint64_t dropped() const noexcept { return dropped_; }
  // Writes every byte the source sends to the next mirror that connects
  // into `path` (a capture for decodeCapture); an empty path stops.  A
  // failed write ends the capture; captureError() says why.
  void captureIs(std::string const& path);
  std::string const& captureError() const noexcept { return captureError_; }
  // Closes the capture file (reporting a failed close in captureError).
  void captureEnd();
  Inventory::Xcvr::SlotDir& dir() const noexcept { return *dir_; }

  // One line per connection: its name, its record tables and the entities
  // served (what must stay bounded on a connection that lives long).
  std::vector<std::string> tableReport() const;
  // The largest adapter table of any connection less the entities served
  // (0 when every table holds one adapter per entity).
  long long tableExcess() const;
  // The entities served: the directory, its slots and transceivers, the ports.
  std::size_t entities() const;

  // The runtime's counters of every connection (the shells' `stats`), and
  // the service's: connections accepted, closed and refused.
  std::vector<Kiv::NboAttrLog::ConnectionStats> connectionStats() const;
  Kiv::NboAttrLog::ServiceCounters serviceCounters() const;

 private:
  struct Conn;
  void onEvent(Kiv::NboAttrLog::SocketService::Event const& e);
  void mount(Conn& c);
  void say(std::string const& line) const;

  Kiv::Ptr<Inventory::Xcvr::SlotDir> dir_;
  std::vector<Kiv::Ptr<Inventory::Port>> ports_;
  Log log_;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::unique_ptr<Kiv::NboAttrLog::SocketService> service_;
  std::size_t capacity_ = 0;
  std::uint64_t refused_ = 0;
  std::uint64_t dropped_ = 0;
  std::shared_ptr<OutputFile> capture_;
  std::shared_ptr<OutputFile> captureOpen_;
  std::string captureError_;
};

class Mirror {
 public:
  // Follows the source listening at `path`.  `onChange` (may be empty) is
  // told each change the mirror's observers hear, as one line of text.
  // Nothing happens until connect().
  Mirror(std::string path, std::string name, std::function<void(std::string const&)> onChange);
  ~Mirror();

  // One attempt to connect; true when connected.  A mirror that was
  // connected before keeps its state: the source's first sync on the new
  // connection is applied to the directory it holds, and the transactions
  // of that sync remove what the source no longer has.  `why` receives the
  // reason of a failure.
  bool connect(int helloTimeoutMs, std::string* why = nullptr);
  // Connects over TCP with TLS to `address` instead of the AF_UNIX path.
  void tlsIs(std::shared_ptr<Kiv::NboAttrLog::TlsContext const> ctx, Kiv::NboAttrLog::TcpAddress address);
  // The current connection's counters, the source as the peer (none when
  // not connected): what the metrics publish beside serviceCounters().
  std::vector<Kiv::NboAttrLog::ConnectionStats> connectionStats() const;
  bool connected() const noexcept { return ep_ != nullptr; }

  // One turn of the connection; false once it has ended (see ended()).
  // A record the mirror cannot apply is refused and counted; a broken
  // stream ends the connection (broken() then says so).
  bool pump(int timeoutMs);
  std::string const& ended() const noexcept { return ended_; }
  bool broken() const noexcept { return broken_; }

  // Whether the source's first sync on the current (or last) connection is
  // complete: the mirror then holds a complete state.
  bool inSync() const noexcept { return inSync_; }
  // Connections made so far.
  unsigned connections() const noexcept { return connections_; }

  // The mirrored directory (null until its orphan record arrived).
  Kiv::Ptr<Inventory::Xcvr::SlotDir> dir() const noexcept { return dir_; }
  // Over every connection.
  std::uint64_t recordsReceived() const;
  std::uint64_t bytesReceived() const;
  std::uint64_t refusedRecords() const noexcept { return refused_; }
  // Told each refusal as it happens (the runtime's message).
  void onRefusalIs(std::function<void(std::string const&)> f) { onRefusal_ = std::move(f); }
  // Whether changes are reported to onChange (off during the first sync).
  void reportingIs(bool on) noexcept { reporting_ = on; }

  // The runtime's counters of the current (or last) connection, with this
  // mirror's name as the peer; and the connections it made (resyncs: those
  // after the first).
  Kiv::NboAttrLog::ConnectionStats stats() const;
  Kiv::NboAttrLog::ServiceCounters serviceCounters() const noexcept;

 private:
  class Watcher;
  friend class Watcher;
  void lost(std::string const& why, bool broken);
  void adopt(Kiv::Ptr<Kiv::Entity> const& e);

  std::string path_;
  std::string name_;
  Kiv::Ptr<Kiv::NboAttrLog::SocketEndpoint> ep_;
  std::shared_ptr<Kiv::NboAttrLog::TlsContext const> tls_;
  Kiv::NboAttrLog::TcpAddress tlsAddress_;
  Kiv::Ptr<Inventory::Xcvr::SlotDir> dir_;
  std::function<void(std::string const&)> onChange_;
  std::function<void(std::string const&)> onRefusal_;
  std::unique_ptr<Watcher> watcher_;
  bool reporting_ = false;
  bool inSync_ = false;
  bool broken_ = false;
  std::string ended_;
  unsigned connections_ = 0;
  std::uint64_t refused_ = 0;
  std::uint64_t recordsBefore_ = 0;
  std::uint64_t bytesBefore_ = 0;
};

// Changes of every kind to a served inventory, for soak runs: scalar
// writes, collection inserts, overwrites and removals, transceiver strings
// and deviations, transceivers replaced and removed, slots replaced with
// another slot type.  The inventory stays bounded: keys come from small
// ranges and every slot removed is made again.
class ChangeGenerator {
 public:
  ChangeGenerator(Inventory::Xcvr::SlotDir& dir, std::vector<Kiv::Ptr<Inventory::Port>> ports,
                  std::uint32_t seed);
  // Makes `n` changes.
  void apply(unsigned n);
  std::uint64_t applied() const noexcept { return applied_; }

 private:
  void one();
  Inventory::Xcvr::SlotDir& dir_;
  std::vector<Kiv::Ptr<Inventory::Port>> ports_;
  std::mt19937 rng_;
  std::uint64_t applied_ = 0;
  unsigned maxSlotId_ = 0;
};

// A readable table of the directory: one row per slot.
std::string slotTable(Inventory::Xcvr::SlotDir const& dir);

// Prints a captured attribute-log stream (the bytes one side wrote) as
// text, one line per record: its number, the entity (its path, or its id
// when the stream never announced it), the attribute's name from the type
// registry, the key, and the value in its text form; transactions as
// brackets.  The records are applied to a private mirror as they are read,
// so values print exactly as a peer's observers would read them.  A
// malformed stream ends the listing with the runtime's message.  Returns
// false in that case.  A port's announcement carries its description.
//
// With `json`, JSON Lines: one object per record, members in this order
//   {"n": 5, "kind": "set", "path": "/xcvrSlots/xcvrSlot[1]", "attribute": "derivedName",
//    "key": "", "value": "'Ethernet1'", "text": THE TEXT LINE[, "refused": MESSAGE]}
// kind: "first-sync", "announce" (with "type", and "description" for a
// port), "begin", "end" or "abort" (a transaction), "set" (a child record
// adds "child": true), "remove", "unknown" (an entity the stream never
// announced); a last object {"n": COUNT, "kind": "summary", "bytes": N}
// or {"n": COUNT, "kind": "damaged", "error": MESSAGE}.
bool decodeCapture(std::span<unsigned char const> bytes, std::ostream& out, bool json = false);

}  // namespace vantro::tools
