/*
 * Runs operator commands from one input descriptor and from local control connections, all on the
 * caller's thread. poll() waits on every descriptor, hands ready ones to readInput, accept or
 * readClient, and drops finished clients. Each session has its own InspectShell, while the
 * statistics callback and the command and refusal counters are shared. The input shell prints
 * straight to the given streams; a client's output is captured and sent back followed by a status
 * line. Call inputIs or controlIs before poll(), which otherwise only sleeps. statsReport
 * separately renders connection counters as text or JSON.
 */
#include "SourceControl.h"

#include <Kiv/Exception.h>
#include <Kiv/Text.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>

#include "Dump.h"
#include "InspectShell.h"

namespace vantro::tools {

namespace {

// Reads errno, so nothing that may change it can come between the failed call and this one.
[[noreturn]] void fail(std::string const& what) {
  Kiv::throwInternalException(Kiv::String8(what + ": " + std::strerror(errno)));
}

sockaddr_un addressOf(std::string const& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, because the copy below includes the terminating
  // NUL.
  if (path.empty() || path.size() >= sizeof a.sun_path) {
    Kiv::throwInternalException(Kiv::String8("control socket path too long or empty: " + path));
  }
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

// Client sockets are non-blocking, so a send may take part of the text or none; the loop resumes
// at the first unsent byte. MSG_NOSIGNAL turns a vanished peer into an error return instead of a
// SIGPIPE that would end the process.
void sendAll(int fd, std::string const& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t const n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // A slow reader: wait a while for room, then give up on it.
      pollfd p{fd, POLLOUT, 0};
      // This wait holds up the whole turn, input and other clients included, for up to two seconds
      // each time the socket is full.
      if (::poll(&p, 1, 2000) > 0) continue;
      return;
    }
    if (n <= 0) return;  // the peer went away: its connection is dropped on the next read
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

// State of one control connection, which owns its descriptor. The shell is declared after the
// streams it is built on, so it is destroyed before them.
struct SourceControl::Client {
  int fd = -1;
  // The start of a line whose newline has not arrived yet, carried from one read to the next.
  std::string pending;
  bool discarding = false;  // inside a line longer than kMaxLine
  bool closing = false;     // it asked to quit
  std::ostringstream out, err;
  std::unique_ptr<InspectShell> shell;
  ~Client() {
    if (fd >= 0) ::close(fd);
  }
};

SourceControl::SourceControl(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

SourceControl::~SourceControl() {
  clients_.clear();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    // Only the socket made here: another process may have taken the path
    // over since.
    bound_.release();
  }
}

// May be called before or after sessions exist: current shells are updated here, and later ones
// take stats_ when they are made.
void SourceControl::statsIs(std::function<std::string(bool)> stats) {
  stats_ = std::move(stats);
  if (inputShell_) inputShell_->statsIs(stats_);
  for (auto& c : clients_) c->shell->statsIs(stats_);
}

// The descriptor stays the caller's: when the session ends it is forgotten, not closed.
void SourceControl::inputIs(int fd, std::string const& name, bool prompt) {
  inputFd_ = fd;
  prompt_ = prompt;
  inputShell_ = std::make_unique<InspectShell>(out_, err_);
  inputShell_->modeIs(InspectShell::Mode::served);
  inputShell_->sourceIs(name);
  if (stats_) inputShell_->statsIs(stats_);
  if (prompt_) out_ << "vantro> " << std::flush;
}

void SourceControl::controlIs(std::string const& path) {
  sockaddr_un const a = addressOf(path);
  // Replace only a socket left behind by a process that is gone (the
  // attribute log's listeners follow the same rule).
  using State = Kiv::NboAttrLog::SocketPathClaim::State;
  // Checked before bind, which fails on any path that still exists and could not tell these cases
  // apart for the user.
  Kiv::NboAttrLog::SocketPathClaim const claim = Kiv::NboAttrLog::claimSocketPath(Kiv::String8(path));
  if (claim.state == State::notSocket) {
    Kiv::throwInternalException(
        Kiv::String8("control socket " + path + ": the path exists and is not a socket"));
  }
  if (claim.state == State::served) {
    Kiv::throwInternalException(Kiv::String8("control socket " + path + ": another process serves it"));
  }
  if (claim.state == State::unknown) {
    Kiv::throwInternalException(Kiv::String8(
        "control socket " + path + ": cannot tell whether it is in use: " + std::strerror(claim.error)));
  }
  int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) fail("control socket " + path);
  // Owner-only from the moment it exists: no window in which another user
  // could connect.
  mode_t const old = ::umask(0077);
  // The umask belongs to the whole process, so it is put back right after bind, before any failure
  // is handled.
  int const bound = ::bind(fd, reinterpret_cast<sockaddr const*>(&a), sizeof a);
  ::umask(old);
  // The chain stops at the first failure, so errno still describes that step.
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0 ||
      !bound_.bound(Kiv::String8(path))) {
    // close may overwrite errno, which fail() turns into the message.
    int const e = errno;
    ::close(fd);
    errno = e;
    fail("control socket " + path);
  }
  listenFd_ = fd;
  controlPath_ = path;
}

void SourceControl::poll(int timeoutMs) {
  std::vector<pollfd> fds;
  if (inputFd_ >= 0) fds.push_back({inputFd_, POLLIN, 0});
  if (listenFd_ >= 0) fds.push_back({listenFd_, POLLIN, 0});
  for (auto const& c : clients_) fds.push_back({c->fd, POLLIN, 0});
  if (fds.empty()) {
    // Still waits with nothing to watch, so a caller that loops on poll() does not spin.
    if (timeoutMs > 0) ::poll(nullptr, 0, timeoutMs);
    return;
  }
  int const ready = ::poll(fds.data(), fds.size(), timeoutMs);
  if (ready <= 0) return;
  std::size_t i = 0;
  // The index advances only for descriptors that were added above, in the same order. With no
  // input, a listener and two clients, fds has three entries, i ends at 1 and two clients were
  // polled.
  if (inputFd_ >= 0 && fds[i++].revents) readInput();
  if (listenFd_ >= 0 && fds[i++].revents) accept();
  // Clients polled this turn are the first fds.size() - i of clients_
  // (accept appends).
  std::size_t const polled = fds.size() - i;
  // Clients are noted by pointer and erased afterwards, because erasing inside the loop would
  // shift clients_ out of step with fds.
  std::vector<Client*> gone;
  for (std::size_t k = 0; k < polled && k < clients_.size(); ++k) {
    // Hang-ups and errors set revents as well; the read then fails or returns 0, and the client is
    // dropped.
    if (fds[i + k].revents && !readClient(*clients_[k])) gone.push_back(clients_[k].get());
  }
  for (Client* g : gone) {
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
      if (it->get() == g) {
        clients_.erase(it);
        break;
      }
    }
  }
}

void SourceControl::readInput() {
  char buf[4096];
  ssize_t const n = ::read(inputFd_, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    // The end of the input ends the session; a last line without its
    // newline still counts.
    if (!inputPending_.empty()) {
      // Counted and numbered like a complete line, so totals do not depend on a final newline.
      ++commands_;
      inputShell_->execute(inputPending_, ++inputLine_);
      if (inputShell_->lastFailed()) ++refused_, ++inputRefused_;
    }
    inputFd_ = -1;
    return;
  }
  inputPending_.append(buf, static_cast<std::size_t>(n));
  // One read can hold several commands or part of one. Complete lines run in order and the
  // remainder waits for the next read.
  for (std::size_t nl; inputFd_ >= 0 && (nl = inputPending_.find('\n')) != std::string::npos;) {
    std::string const line = inputPending_.substr(0, nl);
    inputPending_.erase(0, nl + 1);
    ++commands_;
    bool const more = inputShell_->execute(line, ++inputLine_);
    // A refusal here counts in both totals, whereas one from a control client counts in refused_
    // alone.
    if (inputShell_->lastFailed()) ++refused_, ++inputRefused_;
    if (!more) {
      // Commands already read after the one that ended the session are not run.
      inputFd_ = -1;
      return;
    }
    if (prompt_) out_ << "vantro> " << std::flush;
  }
}

// Takes one connection per turn; others stay queued and make the next poll() return at once.
void SourceControl::accept() {
  int const fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel supplies these credentials, so the peer cannot choose them. The socket's mode does
  // not stop root, but this comparison does unless the source itself runs as root.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
    err_ << "source: control connection refused: its user (uid " << cred.uid << ") is not the source's (uid "
         << ::geteuid() << ")\n"
         << std::flush;
    ::close(fd);
    return;
  }
  // Checked after the user, so only a peer with the source's own uid is told about the limit.
  if (clients_.size() >= kMaxClients) {
    sendAll(fd, "error: too many control connections; expected: at most " + std::to_string(kMaxClients) +
                    " at once\n");
    ::close(fd);
    return;
  }
  auto c = std::make_unique<Client>();
  c->fd = fd;
  c->shell = std::make_unique<InspectShell>(c->out, c->err);
  c->shell->modeIs(InspectShell::Mode::served);
  if (stats_) c->shell->statsIs(stats_);
  clients_.push_back(std::move(c));
}

// Runs one command and builds its reply: the captured output, then exactly one status line, either
// "ok" or the error. That last line is how a client knows the command is finished. The streams are
// reused, so they are emptied first or earlier output would be repeated.
std::string SourceControl::answer(Client& c, std::string const& line) {
  c.out.str(std::string());
  c.err.str(std::string());
  ++commands_;
  bool const more = c.shell->execute(line);
  std::string reply = c.out.str();
  // Without this newline the status would be glued to the last line of output.
  if (!reply.empty() && reply.back() != '\n') reply += '\n';
  if (c.shell->lastFailed()) {
    ++refused_;
    // The report's first two lines, as one status line.
    std::istringstream report(c.shell->lastError());
    std::string first, second;
    std::getline(report, first);
    std::getline(report, second);
    // Text before "expected: " is cut away. A report of "bad slot" followed by "  expected: a
    // number" becomes "bad slot; expected: a number"; a second line without that word is left out.
    std::size_t const at = second.find("expected: ");
    reply += first + (at == std::string::npos ? std::string() : "; " + second.substr(at)) + "\n";
  } else {
    reply += "ok\n";
  }
  if (!more) c.closing = true;
  return reply;
}

// Returns false when poll() should drop the client: on end of stream, a read error or a quit.
// Unlike readInput, it does not run an unfinished last line.
bool SourceControl::readClient(Client& c) {
  char buf[4096];
  ssize_t const n = ::read(c.fd, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  std::size_t from = 0;
  std::string reply;
  std::string_view const got(buf, static_cast<std::size_t>(n));
  while (from < got.size()) {
    std::size_t const nl = got.find('\n', from);
    std::string_view const piece =
        got.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    from = nl == std::string_view::npos ? got.size() : nl + 1;
    if (!c.discarding) c.pending.append(piece);
    // The limit excludes the newline, and a line of exactly kMaxLine bytes is accepted. Checking
    // after each piece keeps pending within kMaxLine plus one buffer, even if no newline ever
    // comes.
    if (c.pending.size() > kMaxLine) {
      c.pending.clear();
      c.discarding = true;
    }
    if (nl == std::string_view::npos) break;
    // The error waits for the newline, so an overlong line gets one reply however many reads it
    // spans, and the next line starts afresh.
    if (c.discarding) {
      c.discarding = false;
      reply +=
          "error: line too long; expected: a command of at most " + std::to_string(kMaxLine) + " bytes\n";
      ++refused_;
      continue;
    }
    std::string const line = std::move(c.pending);
    // A moved-from string has an unspecified value, so it is cleared before the next line is
    // gathered.
    c.pending.clear();
    reply += answer(c, line);
    if (c.closing) break;
  }
  // Replies to all commands of one read go out together, and before a quitting client is destroyed
  // and its socket closed.
  if (!reply.empty()) sendAll(c.fd, reply);
  return !c.closing;
}

namespace {

std::string number(double v) {
  char buf[32];
  if (v == static_cast<double>(static_cast<long long>(v))) {
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  } else {
    std::snprintf(buf, sizeof buf, "%.6f", v);
  }
  return buf;
}

// Each JSON member begins with a comma, so the caller must have written a member before it or
// strip the first comma. In text, values line up after a 28-character name column; a longer name
// still gets one space.
void rows(std::ostream& out, std::vector<Kiv::NboAttrLog::StatRow> const& r, bool json) {
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (json) {
      out << ", " << jsonQuoted(r[i].name) << ": " << number(r[i].value);
    } else {
      out << "  " << r[i].name
          << std::string(r[i].name && std::strlen(r[i].name) < 28 ? 28 - std::strlen(r[i].name) : 1, ' ')
          << number(r[i].value) << '\n';
    }
  }
}

}  // namespace

std::string statsReport(std::vector<Kiv::NboAttrLog::ConnectionStats> const& connections,
                        Kiv::NboAttrLog::ServiceCounters const* service, bool json) {
  std::ostringstream out;
  if (json) {
    out << "{\"connections\": [";
    for (std::size_t i = 0; i < connections.size(); ++i) {
      out << (i ? ", " : "") << "{\"peer\": " << jsonQuoted(connections[i].peer.str());
      rows(out, Kiv::NboAttrLog::statRows(connections[i]), true);
      out << "}";
    }
    out << "]";
    if (service) {
      out << ", \"service\": {";
      std::ostringstream inner;
      rows(inner, Kiv::NboAttrLog::statRows(*service), true);
      // No member precedes these, so the leading ", " is cut off. The empty check matters because
      // substr(2) on an empty string throws.
      out << inner.str().substr(inner.str().empty() ? 0 : 2) << "}";
    }
    out << "}\n";
    return out.str();
  }
  for (auto const& c : connections) {
    out << "connection " << Kiv::valueToStrep(c.peer).str() << '\n';
    rows(out, Kiv::NboAttrLog::statRows(c), false);
  }
  if (connections.empty()) out << "no connections\n";
  // Independent of the connections, so the service's totals still appear after "no connections".
  if (service) {
    out << "service\n";
    rows(out, Kiv::NboAttrLog::statRows(*service), false);
  }
  return out.str();
}

}  // namespace vantro::tools
