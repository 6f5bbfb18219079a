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
//   vantro_replicate decode [--format json] FILE
//       prints a captured stream (source or demo --capture FILE writes the
//       bytes sent to the first mirror) record by record (JSON Lines with
//       --format json).
//   source --shell reads inspection-shell commands from standard input
//   while it serves (quit, or the end of the input, stops it; a refused
//   command there makes the exit status 1); --control
//   PATH takes the same commands on an owner-only socket (SourceControl.h).
//   A mirror's shell only reads.  Every subcommand answers --help from its
//   table below (the transport and metrics options included).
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

#include "Cli.h"
#include "Dump.h"
#include "InspectShell.h"
#include "Metrics.h"
#include "Replication.h"
#include "SampleInventory.h"
#include "SourceControl.h"
#include "Transport.h"

namespace {

using namespace Inventory::Xcvr;
using vantro::tools::Mirror;
using vantro::tools::Source;
using Clock = std::chrono::steady_clock;

namespace cli = vantro::tools::cli;

// The options of the transports and of the metrics, shared by the tables.
cli::Option const kCert{"--cert", "FILE", "this side's certificate (PEM), for a tls:// address"};
cli::Option const kKey{"--key", "FILE", "its private key (PEM, readable by its owner only)"};
cli::Option const kCa{"--ca", "FILE", "the CA that the peer's certificate must chain to"};
cli::Option const kAllow{"--allow", "NAME", "a mirror's identity allowed to follow (repeatable)", true};
cli::Option const kAllowFile{"--allow-file", "FILE", "the mirrors' identities allowed, one per line"};
cli::Option const kServerName{"--server-name", "NAME",
                              "the identity the source must prove (default: the host connected to)"};
cli::Option const kMetrics{"--metrics", "ADDR:PORT",
                           "serve the counters at http://ADDR:PORT/metrics (no ADDR: the loopback)"};

cli::Command const kSource{
    "vantro_replicate",
    "source",
    "(--socket PATH | --listen WHERE) [--slots N | --inventory FILE] [options]",
    "Serves an inventory to every mirror that connects, until stopped (SIGINT, SIGTERM, or quit on\n"
    "its shell).  The inventory is the built-in sample of N slots (default 32) or what FILE makes.\n"
    "WHERE is a Unix-domain path or tls://ADDR:PORT (TCP with TLS, both sides proving a certificate;\n"
    "no ADDR: the loopback), which may be served beside --socket.",
    {{"--socket", "PATH", "the replication socket (a Unix-domain path, made owner-only)"},
     {"--listen", "WHERE", "where to serve: a path, or tls://ADDR:PORT with --cert --key --ca --allow"},
     kCert,
     kKey,
     kCa,
     kAllow,
     kAllowFile,
     kMetrics,
     {"--slots", "N", "serve the built-in sample of N slots (1 to 1024)"},
     {"--inventory", "FILE", "serve the inventory FILE makes (inspection-shell commands)"},
     {"--keep-going", "", "report every independent error of FILE, not only the first"},
     {"--shell", "", "read inspection-shell commands from standard input while serving"},
     {"--control", "PATH", "take the same commands on an owner-only control socket at PATH"},
     {"--capture", "FILE", "write the bytes sent to the first mirror to FILE (for decode)"},
     {"--changes", "RATE", "make RATE changes a second of every kind (0 to 1000000)"},
     {"--seed", "N", "the changes' random seed (default 1)"},
     {"--dump", "FILE", "write the canonical dump of what was served to FILE at the end"}}};
cli::Command const kMirror{
    "vantro_replicate",
    "mirror",
    "(--socket PATH | --connect WHERE) [options]",
    "Follows a source: prints the directory once the first sync is complete, then every change its\n"
    "observers hear.  With --shell it then reads inspection-shell commands that only read.\n"
    "WHERE is a Unix-domain path or tls://ADDR:PORT (TCP with TLS, with --cert --key --ca).",
    {{"--socket", "PATH", "the source's replication socket"},
     {"--connect", "WHERE", "the source's address: a path, or tls://ADDR:PORT"},
     kCert,
     kKey,
     kCa,
     kServerName,
     kMetrics,
     {"--name", "NAME", "this mirror's name in its lines and on the source (default mirror)"},
     {"--wait", "SECONDS", "wait that long for the source, at the start and after a lost connection"},
     {"--dump", "FILE", "write the canonical dump of what it holds to FILE at the end"},
     {"--quiet", "", "print no changes"},
     {"--shell", "", "read inspection-shell commands (reads only) from standard input"}}};
cli::Command const kDemo{
    "vantro_replicate",
    "demo",
    "[--slots N] [--capture FILE] [--listen tls://ADDR:PORT TLS options]",
    "The scripted run: one source and two mirror processes, live changes of every kind, a\n"
    "mirror stopped and started again, and each mirror's verdict.  With --listen tls://... the\n"
    "mirrors follow over TLS (their certificate must name an allowed identity).",
    {{"--slots", "N", "the sample's slots (1 to 1024, default 32)"},
     {"--capture", "FILE", "write the bytes sent to the first mirror to FILE"},
     {"--listen", "tls://ADDR:PORT", "serve the mirrors over TLS there (PORT 0: any free port)"},
     {"--cert", "FILE", "the source's certificate (PEM)"},
     {"--key", "FILE", "its private key (PEM, readable by its owner only)"},
     {"--ca", "FILE", "the CA that every certificate must chain to"},
     kAllow,
     kAllowFile,
     kServerName,
     {"--mirror-cert", "FILE", "the mirrors' certificate (PEM)"},
     {"--mirror-key", "FILE", "its private key"}}};
cli::Command const kDecode{
    "vantro_replicate",
    "decode",
    "[--format json] FILE",
    "Prints a captured stream record by record: the entity, the attribute, the key and\n"
    "the value in its text form.",
    {{"--format", "text|json", "text (default) or JSON Lines, one object per record"}},
    1,
    1,
    "FILE"};
std::vector<cli::Command const*> const kCommands = {&kSource, &kMirror, &kDemo, &kDecode};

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
  std::string control;
  unsigned slots = 32;
  unsigned changes = 0;
  unsigned seed = 1;
  double wait = 0;
  bool quiet = false;
  bool shell = false;
  bool keepGoing = false;
  bool json = false;
};

std::string seconds(cli::Parsed const& p, std::string const& option, double& out) {
  if (!p.has(option)) return std::string();
  std::string const v = p.get(option);
  char* end = nullptr;
  double const w = std::strtod(v.c_str(), &end);
  if (v.empty() || *end || !(w >= 0) || w > 86400) return option + " takes seconds from 0 to 86400, not " + v;
  out = w;
  return std::string();
}

// The checks of the transport options: `where` is the option naming the
// address (--listen or --connect).  A TLS address needs its files; files
// without a TLS address would be ignored, so they are refused.
void transportChecks(cli::Parsed const& p, std::string const& where, bool source,
                     std::vector<std::string>& checks) {
  std::string const address = p.get(where);
  if (!vantro::tools::isTls(address)) {
    for (std::string const f : {"--cert", "--key", "--ca", "--allow", "--allow-file", "--server-name"}) {
      if (p.has(f)) checks.push_back(f + " needs " + where + " tls://ADDR:PORT");
    }
    return;
  }
  try {
    (void)vantro::tools::tlsAddress(address);
  } catch (Kiv::Exception const& e) {
    checks.push_back(where + " " + address + ": " + e.what());
  }
  for (std::string const f : {"--cert", "--key", "--ca"}) {
    if (!p.has(f)) checks.push_back(where + " " + address + " needs " + f + " FILE");
  }
  if (source && !p.has("--allow") && !p.has("--allow-file"))
    checks.push_back(where + " " + address + " needs --allow NAME or --allow-file FILE");
}

// -1 when the command line of `c` is good (`o` filled), else the exit status.
int parse(cli::Command const& c, int argc, char** argv, Options& o) {
  cli::Parsed p;
  if (int const status = cli::parse(c, argc, argv, 2, p); status >= 0) return status;
  o.socket = p.get("--socket");
  o.listen = p.get("--listen");
  o.connect = p.get("--connect");
  o.metrics = p.get("--metrics");
  o.tls.cert = p.get("--cert");
  o.tls.key = p.get("--key");
  o.tls.ca = p.get("--ca");
  o.tls.allow = p.all("--allow");
  o.tls.allowFile = p.get("--allow-file");
  o.tls.serverName = p.get("--server-name");
  o.mirrorCert = p.get("--mirror-cert");
  o.mirrorKey = p.get("--mirror-key");
  o.inventory = p.get("--inventory");
  o.name = p.get("--name", o.name);
  o.dump = p.get("--dump");
  o.capture = p.get("--capture");
  o.control = p.get("--control");
  o.file = p.operands.empty() ? std::string() : p.operands[0];
  o.quiet = p.has("--quiet");
  o.shell = p.has("--shell");
  o.keepGoing = p.has("--keep-going");
  std::string const format = p.get("--format", "text");
  o.json = format == "json";
  std::vector<std::string> checks;
  bool const tlsListen = vantro::tools::isTls(o.listen);
  if (&c == &kSource) {
    if (!p.has("--socket") && !p.has("--listen")) checks.push_back("--socket or --listen is required");
    // Beside --socket, --listen adds a TLS address; two paths are one too many.
    if (p.has("--socket") && p.has("--listen") && !tlsListen)
      checks.push_back("--socket and --listen PATH cannot be used together");
    transportChecks(p, "--listen", true, checks);
  }
  if (&c == &kMirror) {
    if (!p.has("--socket") && !p.has("--connect")) checks.push_back("--socket or --connect is required");
    checks.push_back(cli::conflicts(p, "--socket", "--connect"));
    transportChecks(p, "--connect", false, checks);
  }
  if (&c == &kDemo) {
    // The demo's AF_UNIX socket is its own, in a private directory.
    if (p.has("--listen") && !tlsListen) checks.push_back("--listen takes tls://ADDR:PORT, not " + o.listen);
    transportChecks(p, "--listen", true, checks);
    for (std::string const f : {"--mirror-cert", "--mirror-key"}) {
      if (tlsListen && !p.has(f)) checks.push_back("--listen " + o.listen + " needs " + f + " FILE");
      if (!tlsListen && p.has(f)) checks.push_back(f + " needs --listen tls://ADDR:PORT");
    }
  }
  checks.push_back(cli::conflicts(p, "--inventory", "--slots"));
  if (p.has("--keep-going") && !p.has("--inventory")) checks.push_back("--keep-going needs --inventory FILE");
  checks.push_back(cli::number(p, "--slots", 1, 1024, o.slots));
  checks.push_back(cli::number(p, "--changes", 0, 1000000, o.changes));
  checks.push_back(cli::number(p, "--seed", 0, 1000000, o.seed));
  checks.push_back(seconds(p, "--wait", o.wait));
  if (format != "text" && format != "json") checks.push_back("--format takes text or json, not " + format);
  if (!o.control.empty() && (o.control == o.socket || o.control == o.listen))
    checks.push_back("--control needs a path of its own, not the replication socket's");
  return cli::check(c, checks);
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
  vantro::tools::LoadedInventory loaded;
  if (!vantro::tools::loadInventoryFile(o.inventory, o.keepGoing, std::cerr, loaded)) return false;
  inv.dir = loaded.dir;
  inv.ports = loaded.ports;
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
  m->publish({what.serviceCounters(), what.connectionStats()});
}

int runSource(Options const& o) {
  // An AF_UNIX path (--socket, or --listen PATH) and a TLS address
  // (--listen tls://...) may be served together.
  bool const tls = vantro::tools::isTls(o.listen);
  std::string const path = !o.socket.empty() ? o.socket : tls ? std::string() : o.listen;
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
  // Driven: commands typed on standard input or sent to the control
  // socket run against what is served, filed in the root for their paths.
  vantro::tools::SourceControl ctl(std::cout, std::cerr);
  bool const driven = o.shell || !o.control.empty();
  if (driven) {
    if (!inv.dir->parent()) Kiv::Dir::root()->entryIs(inv.dir);
    for (auto const& p : inv.ports) {
      if (!p->parent()) Kiv::Dir::root()->entryIs(p);
    }
    ctl.statsIs([&src](bool json) {
      Kiv::NboAttrLog::ServiceCounters const service = src.serviceCounters();
      return vantro::tools::statsReport(src.connectionStats(), &service, json);
    });
    if (!o.control.empty()) {
      ctl.controlIs(o.control);
      std::printf("source: control socket on %s\n", o.control.c_str());
    }
    if (o.shell) {
      bool const tty = isatty(STDIN_FILENO) != 0;
      ctl.inputIs(STDIN_FILENO, tty ? "" : "<stdin>", tty);
    }
    std::fflush(stdout);
  }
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
    if (driven) {
      ctl.poll(0);
      if (o.shell && !ctl.inputOpen()) break;  // quit, or the end of the input
    }
    src.pump(gen ? 2 : driven ? 20 : 100);
    publish(metrics.get(), src, published);
    if (!src.captureError().empty()) {
      std::fprintf(stderr, "vantro_replicate: %s\n", src.captureError().c_str());
      status = 1;
      break;
    }
  }
  // A script on the shell must be able to tell that a command failed.
  if (o.shell && ctl.inputRefused()) {
    std::printf("source: %u command(s) of the shell refused\n", ctl.inputRefused());
    status = 1;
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
// source closes.  Its counters go on reaching `metrics` (may be null).
int mirrorShell(Mirror& m, std::string const& prefix, vantro::tools::Metrics* metrics) {
  Clock::time_point published{};
  Kiv::Dir::root()->entryIs(m.dir());
  vantro::tools::InspectShell sh(std::cout, std::cerr);
  bool const prompt = isatty(STDIN_FILENO) != 0;
  // A mirror's inventory changes only from its source.
  sh.modeIs(vantro::tools::InspectShell::Mode::readOnly);
  if (!prompt) sh.sourceIs("<stdin>");
  sh.statsIs([&m](bool json) {
    Kiv::NboAttrLog::ServiceCounters const service = m.serviceCounters();
    return vantro::tools::statsReport({m.stats()}, &service, json);
  });
  unsigned lineNo = 0;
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
        if (!sh.execute(line, ++lineNo)) return sh.failures() ? 1 : 0;
        if (prompt) std::cout << "vantro> " << std::flush;
      }
    }
    bool const open = m.pump(0);
    publish(metrics, m, published);
    if (!open) {
      std::printf("%sconnection ended: %s\n", prefix.c_str(), m.ended().c_str());
      break;
    }
  }
  return sh.failures() ? 1 : 0;
}

int runDecode(Options const& o) {
  std::ifstream in(o.file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vantro_replicate: cannot read %s\n", o.file.c_str());
    return 1;
  }
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return vantro::tools::decodeCapture(bytes, std::cout, o.json) ? 0 : 1;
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
        if (o.shell) return mirrorShell(m, prefix, metrics.get());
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
  cli::Command const* c = nullptr;
  for (cli::Command const* k : kCommands) {
    if (cmd == k->name) c = k;
  }
  if (!c) return cli::dispatchError("vantro_replicate", kCommands, cmd);
  Options o;
  if (int const status = parse(*c, argc, argv, o); status >= 0) return status;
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
  return 2;
}
