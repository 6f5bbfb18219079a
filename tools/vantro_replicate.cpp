// vantro_replicate: an inventory replicated between processes over AF_UNIX
// stream sockets, or over TCP with mutual TLS across machines.
//
// Where: --socket PATH (AF_UNIX), or --listen / --connect WHERE, WHERE being
// a socket path or tls://ADDR:PORT (the source binds the loopback when ADDR
// is empty).  TLS takes its files from options (tools/Transport.h): --cert,
// --key, --ca on both sides, --allow NAME / --allow-file FILE on the source
// (the mirrors' identities, subject alternative names of their
// certificates), --server-name NAME on a mirror.  --metrics ADDR:PORT
// serves the process's counters in the exposition format at /metrics (the
// loopback when ADDR is empty).
//
//   vantro_replicate source --socket PATH [--slots N | --inventory FILE] [--capture FILE]
//                           [--changes RATE] [--seed N] [--dump FILE]
//       serves an inventory to every mirror that connects, until stopped
//       (SIGINT, SIGTERM).  The inventory comes from FILE (inspection-shell
//       commands, see the README) or is the built-in sample of N slots
//       (default 32).  --changes makes RATE changes a second of every kind
//       (slots and transceivers replaced too).  At the end it writes what
//       it is owed to every mirror, prints its record tables per
//       connection and writes the canonical dump of what it served to FILE.
//   vantro_replicate mirror --socket PATH [--name NAME] [--wait SECONDS] [--dump FILE] [--quiet]
//       follows a source: prints the directory once the source says the
//       first sync is complete, then every change its observers hear.
//       With --wait it waits that long for the source, at the start and
//       after a lost connection (reconnecting with backoff, keeping what it
//       holds); without, a lost connection ends it.  At the end (or on
//       SIGTERM) it writes the canonical dump of what it holds to FILE; the
//       dump's first line says whether the state is complete.
//   vantro_replicate mirror --socket PATH --shell
//       the same, then reads inspection-shell commands from standard input
//       while it follows the source (the mirrored directory is filed in
//       the root: `ls`, `show /xcvrSlots/xcvrSlot[1]`, `iter ... port`).
//   vantro_replicate demo [--slots N] [--capture FILE]
//       the scripted run: one source and two mirror processes, the first
//       sync, live changes of every kind, a mirror stopped and started
//       again, a burst under buffer pressure, and each mirror's verdict.
//   vantro_replicate demo --listen tls://ADDR:PORT --cert F --key F --ca F --allow NAME
//                         --mirror-cert F --mirror-key F [--slots N]
//       the same run with both mirrors over TLS (their certificate must
//       name an allowed identity).
//   vantro_replicate decode FILE
//       prints a captured stream (source or demo --capture FILE writes the
//       bytes sent to the first mirror) record by record.
//
// Exit status: 0 on success (demo: every mirror in step), 1 on failure
// (mirror: the source vanished before a complete state arrived, or its
// stream broke; any: a file could not be written), 2 on bad usage.

#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/Entity.h>
#include <Kiv/Exception.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Dump.h"
#include "InspectShell.h"
#include "Metrics.h"
#include "Replication.h"
#include "SampleInventory.h"
#include "Transport.h"

namespace {

using namespace Inventory::Xcvr;
using vantro::tools::Mirror;
using vantro::tools::Source;
using Clock = std::chrono::steady_clock;

char const kUsage[] =
    "usage: vantro_replicate source --socket PATH [--slots N | --inventory FILE] [--capture FILE]\n"
    "                               [--changes RATE] [--seed N] [--dump FILE]\n"
    "       vantro_replicate mirror --socket PATH [--name NAME] [--wait SECONDS] [--dump FILE] [--quiet]\n"
    "                               [--shell]\n"
    "       vantro_replicate demo [--slots N] [--capture FILE]\n"
    "       vantro_replicate decode FILE\n"
    "       where: --socket PATH | --listen WHERE (source) | --connect WHERE (mirror), WHERE a path or\n"
    "              tls://ADDR:PORT with --cert FILE --key FILE --ca FILE, --allow NAME | --allow-file FILE\n"
    "              (source), --server-name NAME (mirror); demo over TLS: --listen tls://... with the\n"
    "              source's files and --mirror-cert FILE --mirror-key FILE; any: --metrics ADDR:PORT\n";

struct Options {
  std::string socket;
  std::string listen;   // source, demo: a path or tls://ADDR:PORT
  std::string connect;  // mirror: the same
  std::string metrics;
  vantro::tools::TlsFiles tls;
  std::string mirrorCert, mirrorKey;  // demo over TLS
  std::string inventory;
  std::string name = "mirror";
  std::string dump;
  std::string capture;
  std::string file;
  unsigned slots = 32;
  unsigned changes = 0;
  unsigned seed = 1;
  double wait = 0;
  bool quiet = false;
  bool shell = false;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 2; i < argc; ++i) {
    std::string const a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string v;
    std::string tlsError;
    if (vantro::tools::takeTlsOption(argc, argv, i, o.tls, tlsError)) {
      if (!tlsError.empty()) return std::cerr << "vantro_replicate: " << tlsError << '\n', false;
    } else if (a == "--socket") {
      if (!value(o.socket)) return false;
    } else if (a == "--listen") {
      if (!value(o.listen)) return false;
    } else if (a == "--connect") {
      if (!value(o.connect)) return false;
    } else if (a == "--metrics") {
      if (!value(o.metrics)) return false;
    } else if (a == "--mirror-cert") {
      if (!value(o.mirrorCert)) return false;
    } else if (a == "--mirror-key") {
      if (!value(o.mirrorKey)) return false;
    } else if (a == "--inventory") {
      if (!value(o.inventory)) return false;
    } else if (a == "--name") {
      if (!value(o.name)) return false;
    } else if (a == "--dump") {
      if (!value(o.dump)) return false;
    } else if (a == "--slots") {
      if (!value(v)) return false;
      char* end = nullptr;
      unsigned long const n = std::strtoul(v.c_str(), &end, 10);
      if (*end || n < 1 || n > 1024) {
        std::cerr << "vantro_replicate: --slots takes a number from 1 to 1024, not " << v << '\n';
        return false;
      }
      o.slots = static_cast<unsigned>(n);
    } else if (a == "--changes" || a == "--seed") {
      if (!value(v)) return false;
      char* end = nullptr;
      unsigned long const n = std::strtoul(v.c_str(), &end, 10);
      if (v.empty() || *end || n > 1000000) {
        std::cerr << "vantro_replicate: " << a << " takes a number from 0 to 1000000, not " << v << '\n';
        return false;
      }
      (a == "--changes" ? o.changes : o.seed) = static_cast<unsigned>(n);
    } else if (a == "--wait") {
      if (!value(v)) return false;
      char* end = nullptr;
      double const w = std::strtod(v.c_str(), &end);
      if (v.empty() || *end || !(w >= 0) || w > 86400) {
        std::cerr << "vantro_replicate: --wait takes seconds from 0 to 86400, not " << v << '\n';
        return false;
      }
      o.wait = w;
    } else if (a == "--capture") {
      if (!value(o.capture)) return false;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--shell") {
      o.shell = true;
    } else if (a.rfind("--", 0) != 0 && o.file.empty()) {
      o.file = a;
    } else {
      std::cerr << "vantro_replicate: unknown option " << a << '\n';
      return false;
    }
  }
  return true;
}

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The inventory a source serves, and what keeps it alive.
struct Inventory_ {
  Kiv::Ptr<SlotDir> dir;
  std::vector<Kiv::Ptr<Inventory::Port>> ports;
};

bool loadInventory(Options const& o, Inventory_& inv) {
  if (o.inventory.empty()) {
    inv.ports = vantro::tools::samplePorts(o.slots);
    inv.dir = slotDirFactory("xcvrSlots");
    vantro::tools::populateSample(*inv.dir, o.slots, inv.ports);
    return true;
  }
  // The description file is a script of the inspection shell: one parser
  // for people, tests and this program.
  std::ifstream in(o.inventory);
  if (!in) {
    std::cerr << "vantro_replicate: cannot read " << o.inventory << '\n';
    return false;
  }
  std::ostringstream quiet;
  vantro::tools::InspectShell shell(quiet, std::cerr);
  if (!shell.run(in, false)) {
    std::cerr << "vantro_replicate: " << o.inventory << ": " << shell.failures() << " command(s) refused\n";
    return false;
  }
  for (auto const& [name, e] : Kiv::Dir::root()->entryMap()) {
    if (auto* d = dynamic_cast<SlotDir*>(e.ptr()); d && !inv.dir) inv.dir = Kiv::Ptr<SlotDir>(d);
    if (auto* p = dynamic_cast<Inventory::Port*>(e.ptr())) inv.ports.emplace_back(p);
  }
  if (!inv.dir) {
    std::cerr << "vantro_replicate: " << o.inventory << " makes no SlotDir\n";
    return false;
  }
  return true;
}

volatile sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

void stopOnSignals() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

void line(std::string const& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// Writes `bytes` to `path`; false (with a message naming the file) when it
// could not be written whole.
bool writeChecked(std::string const& path, std::string const& bytes) {
  try {
    vantro::tools::writeFile(path, bytes);
    return true;
  } catch (Kiv::Exception const& e) {
    std::fprintf(stderr, "vantro_replicate: %s\n", e.what());
    return false;
  }
}

// The metrics server of `--metrics` (null without it), its address told.
std::unique_ptr<vantro::tools::Metrics> startMetrics(Options const& o, std::string const& who) {
  if (o.metrics.empty()) return nullptr;
  try {
    auto m = std::make_unique<vantro::tools::Metrics>(o.metrics);
    std::printf("%s: metrics on http://%s/metrics\n", who.c_str(), m->address().c_str());
    return m;
  } catch (std::exception const& e) {
    Kiv::throwInternalException(Kiv::String8(e.what()));
  }
}

// Publishes `what`'s counters at most every 200 ms (always when `now`).
template <class Served>
void publish(vantro::tools::Metrics* m, Served const& what, Clock::time_point& last, bool now = false) {
  if (!m || (!now && Clock::now() - last < std::chrono::milliseconds(200))) return;
  last = Clock::now();
  m->publish({what.serviceStats(), what.connectionStats()});
}

int runSource(Options const& o) {
  // An AF_UNIX path (--socket, or --listen PATH) and a TLS address
  // (--listen tls://...) may be served together.
  bool const tls = vantro::tools::isTls(o.listen);
  std::string const path = !o.socket.empty() ? o.socket : tls ? std::string() : o.listen;
  if (path.empty() && !tls) return std::fprintf(stderr, "%s", kUsage), 2;
  Inventory_ inv;
  if (!loadInventory(o, inv)) return 1;
  Source src(inv.dir, inv.ports, path, line);
  std::string where = path;
  if (tls) {
    auto const address = vantro::tools::tlsAddress(o.listen);
    std::uint16_t const port = src.listenTls(vantro::tools::sourceContext(o.tls), address);
    Kiv::NboAttrLog::TcpAddress bound = address;
    bound.port = port;
    where += (where.empty() ? "" : " and ") + ("tls://" + bound.str());
  }
  auto metrics = startMetrics(o, "source");
  Clock::time_point published{};
  if (!o.capture.empty()) src.captureIs(o.capture);
  stopOnSignals();
  std::printf("source: serving '%s' (%u slots) on %s\n", inv.dir->name().c_str(),
              inv.dir->xcvrSlotMap().members(), where.c_str());
  if (o.changes) std::printf("source: making %u changes a second\n", o.changes);
  std::fflush(stdout);
  std::unique_ptr<vantro::tools::ChangeGenerator> gen;
  if (o.changes) gen = std::make_unique<vantro::tools::ChangeGenerator>(*inv.dir, inv.ports, o.seed);
  Clock::time_point const start = Clock::now();
  int status = 0;
  while (!gStop) {
    if (gen) {
      // As many changes as the rate owes by now, at most a tenth of a
      // second's worth at once (a source that fell behind catches up
      // gradually rather than in one burst).
      auto const due = static_cast<std::uint64_t>(msSince(start) * o.changes / 1000.0);
      if (due > gen->applied())
        gen->apply(static_cast<unsigned>(std::min<std::uint64_t>(due - gen->applied(), o.changes / 10 + 1)));
    }
    src.pump(gen ? 2 : 100);
    publish(metrics.get(), src, published);
    if (!src.captureError().empty()) {
      std::fprintf(stderr, "vantro_replicate: %s\n", src.captureError().c_str());
      status = 1;
      break;
    }
  }
  // What is owed goes out before the connections close, so that every
  // mirror ends with what the source ends with.
  bool const drained = src.drain(10000);
  publish(metrics.get(), src, published, true);
  if (gen) std::printf("source: %llu changes made\n", static_cast<unsigned long long>(gen->applied()));
  std::printf(
      "source: stopping; %s, %zu mirror(s) connected, %llu peer write(s) refused, %llu connection(s) "
      "dropped\n",
      drained ? "everything owed was written" : "NOT everything owed was written", src.mirrors(),
      static_cast<unsigned long long>(src.refusedWrites()), static_cast<unsigned long long>(src.dropped()));
  for (std::string const& t : src.tableReport()) std::printf("source: tables %s\n", t.c_str());
  std::fflush(stdout);
  src.captureEnd();
  if (!src.captureError().empty() && status == 0) {
    std::fprintf(stderr, "vantro_replicate: %s\n", src.captureError().c_str());
    status = 1;
  }
  if (!o.dump.empty() && !writeChecked(o.dump, vantro::tools::canonicalDump(*inv.dir))) status = 1;
  return status;
}

// Follows the source while reading shell commands from standard input.
// The mirrored directory and the ports are filed in the root so that the
// shell's paths reach them.  Ends at the end of the input or when the
// source closes.
int mirrorShell(Mirror& m, std::string const& prefix) {
  Kiv::Dir::root()->entryIs(m.dir());
  vantro::tools::InspectShell sh(std::cout, std::cerr);
  bool const prompt = isatty(STDIN_FILENO) != 0;
  std::string pending;
  if (prompt) std::cout << "vantro> " << std::flush;
  while (true) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int const ready = ::poll(&p, 1, 20);
    if (ready > 0) {
      char buf[4096];
      ssize_t const r = read(STDIN_FILENO, buf, sizeof buf);
      if (r <= 0) break;
      pending.append(buf, static_cast<std::size_t>(r));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        std::string const line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!sh.execute(line)) return sh.failures() ? 1 : 0;
        if (prompt) std::cout << "vantro> " << std::flush;
      }
    }
    if (!m.pump(0)) {
      std::printf("%sconnection ended: %s\n", prefix.c_str(), m.ended().c_str());
      break;
    }
  }
  return sh.failures() ? 1 : 0;
}

int runDecode(Options const& o) {
  if (o.file.empty()) return std::fprintf(stderr, "%s", kUsage), 2;
  std::ifstream in(o.file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vantro_replicate: cannot read %s\n", o.file.c_str());
    return 1;
  }
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return vantro::tools::decodeCapture(bytes, std::cout) ? 0 : 1;
}

// The first line of a mirror's dump: whether the state below is complete.
std::string dumpHeader(Mirror const& m, std::string const& state) {
  return Kiv::format("# %s; records %llu, bytes %llu, refused %llu, connections %u\n", state.c_str(),
                     static_cast<unsigned long long>(m.recordsReceived()),
                     static_cast<unsigned long long>(m.bytesReceived()),
                     static_cast<unsigned long long>(m.refusedRecords()), m.connections())
      .str();
}

int runMirror(Options const& o) {
  std::string const where = o.socket.empty() ? o.connect : o.socket;
  if (where.empty()) return std::fprintf(stderr, "%s", kUsage), 2;
  std::string const prefix = o.name + "| ";
  auto say = [&](std::string const& text) { line(prefix + text); };
  Clock::time_point start = Clock::now();
  std::function<void(std::string const&)> onChange;
  if (!o.quiet) onChange = [&](std::string const& change) { say(change); };
  Mirror m(where, o.name, onChange);
  if (vantro::tools::isTls(where))
    m.tlsIs(vantro::tools::mirrorContext(o.tls), vantro::tools::tlsAddress(where));
  auto metrics = startMetrics(o, o.name);
  Clock::time_point published{};
  std::uint64_t refusalsShown = 0;
  m.onRefusalIs([&](std::string const& why) {
    if (++refusalsShown <= 10) std::fprintf(stderr, "%srecord refused: %s\n", prefix.c_str(), why.c_str());
  });
  stopOnSignals();
  // Tries to connect until `seconds` have passed, with backoff (50 ms,
  // doubling up to 1 s).
  std::string why;
  auto connectWithin = [&](double seconds) {
    Clock::time_point const deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    int backoff = 50;
    bool told = false;
    while (!gStop) {
      if (m.connect(2000, &why)) return true;
      if (Clock::now() >= deadline) return false;
      if (!told) say("waiting for the source at " + where + " (" + why + ")");
      told = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(backoff));
      backoff = std::min(backoff * 2, 1000);
    }
    return false;
  };
  if (!connectWithin(o.wait)) {
    std::fprintf(stderr, "%scannot reach the source at %s: %s\n", prefix.c_str(), where.c_str(),
                 gStop ? "stopped" : why.c_str());
    return 1;
  }
  say(Kiv::format("connected to %s (pid %d)", where.c_str(), static_cast<int>(getpid())).str());
  bool everInSync = false, toldSync = false;
  Clock::time_point lastProgress = Clock::now();
  while (true) {
    while (!gStop && m.pump(20)) {
      publish(metrics.get(), m, published);
      if (m.inSync() && !toldSync) {
        toldSync = true;
        say(Kiv::format("%s after %.0f ms: %llu records, %llu bytes",
                        everInSync ? "in sync again" : "in sync", msSince(start),
                        static_cast<unsigned long long>(m.recordsReceived()),
                        static_cast<unsigned long long>(m.bytesReceived()))
                .str());
        if (!everInSync && !o.quiet && m.dir()) {
          std::istringstream table(vantro::tools::slotTable(*m.dir()));
          for (std::string row; std::getline(table, row);) say(row);
        }
        everInSync = true;
        m.reportingIs(true);
        if (o.shell) return mirrorShell(m, prefix);
      }
      if (!m.inSync() && msSince(lastProgress) > 1000) {
        lastProgress = Clock::now();
        say(Kiv::format("syncing: %llu records, %u slots so far",
                        static_cast<unsigned long long>(m.recordsReceived()),
                        m.dir() ? m.dir()->xcvrSlotMap().members() : 0u)
                .str());
      }
    }
    if (gStop || m.broken()) break;
    say("connection lost: " + m.ended());
    if (o.wait <= 0 || !connectWithin(o.wait)) break;
    say(Kiv::format("reconnected (connection %u); resynchronising", m.connections()).str());
    start = Clock::now();
    toldSync = false;
  }
  say(Kiv::format("done: %llu records, %llu bytes over %u connection(s)",
                  static_cast<unsigned long long>(m.recordsReceived()),
                  static_cast<unsigned long long>(m.bytesReceived()), m.connections())
          .str());
  int status = 0;
  std::string state = "complete";
  if (m.broken()) {
    std::fprintf(stderr, "%sthe stream from the source broke (%s); this mirror is NOT in step\n",
                 prefix.c_str(), m.ended().c_str());
    state = "NOT IN STEP: " + m.ended();
    status = 1;
  } else if (!everInSync) {
    std::fprintf(stderr, "%sthe source vanished before the first sync completed; the state is incomplete\n",
                 prefix.c_str());
    state = "INCOMPLETE: the source vanished before the first sync completed";
    status = 1;
  } else if (!m.inSync()) {
    std::fprintf(stderr, "%sthe connection was lost before the resynchronisation completed\n",
                 prefix.c_str());
    state = "INCOMPLETE: the connection was lost before the resynchronisation completed";
    status = 1;
  }
  if (m.refusedRecords()) {
    std::fprintf(stderr, "%s%llu record(s) from the source refused\n", prefix.c_str(),
                 static_cast<unsigned long long>(m.refusedRecords()));
  }
  if (!o.dump.empty()) {
    std::string body = dumpHeader(m, state);
    if (m.dir()) body += vantro::tools::canonicalDump(*m.dir());
    if (!writeChecked(o.dump, body)) status = 1;
  }
  return status;
}

// --- the scripted demo ----------------------------------------------------------

// Starts a mirror process; `where` are its options naming the source.
pid_t spawnMirror(std::string const& self, std::vector<std::string> const& where, std::string const& name,
                  std::string const& dump, bool quiet) {
  std::fflush(stdout);
  pid_t const pid = fork();
  if (pid != 0) return pid;
  std::vector<std::string> args = {self, "mirror", "--name", name, "--dump", dump};
  args.insert(args.end(), where.begin(), where.end());
  if (quiet) args.push_back("--quiet");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(self.c_str(), argv.data());
  _exit(127);
}

std::string selfPath() {
  char buf[4096];
  ssize_t const n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("vantro_replicate");
}

std::string readFile(std::string const& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A directory of the run's own, readable by its owner only, for the socket
// and the dumps: nobody can take the socket's name first or connect to it
// as another user.
std::string privateRunDirectory() {
  char const* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantro-demo-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    Kiv::throwInternalException(
        Kiv::format("cannot make a directory for the run (%s): %s", pattern.c_str(), std::strerror(errno)));
  }
  return pattern;
}

int runDemo(Options const& o) {
  std::string const self = selfPath();
  std::string const base = privateRunDirectory();
  bool const tls = vantro::tools::isTls(o.listen);
  if (tls && (o.mirrorCert.empty() || o.mirrorKey.empty())) {
    std::fprintf(stderr, "demo: over TLS the mirrors need --mirror-cert FILE and --mirror-key FILE\n");
    return 2;
  }
  std::string const socket = tls ? std::string() : base + "/source.sock";
  std::map<std::string, std::string> dumps = {{"mirror1", base + "/mirror1.dump"},
                                              {"mirror2", base + "/mirror2.dump"}};

  Inventory_ inv;
  if (!loadInventory(o, inv)) return 1;
  SlotDir& dir = *inv.dir;
  auto src = std::make_unique<Source>(inv.dir, inv.ports, socket, [](std::string const& l) {
    // Connections of the demo's own mirrors are part of the script; only
    // failures are worth a line.
    if (l.find(" dropped: ") != std::string::npos || l.find("refused") != std::string::npos) line(l);
  });
  if (!o.capture.empty()) src->captureIs(o.capture);
  std::string where = socket;
  std::vector<std::string> connect = {"--socket", socket};
  if (tls) {
    Kiv::NboAttrLog::TcpAddress bound = vantro::tools::tlsAddress(o.listen);
    bound.port = src->listenTls(vantro::tools::sourceContext(o.tls), bound);
    where = "tls://" + bound.str();
    connect = {"--connect", where, "--cert", o.mirrorCert, "--key", o.mirrorKey, "--ca", o.tls.ca};
    if (!o.tls.serverName.empty()) connect.insert(connect.end(), {"--server-name", o.tls.serverName});
  }
  std::printf("source: built '%s' with %u slots; serving on %s\n", dir.name().c_str(),
              dir.xcvrSlotMap().members(), where.c_str());

  Clock::time_point const start = Clock::now();
  std::map<std::string, pid_t> pids;
  // Only the mirrors the demo started count (and hold up a drain).  Over
  // TLS every mirror has proved an allowed identity, and a TCP peer has no
  // process id to tell.
  Source::Filter own;
  if (!tls) {
    own = [&](pid_t p) {
      return std::any_of(pids.begin(), pids.end(), [p](auto const& e) { return e.second == p; });
    };
  }
  pids["mirror1"] = spawnMirror(self, connect, "mirror1", dumps["mirror1"], false);
  pids["mirror2"] = spawnMirror(self, connect, "mirror2", dumps["mirror2"], true);
  if (!src->awaitMirrors(2, 10000, own)) {
    std::fprintf(stderr, "demo: the mirrors did not connect\n");
    return 1;
  }
  src->drain(60000, own);
  std::printf("source: first sync written to 2 mirrors in %.0f ms\n", msSince(start));
  std::fflush(stdout);
  // Let the mirrors notice that the first sync is over.
  auto settle = [&](int ms) {
    Clock::time_point const until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) src->pump(10);
  };
  settle(600);

  struct Step {
    char const* what;
    std::function<void()> run;
  };
  auto slot = [&](unsigned id) { return dir.xcvrSlot(Inventory::SlotId(id)); };
  unsigned const n = dir.xcvrSlotMap().members();
  unsigned const a = 1, b = std::min(2u, n), c = std::min(3u, n), d = std::min(4u, n);
  std::vector<Step> steps = {
      {"scalar writes on slot 1 and the directory",
       [&] {
         slot(a)->derivedNameIs("Ethernet1/1");
         slot(a)->mboDeviceIs(finisarFBOxD1xSL1Lxx);
         slot(a)->mdioPortAddressIs(Hardware::Mdio::PortAddr(30));
         slot(a)->xcvrSlotCapabilitiesIs(XcvrSlotCapabilities(true, true, false));
         dir.xumIs(7);
       }},
      {"collection insert, overwrite and removal on slot 2",
       [&] {
         slot(b)->laneToChannelMappingIs(LaneId(11), ChannelDesc(3, 4));
         slot(b)->laneToChannelMappingIs(LaneId(0), ChannelDesc(7, 7));
         slot(b)->laneToChannelMappingDel(LaneId(1));
         slot(b)->smbusDeviceIdIs(9, Hardware::SmbusDeviceId(0x60));
         slot(b)->scaledXcvrRxTraceLengthIs(2, 9.5f);
         slot(b)->portDel(1);
       }},
      {"the transceiver of slot 3 replaced",
       [&] {
         slot(c)->xcvrDel();
         Kiv::Ptr<Xcvr> x = slot(c)->xcvrIs(Inventory::SlotId(c));
         x->modelNameIs("XM-800-osfp-v2");
         x->serialNumIs("SN-REPLACED");
         x->deviationIs("lowPowerMode", true);
       }},
      {"(mirror2 stopped)",
       [&] {
         kill(pids["mirror2"], SIGTERM);
         waitpid(pids["mirror2"], nullptr, 0);
       }},
      {"slot 4 removed and created again with another slot type",
       [&] {
         Kiv::String8 const type = slot(d)->slotType() == Kiv::String8("qsfp28") ? "sfp" : "qsfp28";
         dir.xcvrSlotDel(Inventory::SlotId(d));
         Kiv::Ptr<Slot> s = dir.xcvrSlotIs(Inventory::SlotId(d), type);
         vantro::tools::populateSampleSlot(*s, inv.ports.empty() ? nullptr : inv.ports[0]);
       }},
      {"a 120 KB EEPROM image on the transceiver of slot 1, sent in pieces",
       [&] {
         std::string image(120 * 1024, '\0');
         for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 31 + 7);
         if (Kiv::Ptr<Xcvr> x = slot(a)->xcvr()) x->idEepromContentsIs(Kiv::String8(image));
       }},
      {"(mirror2 started again: it resynchronises)",
       [&] {
         pids["mirror2"] = spawnMirror(self, connect, "mirror2", dumps["mirror2"], true);
         src->awaitMirrors(2, 10000, own);
       }},
      {"a burst of 2000 changes under buffer pressure (4 KB logs)",
       [&] {
         src->capacityIs(4096);
         for (unsigned i = 0; i < 2000; ++i) {
           Kiv::Ptr<Slot> s = slot(1 + i % n);
           s->scaledXcvrTxTraceLengthIs(static_cast<unsigned char>(i % 4), static_cast<float>(i));
           s->derivedNameIs(Kiv::format("Ethernet%u/%u", 1 + i % n, i));
         }
         src->drain(60000, own);
         src->capacityIs(0);
       }},
  };
  for (Step const& s : steps) {
    std::printf("source: %s\n", s.what);
    std::fflush(stdout);
    s.run();
    src->drain(60000, own);
    settle(150);
  }
  settle(600);
  std::string const expected = vantro::tools::canonicalDump(dir);
  double const elapsed = msSince(start);
  std::printf("source: done after %.0f ms; closing the connections\n", elapsed);
  std::fflush(stdout);
  src->captureEnd();
  std::string const captureError = src->captureError();
  src.reset();
  if (!captureError.empty()) std::fprintf(stderr, "vantro_replicate: %s\n", captureError.c_str());

  bool allInStep = true;
  for (auto const& [name, pid] : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    std::string const got = readFile(dumps[name]);
    std::size_t const eol = got.find('\n');
    std::string const stats = eol == std::string::npos ? got : got.substr(0, eol);
    std::string const body = eol == std::string::npos ? std::string() : got.substr(eol + 1);
    bool const inStep = WIFEXITED(status) && WEXITSTATUS(status) == 0 && body == expected;
    allInStep = allInStep && inStep;
    std::printf("verdict %s: %s (%s)\n", name.c_str(), inStep ? "in step with the source" : "NOT in step",
                stats.c_str() + (stats.rfind("# ", 0) == 0 ? 2 : 0));
    if (!inStep) {
      std::string const diff = base + "/" + name + ".expected";
      if (writeChecked(diff, expected))
        std::printf("  compare %s with %s\n", dumps[name].c_str(), diff.c_str());
    } else {
      std::remove(dumps[name].c_str());
    }
  }
  if (allInStep) ::rmdir(base.c_str());
  return allInStep && captureError.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string const cmd = argc > 1 ? argv[1] : "";
  if (cmd == "--help" || cmd == "-h" || cmd == "help") return std::printf("%s", kUsage), 0;
  Options o;
  if (!parse(argc, argv, o)) return std::fprintf(stderr, "%s", kUsage), 2;
  // The module registers its types when loaded; asking for one descriptor
  // makes sure the linker keeps it.
  SlotDir::_fwkType();
  // A reader that went away is the connection's failure, reported where it
  // is written, never a signal that ends the process.
  signal(SIGPIPE, SIG_IGN);
  try {
    if (cmd == "source") return runSource(o);
    if (cmd == "mirror") return runMirror(o);
    if (cmd == "demo") return runDemo(o);
    if (cmd == "decode") return runDecode(o);
  } catch (Kiv::Exception const& e) {
    std::fprintf(stderr, "vantro_replicate: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "%s", kUsage);
  return 2;
}
