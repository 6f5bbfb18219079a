// The attribute log over TCP with mutual TLS, through the same servicing
// loop as the AF_UNIX listener.  Certificates are made for the run with the
// openssl command (tools/make_certs.sh).  An allowed mirror ends in step with the
// source while peers that must not follow it are refused at the handshake,
// one by one, and the allowed mirror is served throughout; a client nobody
// here wrote (openssl s_client) completes the handshake with the right
// certificate and fails without one.
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/AttrLogService.h>
#include <Kiv/AttrLogStats.h>
#include <Kiv/AttrLogTls.h>
#include <Kiv/Exception.h>
#include <Kiv/StreamAdapter.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "tools/Dump.h"
#include "tools/SampleInventory.h"

namespace {

using namespace Inventory::Xcvr;
using namespace Kiv::NboAttrLog;
using Clock = std::chrono::steady_clock;
using vantro::tools::canonicalDump;

std::string gCerts;  // the directory make_certs.sh filled; empty: no openssl

std::string cert(std::string const& name) { return gCerts + "/" + name; }

// `who` picks the certificate and key pair, and `expected` is the name that the source's
// certificate has to prove. Both sides check the other against the same ca.pem.
std::shared_ptr<TlsContext const> client(std::string const& who, std::string const& expected = {}) {
  TlsOptions o;
  o.certFile = Kiv::String8(cert(who + ".pem"));
  o.keyFile = Kiv::String8(cert(who + ".key"));
  o.caFile = Kiv::String8(cert("ca.pem"));
  o.expectedPeer = Kiv::String8(expected);
  return std::make_shared<TlsContext>(TlsContext::Role::client, o);
}

// The allow list and the certificate files are read on each call, so gCerts must be set before a
// Source is built.
std::shared_ptr<TlsContext const> server() {
  TlsOptions o;
  o.certFile = Kiv::String8(cert("server.pem"));
  o.keyFile = Kiv::String8(cert("server.key"));
  o.caFile = Kiv::String8(cert("ca.pem"));
  o.allow = readAllowList(Kiv::String8(cert("allow.txt")));
  return std::make_shared<TlsContext>(TlsContext::Role::server, o);
}

// The output and the end status come back as one string. The number after "exit" is the raw wait
// status from pclose and not the exit code, so only a comparison with 0 is meaningful. If popen
// fails the string is empty and holds no "[exit 0]", which callers take as failure.
std::string run(std::string const& cmd) {
  std::string out;
  if (FILE* p = ::popen((cmd + " 2>&1").c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    out += "[exit " + std::to_string(::pclose(p)) + "]";
  }
  return out;
}

// Registered during static initialisation, so googletest runs SetUp before the first test and
// TearDown after the last. The framework owns the object and deletes it.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Returning early leaves gCerts empty, which is what REQUIRE_CERTS tests for. The same happens
    // when the script fails below.
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) return;
    // The process id keeps the directories of runs at the same time apart.
    std::string const dir = ::testing::TempDir() + "vantro_tls_" + std::to_string(::getpid());
    std::string const said = run(std::string("'") + VANTRO_MAKE_CERTS + "' '" + dir + "'");
    if (said.find("[exit 0]") == std::string::npos) {
      std::fprintf(stderr, "make_certs.sh failed: %s\n", said.c_str());
      return;
    }
    // Set last, once the script has succeeded, so a non-empty gCerts means that the whole set of
    // files was made.
    gCerts = dir;
  }
  void TearDown() override {
    // With gCerts empty there is no directory of this run to remove.
    if (!gCerts.empty()) run("rm -rf '" + gCerts + "'");
  }
};
::testing::Environment* const gEnv = ::testing::AddGlobalTestEnvironment(new Environment);

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a test
// body, before anything that loads a certificate.
#define REQUIRE_CERTS() \
  if (gCerts.empty()) GTEST_SKIP() << "the openssl command is not installed: no certificates to test with"

// A source serving the sample inventory on a TLS listener, as the source
// tool does: one read-only log per mirror, peer writes checked.
struct Source {
  // The order of the members matters: `service` is declared after the directory, the ports and the
  // events that its handler uses, so it is destroyed before them.
  Kiv::Ptr<SlotDir> dir = slotDirFactory("xcvrSlots");
  std::vector<Kiv::Ptr<Inventory::Port>> ports;
  std::vector<SocketService::Event> events;
  // The handler captures `this`, so a Source must stay where it was built and not be copied.
  SocketService service{[this](SocketService::Event const& e) { handle(e); }};
  // Not owned: the service takes the listener over in the constructor, and this pointer stays for
  // reading its port and its context.
  TlsListener* listener = nullptr;

  explicit Source(std::size_t cap = 16, unsigned slots = 8) : ports(vantro::tools::samplePorts(slots)) {
    vantro::tools::populateSample(*dir, slots, ports);
    ListenerOptions o;
    // A peer that connects but stays silent is dropped after one second. The s_client test waits
    // for this to happen.
    o.helloTimeoutMs = 1000;
    o.maxConnections = cap;
    // The default address is the loopback. The port is read back from the listener, so tests do
    // not depend on a fixed one.
    auto l = std::make_unique<TlsListener>(server(), TcpAddress{}, o);
    listener = l.get();
    service.listenerIs(std::move(l), Kiv::String8("mirror"));
  }
  ~Source() { dir->xcvrSlotDelAll(); }
  // Events of every type are stored for the tests to count, but the inventory is mounted for a
  // connected peer only. A refused peer therefore gets no mounts.
  void handle(SocketService::Event const& e) {
    events.push_back(e);
    if (e.type != SocketService::EventType::connected) return;
    e.endpoint->out()->readOnlyIs(true);
    Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags;
    flags.set(Kiv::StreamAdapter::kCheckPeerWritableBit);
    for (auto const& p : ports) e.endpoint->mount(p, flags);
    e.endpoint->mount(dir, flags);
  }
  std::size_t count(SocketService::EventType t) const {
    // Counts from the beginning of the run, so a test that wants the refusals of one step takes
    // the count before it and compares.
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [t](auto const& e) { return e.type == t; }));
  }
  TcpAddress address() const { return TcpAddress{"127.0.0.1", listener->port()}; }
};

// A mirror over TLS: its directory once the orphan record arrived.
struct Mirror {
  Kiv::Ptr<TlsEndpoint> ep;
  Kiv::Ptr<SlotDir> dir;
  explicit Mirror(Kiv::Ptr<TlsEndpoint> e) : ep(std::move(e)) {
    // The mirror starts without a directory; the one the source sends arrives as an orphan and is
    // kept here, while entities of other types are ignored. The handler captures `this`, so a
    // Mirror must not be copied or moved once it is built.
    ep->demuxer()->orphanHandlerIs([this](Kiv::Ptr<Kiv::Entity> const& o) {
      if (auto* d = dynamic_cast<SlotDir*>(o.ptr())) dir = Kiv::Ptr<SlotDir>(d);
    });
  }
  ~Mirror() {
    if (dir) dir->xcvrSlotDelAll();
  }
  void turn() {
    if (ep->closed()) return;
    // The exception is swallowed so that one refused mirror does not stop the loop that serves the
    // others. Tests look at closed() afterwards.
    try {
      ep->poll(0);
    } catch (Kiv::Exception const&) {
      // A refusal ends the connection; closeReason() says why.
    }
  }
};

// Turns the source and every mirror until `done` or 10 s.
bool serveUntil(Source& src, std::vector<Mirror*> const& mirrors, std::function<bool()> const& done) {
  // Source and mirrors run on this one thread, and a handshake needs both sides to move. Each
  // round therefore gives every party a turn before `done` is asked. The deadline turns a hang
  // into a failed expectation.
  auto const deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    src.service.poll(2);
    for (Mirror* m : mirrors) m->turn();
    if (done()) return true;
  }
  return false;
}

// Compares the canonical text of both directories, so the two need not share any objects. Before
// the mirror's directory has arrived the answer is false.
bool inStep(Source const& src, Mirror const& m) {
  return m.dir && canonicalDump(*m.dir) == canonicalDump(*src.dir);
}

TEST(Tls, TheAllowedMirrorStaysInStepWhileEveryOtherPeerIsRefusedAtTheHandshake) {
  REQUIRE_CERTS();
  Source src;
  Mirror good(TlsEndpoint::connectStart(client("allowed"), src.address(), Kiv::Name("good")));
  // An assertion and not an expectation: the lines below take the first connection and would have
  // nothing to look at without it.
  ASSERT_TRUE(serveUntil(src, {&good}, [&] { return inStep(src, good); })) << good.ep->closeReason().c_str();
  EXPECT_EQ(good.ep->peerIdentity(), "localhost") << "the source proves its name";
  ASSERT_EQ(src.service.connections().size(), 1u);
  auto const* served = dynamic_cast<TlsEndpoint const*>(src.service.connections().front().ptr());
  ASSERT_NE(served, nullptr);
  // The identity comes from the certificate: the files are called "allowed", but the name in them
  // is mirror-a.
  EXPECT_EQ(served->peerIdentity(), "mirror-a");
  EXPECT_NE(served->peerLabel().str().find(":"), std::string::npos) << "the peer's address";
  EXPECT_NE(served->peerLabel().str().find("identity mirror-a"), std::string::npos)
      << served->peerLabel().c_str();
  EXPECT_EQ(served->peerLabel().str().find("pid"), std::string::npos) << "a TCP peer has no credentials";

  struct Intruder {
    char const* what;
    std::function<Kiv::Ptr<TlsEndpoint>()> connect;  // null: a plain TCP client
    char const* reason;                              // in the source's refusal
  };
  // Each case has to fail for its own reason, so the refusal's text is checked and not just the
  // fact. The connections are made by functions so that each starts in its own round.
  Intruder const intruders[] = {
      {"an identity not on the allow list",
       [&] { return TlsEndpoint::connectStart(client("other"), src.address(), Kiv::Name("x")); },
       "not on the allow list"},
      {"another CA's certificate",
       [&] { return TlsEndpoint::connectStart(client("foreign"), src.address(), Kiv::Name("x")); },
       "unable to get local issuer certificate"},
      {"an expired certificate",
       [&] { return TlsEndpoint::connectStart(client("expired"), src.address(), Kiv::Name("x")); },
       "certificate has expired"},
      {"a plain TCP client", nullptr, "TLS handshake failed"},
  };
  // Picks the slot that a round changes: rounds 0 to 3 write slots 1 to 4, within the sample's 8,
  // so the allowed mirror is given a different slot to follow each time.
  unsigned round = 0;
  for (auto const& in : intruders) {
    SCOPED_TRACE(in.what);
    // Taken before the intruder connects, so the wait below sees this round's refusal and not one
    // from an earlier round.
    std::size_t const refusedBefore = src.count(SocketService::EventType::refused);
    int raw = -1;
    std::unique_ptr<Mirror> bad;
    if (in.connect) {
      bad = std::make_unique<Mirror>(in.connect());
    } else {
      // Speaks the attribute log's own hello, without TLS.
      raw = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(src.listener->port());
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      unsigned char const hello[16] = {0x4b, 0x69, 0x76, 0x4c, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8};
      ASSERT_EQ(::write(raw, hello, sizeof hello), 16);
    }
    // The source changes meanwhile: the allowed mirror must keep up.
    src.dir->xcvrSlot(Inventory::SlotId(1 + round++))->mboDeviceIs(finisarFBOxD1xSL1Lxx);
    // The plain client has no Mirror to turn. It has sent its bytes already, and the source alone
    // brings that case to its end.
    std::vector<Mirror*> both{&good};
    if (bad) both.push_back(bad.get());
    // Waits for three things together: the refusal is recorded, the allowed mirror has caught up
    // with this round's change, and the intruder has noticed that its connection ended.
    EXPECT_TRUE(serveUntil(src, both, [&] {
      return src.count(SocketService::EventType::refused) > refusedBefore && inStep(src, good) &&
             (!bad || bad->ep->closed());
    }));
    // The refusal must be the newest event, so nothing else may be reported between it and this
    // line.
    auto const& refusal = src.events.back();
    EXPECT_EQ(refusal.type, SocketService::EventType::refused);
    EXPECT_NE(std::string(refusal.reason.c_str()).find(in.reason), std::string::npos)
        << refusal.reason.c_str();
    if (bad) {
      EXPECT_TRUE(bad->ep->closed());
      EXPECT_FALSE(bad->dir) << "nothing of the inventory reached it";
    } else {
      char buf[64];
      ssize_t n = 0;
      // Reads until the source closes the connection. A TLS alert may come first, so some bytes
      // are acceptable as long as they are not the log's own hello.
      while ((n = ::read(raw, buf, sizeof buf)) > 0) {
        EXPECT_NE(std::string(buf, static_cast<std::size_t>(n)).find("KivL"), 0u)
            << "no plain hello comes back";
      }
      ::close(raw);
    }
    EXPECT_TRUE(good.ep->connected());
  }
  // Of the four intruders just one gets as far as the allow list. The foreign and expired
  // certificates fail verification before that, and the plain client shows no certificate at all.
  EXPECT_EQ(src.listener->context().identitiesRefused(), 1u);
  EXPECT_EQ(src.service.connections().size(), 1u);
  ServiceCounters const service = statsOf(src.service);
  // One refusal for each intruder, so a peer that was counted twice or not at all would show here.
  EXPECT_EQ(service.refused, std::size(intruders));
  EXPECT_EQ(service.open(), 1u);
  ConnectionStats const s = statsOf(*src.service.connections().front());
  // With both sides in step no record is still on its way, so the two ends must have counted the
  // same number.
  EXPECT_EQ(s.recordsSent, statsOf(*good.ep).recordsReceived);
  EXPECT_GT(s.bytesSent, 0u);
}

TEST(Tls, AConnectionOverTheCapIsRefusedWithoutEndingTheSource) {
  REQUIRE_CERTS();
  // A cap of one connection, which `first` fills for the rest of the test.
  Source src(1);
  Mirror first(TlsEndpoint::connectStart(client("allowed"), src.address(), Kiv::Name("first")));
  ASSERT_TRUE(serveUntil(src, {&first}, [&] { return inStep(src, first); }));
  // The refusal is written to a peer that may already be gone: an EPIPE on
  // that connection, never a signal that ends the process.
  for (int i = 0; i < 3; ++i) {
    // Uses the allowed certificate, so the cap is the one reason left for refusing it. The mirror
    // goes away at the end of each turn of the loop, and the next one starts afresh.
    Mirror extra(TlsEndpoint::connectStart(client("allowed"), src.address(), Kiv::Name("extra")));
    EXPECT_TRUE(serveUntil(src, {&first, &extra}, [&] { return extra.ep->closed(); }));
    // Refused before its handshake, it learns only that the source closed.
    EXPECT_NE(std::string(src.events.back().reason.c_str()).find("at most 1"), std::string::npos)
        << src.events.back().reason.c_str();
  }
  // A change made after the refusals shows that the first mirror is still being served.
  src.dir->xcvrSlot(Inventory::SlotId(2))->mboDeviceIs(finisarFBOxD1xSL1Lxx);
  EXPECT_TRUE(serveUntil(src, {&first}, [&] { return inStep(src, first); }));
  EXPECT_EQ(src.count(SocketService::EventType::refused), 3u);
}

TEST(Tls, ASyncLargerThanTheSocketBuffersArrivesWholeThroughPartialWrites) {
  REQUIRE_CERTS();
  // 128 slots instead of the usual 8 make the first sync much larger than the buffers set below.
  Source src(16, 128);
  Mirror m(TlsEndpoint::connectStart(client("allowed"), src.address(), Kiv::Name("m")));
  // Small buffers on both ends make the socket fill early. The mirror's is set before the
  // handshake, the source's once its end of the connection exists.
  int const small = 4096;
  ::setsockopt(m.ep->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // Waits for both ends, because the mirror can be connected before the source lists the
  // connection that the next line takes.
  ASSERT_TRUE(serveUntil(src, {&m}, [&] { return m.ep->connected() && src.service.connectionCount() == 1; }));
  auto const& served = *src.service.connections().front();
  ::setsockopt(served.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  // The mirror reads nothing for a while: the source fills the socket and
  // its TLS writes wait, to be repeated once the mirror reads again.
  for (int i = 0; i < 50; ++i) src.service.poll(0);
  // Without this check the test could pass with every write going through in one piece, and the
  // partial writes would go untested.
  EXPECT_GT(served.unsent(), 0u) << "the socket filled";
  int const roomy = 1 << 20;  // tiny buffers are slow to drain (delayed acknowledgements)
  ::setsockopt(m.ep->fd(), SOL_SOCKET, SO_RCVBUF, &roomy, sizeof roomy);
  ::setsockopt(served.fd(), SOL_SOCKET, SO_SNDBUF, &roomy, sizeof roomy);
  EXPECT_TRUE(serveUntil(src, {&m}, [&] { return inStep(src, m); }));
  // Equal byte counts on both ends show that the repeated writes neither lost nor doubled
  // anything.
  EXPECT_EQ(statsOf(*m.ep).bytesReceived, statsOf(served).bytesSent);
  EXPECT_TRUE(statsOf(*m.ep).firstSync) << "the mark arrived";
}

TEST(Tls, TheMirrorRefusesASourceThatCannotProveTheNameItExpects) {
  REQUIRE_CERTS();
  Source src;
  // The client's certificate is a good one, so the source has no reason to refuse. The source
  // proves the name "localhost" and not "source.example", and it is the mirror that ends the
  // connection.
  Mirror m(TlsEndpoint::connectStart(client("allowed", "source.example"), src.address(), Kiv::Name("m")));
  EXPECT_TRUE(serveUntil(src, {&m}, [&] { return m.ep->closed(); }));
  EXPECT_FALSE(m.dir);
  EXPECT_NE(m.ep->tlsError().find("hostname mismatch"), std::string::npos) << m.ep->tlsError();
}

TEST(Tls, OpensslSClientCompletesTheHandshakeWithTheRightCertificateOnly) {
  REQUIRE_CERTS();
  Source src;
  // Standard input is empty, and -ign_eof keeps s_client running after it ends, so it stays until
  // the source closes the connection. The certificate arguments are appended after the
  // redirection, which the shell allows.
  std::string const base = "openssl s_client -connect 127.0.0.1:" + std::to_string(src.listener->port()) +
                           " -CAfile '" + cert("ca.pem") +
                           "' -verify_return_error -brief -ign_eof </dev/null";
  struct Case {
    char const* what;
    std::string args;
    bool accepted;
  };
  Case const cases[] = {
      {"the allowed certificate", " -cert '" + cert("allowed.pem") + "' -key '" + cert("allowed.key") + "'",
       true},
      {"no certificate", "", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t const refusedBefore = src.count(SocketService::EventType::refused);
    // The command blocks until s_client exits, and s_client waits for the source, so it runs on a
    // second thread while this one keeps polling. The source is touched from this thread alone.
    auto said = std::async(std::launch::async, [&] { return run(base + c.args); });
    // The source serves until the client is done: refused at the
    // handshake, or dropped when it never says the log's hello.
    while (said.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) src.service.poll(5);
    std::string const out = said.get();
    // Both cases end in one refusal. The accepted client completes the handshake but never sends
    // the log's hello, so it is dropped when the one-second limit runs out.
    EXPECT_EQ(src.count(SocketService::EventType::refused), refusedBefore + 1);
    if (c.accepted) {
      EXPECT_NE(out.find("CONNECTION ESTABLISHED"), std::string::npos) << out;
      EXPECT_NE(out.find("TLSv1.3"), std::string::npos) << out;
      EXPECT_NE(out.find("KivL"), std::string::npos) << "the source's hello arrived through TLS\n" << out;
      EXPECT_NE(std::string(src.events.back().reason.c_str()).find("hello timed out"), std::string::npos);
    } else {
      // In TLS 1.3 a client can finish its side of the handshake before the server has judged its
      // certificate. The test therefore looks for the alert and for the absence of the hello, not
      // for a failed connection.
      EXPECT_NE(out.find("certificate required"), std::string::npos) << out;
      EXPECT_EQ(out.find("KivL"), std::string::npos) << out;
    }
  }
}

TEST(Tls, KeysAndFilesThatCannotBeTrustedAreRefusedWithAMessage) {
  REQUIRE_CERTS();
  std::string const loose = cert("loose.key");
  // A copy is loosened so that the key the other tests use keeps its mode. The explicit chmod
  // makes the result independent of the umask.
  run("cp '" + cert("allowed.key") + "' '" + loose + "' && chmod 644 '" + loose + "'");
  struct Case {
    char const* what;
    std::string certFile, keyFile, caFile;
    char const* message;
  };
  // Each case spoils one input and leaves the others valid, so the message can come from that
  // input alone.
  Case const cases[] = {
      {"a key others may read", cert("allowed.pem"), loose, cert("ca.pem"),
       "may be read by others (mode 0644)"},
      {"a key of another certificate", cert("allowed.pem"), cert("other.key"), cert("ca.pem"),
       "does not match certificate"},
      {"a CA file that is not there", cert("allowed.pem"), cert("allowed.key"), cert("none.pem"), "CA file"},
      {"no key file", cert("allowed.pem"), "", cert("ca.pem"), "no key file given"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    TlsOptions o;
    o.certFile = Kiv::String8(c.certFile);
    o.keyFile = Kiv::String8(c.keyFile);
    o.caFile = Kiv::String8(c.caFile);
    try {
      // The files are checked when the context is built, so no connection is needed. Getting past
      // this line means that they were accepted.
      TlsContext ctx(TlsContext::Role::client, o);
      ADD_FAILURE() << "accepted";
    } catch (Kiv::InternalException const& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(Tls, AddressesDefaultToTheLoopbackAndBadFormsAreRefused) {
  struct Case {
    char const* text;
    char const* host;
    int port;  // -1: refused
  };
  // An empty host is kept as empty by parse. An IPv6 address needs brackets, since in "::1:9" the
  // port could not be told from the address. 70000 is above the largest port, 65535, and "h:" has
  // no port at all.
  Case const cases[] = {
      {":7000", "", 7000},   {"10.0.0.1:80", "10.0.0.1", 80},
      {"[::1]:9", "::1", 9}, {"host", "", -1},
      {"h:70000", "", -1},   {"::1:9", "", -1},
      {"h:", "", -1},        {"[::1]9", "", -1},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.port < 0) {
      EXPECT_THROW(TcpAddress::parse(c.text), Kiv::RangeException);
      continue;
    }
    TcpAddress const a = TcpAddress::parse(c.text);
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
  }
  // The loopback is filled in when the address is written out, not when it is parsed: the same
  // text gave an empty host above.
  EXPECT_EQ(TcpAddress::parse(":7000").str(), "127.0.0.1:7000");
  // The parsing checks need no certificates, so this test does not start with REQUIRE_CERTS.
  // Without openssl it ends here as passed and not as skipped.
  if (gCerts.empty()) return;
  TlsListener l(server(), TcpAddress{});
  EXPECT_EQ(std::string(l.description().c_str()), "tls://127.0.0.1:" + std::to_string(l.port()));
}

}  // namespace
