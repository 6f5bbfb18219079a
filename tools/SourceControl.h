// Driving a running source: inspection-shell commands typed on its standard
// input (or piped from a script), and the same commands sent by other
// programs through a control socket.  Every command runs through the
// inspection shell in its served mode against the entities the source
// serves (filed in the root), so a change reaches every mirror exactly as a
// change made by agent code does, a port's description included; `new` is
// refused (see InspectShell::Mode::served), everything else the shell knows
// is allowed.
//
// The control socket is a Unix-domain stream socket, created owner-only
// (mode 0600); a peer whose user is not the source's own is refused when it
// connects (its credentials are checked), and an existing file at the path
// is replaced only when it is a socket that nobody serves.  Its protocol is
// line by line: each command line gets the command's output lines, then
// exactly one status line, either
//   ok
// or
//   error: MESSAGE[; expected: WHAT WOULD HAVE BEEN ACCEPTED]
// No output line of a command is "ok" or starts with "error: " (values are
// printed in their text forms), so a client reads until the status line.
// A line longer than kMaxLine is answered with an error and discarded.
//
// Single-threaded: poll() runs commands on the caller's thread, between the
// source's own turns.
#pragma once

#include <Kiv/AttrLogStats.h>
#include <Kiv/SocketPath.h>

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace vantro::tools {

class InspectShell;

class SourceControl {
 public:
  static constexpr std::size_t kMaxLine = 64 * 1024;
  static constexpr std::size_t kMaxClients = 16;

  // The shell of the input writes its answers to `out` and refusals to
  // `err`; connection notes go to `err` too.
  SourceControl(std::ostream& out, std::ostream& err);
  ~SourceControl();
  SourceControl(SourceControl const&) = delete;
  SourceControl& operator=(SourceControl const&) = delete;

  // Reads commands from `fd` (not owned).  `name` places their errors
  // (empty: no place); with `prompt`, a prompt is written before each.
  void inputIs(int fd, std::string const& name, bool prompt);
  // Listens for control connections at `path` (see above).  Raises the
  // runtime's internal exception, naming the path, when it cannot.
  void controlIs(std::string const& path);
  // What `stats` prints, in every shell of this control.
  void statsIs(std::function<std::string(bool json)> stats);

  // One turn: waits at most `timeoutMs` for input, then runs every
  // complete line that arrived and answers it.
  void poll(int timeoutMs);

  // False once the input ended or asked to quit.
  bool inputOpen() const noexcept { return inputFd_ >= 0; }
  // Commands run so far, and how many were refused (all inputs).
  unsigned commands() const noexcept { return commands_; }
  unsigned refused() const noexcept { return refused_; }
  // Of those, refused on the input (a script can tell it failed).
  unsigned inputRefused() const noexcept { return inputRefused_; }
  std::size_t clients() const noexcept { return clients_.size(); }

 private:
  struct Client;
  void accept();
  void readInput();
  bool readClient(Client& c);  // false when it went away
  std::string answer(Client& c, std::string const& line);

  std::ostream& out_;
  std::ostream& err_;
  std::function<std::string(bool)> stats_;
  int inputFd_ = -1;
  bool prompt_ = false;
  std::string inputPending_;
  unsigned inputLine_ = 0;
  std::unique_ptr<InspectShell> inputShell_;
  int listenFd_ = -1;
  std::string controlPath_;
  Kiv::NboAttrLog::BoundSocketPath bound_;  // the control socket made at controlPath_
  std::vector<std::unique_ptr<Client>> clients_;
  unsigned commands_ = 0;
  unsigned refused_ = 0;
  unsigned inputRefused_ = 0;
};

// What `stats` prints: the runtime's counters (Kiv/AttrLogStats.h) of each
// connection, then of the service when there is one, under the runtime's
// row names.  Text: a block per connection ("connection 'mirror1'" and
// one "  NAME VALUE" line per row), then "service" and its rows.  JSON:
//   {"connections": [{"peer": "mirror1", "records_sent_total": 12, ...}, ...],
//    "service": {"accepted_total": 2, ...}}        ("service" only with one)
std::string statsReport(std::vector<Kiv::NboAttrLog::ConnectionStats> const& connections,
                        Kiv::NboAttrLog::ServiceCounters const* service, bool json);

}  // namespace vantro::tools
