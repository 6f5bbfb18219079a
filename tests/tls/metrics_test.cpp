// The metrics exporter: its exposition passes the scraper's own checker,
// follows the naming rules, and a scrape over HTTP reads what was last
// published.

#include "Metrics.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using namespace vantro::tools;

// Three accepted less one closed leaves the 2 open connections that the exposition test looks for;
// the two refused are not subtracted.
MetricsSnapshot sample() {
  MetricsSnapshot s;
  s.service.accepted = 3;
  s.service.closed = 1;
  s.service.refused = 2;
  // The second name holds quotes and a newline, which would break a label value if written as they
  // are.
  for (char const* peer : {"mirror1", "mirror \"two\"\n"}) {
    Kiv::NboAttrLog::ConnectionStats c;
    c.peer = Kiv::String8(peer);
    c.recordsSent = 120;
    c.bytesSent = 4096;
    // 15 ms must appear as 0.015, because the metric is in seconds.
    c.firstSync = std::chrono::milliseconds(15);
    s.connections.push_back(c);
  }
  return s;
}

// A plain HTTP GET of `path` on the loopback; the whole answer.
std::string get(std::uint16_t port, char const* path) {
  // Returns an empty string when the connection fails, so a caller's search for "200 OK" fails as
  // an ordinary check.
  int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
    ::close(fd);
    return {};
  }
  std::string const req = std::string("GET ") + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n";
  (void)!::write(fd, req.data(), req.size());
  std::string out;
  char buf[4096];
  // Reads until the server closes the connection or an error occurs. There is no look at a content
  // length, so a server that kept the connection open would block here.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

TEST(Metrics, TheExpositionPassesThePromtoolCheckAndNamesFollowTheRules) {
  std::string const text = metricsText(sample());
  EXPECT_NE(text.find("# TYPE vantro_records_sent_total counter"), std::string::npos) << text;
  EXPECT_NE(text.find("vantro_records_sent_total{peer=\"mirror1\"} 120"), std::string::npos) << text;
  EXPECT_NE(text.find("vantro_connections_open 2"), std::string::npos) << text;
  EXPECT_NE(text.find("vantro_first_sync_seconds{peer=\"mirror1\"} 0.015"), std::string::npos) << text;
  // In the raw string \" and \n are each two characters, the escaped form that must appear in the
  // output.
  EXPECT_NE(text.find(R"(peer="mirror \"two\"\n")"), std::string::npos) << "label values are escaped";

  // The checks above have already run without promtool; what is skipped is the external check
  // alone.
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "promtool is not installed";
  std::string const path = ::testing::TempDir() + "vantro_metrics.txt";
  std::ofstream(path) << text;
  std::string const cmd = "promtool check metrics < '" + path + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string said;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) said += buf;
  // pclose returns the wait status, and 0 means that promtool exited normally with code 0.
  EXPECT_EQ(::pclose(p), 0) << said;
  EXPECT_EQ(said, "") << "promtool reports no lint problems";
}

TEST(Metrics, AScrapeReadsTheLatestSnapshotOnTheLoopback) {
  // Port 0 lets the system pick a free port, which is read back through port().
  Metrics m(":0");
  ASSERT_NE(m.port(), 0);
  // rfind with position 0 can match at the start only, so this is a prefix test.
  EXPECT_EQ(m.address().rfind("127.0.0.1:", 0), 0u) << m.address();
  // Before anything is published a scrape still gets a valid answer, with zero open connections.
  std::string before = get(m.port(), "/metrics");
  EXPECT_NE(before.find("200 OK"), std::string::npos) << before;
  EXPECT_NE(before.find("vantro_connections_open 0"), std::string::npos) << before;
  m.publish(sample());
  std::string const after = get(m.port(), "/metrics");
  EXPECT_NE(after.find("vantro_records_sent_total{peer=\"mirror1\"} 120"), std::string::npos) << after;
}

TEST(Metrics, AnAddressInUseIsRefusedWithItsName) {
  // `first` must stay alive while the second server is tried, as it is what keeps the port taken.
  Metrics first(":0");
  std::string const port = std::to_string(first.port());
  try {
    Metrics second(":" + port);
    FAIL() << "a second server on one port";
  } catch (std::runtime_error const& e) {
    EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + port), std::string::npos) << e.what();
  }
}

}  // namespace
