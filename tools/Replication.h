// Replication between processes: a source that serves an inventory to every
// mirror that connects, and a mirror that follows one source, both over
// AF_UNIX stream sockets.
//
// The source mounts its directory (and the ports its slots refer to) on one
// log per connected mirror, so each mirror has adapters of its own and a
// mirror that goes away takes only its own adapters with it.  A mirror
// starts empty: its directory appears from the source's records alone.
//
// A mirror is a reader.  Its log carries records both ways, so the source
// refuses what a peer writes into its inventory: its adapters check peer
// writes (flag bit 3), the runtime refuses writes from a read-only peer by
// default, and a refused write is reported (refusedWrites), not applied.
#pragma once

#include <Inventory/Port.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Kiv/AttrLogTransport.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vantro::tools {

class Source {
 public:
  // Serves `dir`, whose slots refer to `ports`, on a listener at `path`.
  Source(Kiv::Ptr<Inventory::Xcvr::SlotDir> dir, std::vector<Kiv::Ptr<Inventory::Port>> ports,
         std::string const& path);
  ~Source();

  // One turn: accepts a waiting mirror (mounting the inventory on a new
  // log for it), services and writes every log, reads what mirrors sent,
  // and forgets mirrors that went away.  Waits at most `timeoutMs`.
  void pump(int timeoutMs);
  // Pumps until every log has written everything it owes (or `timeoutMs`
  // passed); true when quiescent.
  bool drain(int timeoutMs);
  // Accepts mirrors until `n` are connected or `timeoutMs` passed.
  bool awaitMirrors(std::size_t n, int timeoutMs);

  std::size_t mirrors() const noexcept { return conns_.size(); }
  // The capacity of every log, present and future (buffer pressure).
  void capacityIs(std::size_t bytes);
  std::uint64_t refusedWrites() const noexcept { return refused_; }
  // Writes every byte the source sends to the next mirror that connects
  // into `path` (a capture for decodeCapture); an empty path stops.
  void captureIs(std::string const& path);
  Inventory::Xcvr::SlotDir& dir() const noexcept { return *dir_; }

 private:
  struct Conn;
  void accepted(Kiv::Ptr<Kiv::NboAttrLog::UnixSocketEndpoint> const& ep);

  Kiv::Ptr<Inventory::Xcvr::SlotDir> dir_;
  std::vector<Kiv::Ptr<Inventory::Port>> ports_;
  std::unique_ptr<Kiv::NboAttrLog::UnixSocketListener> listener_;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::size_t capacity_ = 0;
  unsigned accepted_ = 0;
  std::uint64_t refused_ = 0;
  std::shared_ptr<std::ofstream> capture_;
};

class Mirror {
 public:
  // Connects to the source listening at `path`.  `onChange` (may be empty)
  // is told each change the mirror's observers hear, as one line of text.
  Mirror(std::string const& path, std::string const& name, std::function<void(std::string const&)> onChange);
  ~Mirror();

  // One turn of the connection; false once the source has closed it.
  bool pump(int timeoutMs);

  // The mirrored directory (null until its orphan record arrived).
  Kiv::Ptr<Inventory::Xcvr::SlotDir> dir() const noexcept { return dir_; }
  std::uint64_t recordsReceived() const;
  std::uint64_t bytesReceived() const;
  // Whether changes are reported to onChange (off during the first sync).
  void reportingIs(bool on) noexcept { reporting_ = on; }

 private:
  class Watcher;
  friend class Watcher;
  void report(std::string const& line);

  Kiv::Ptr<Kiv::NboAttrLog::UnixSocketEndpoint> ep_;
  Kiv::Ptr<Inventory::Xcvr::SlotDir> dir_;
  std::function<void(std::string const&)> onChange_;
  std::unique_ptr<Watcher> watcher_;
  bool reporting_ = false;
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
// false in that case.
bool decodeCapture(std::span<unsigned char const> bytes, std::ostream& out);

}  // namespace vantro::tools
