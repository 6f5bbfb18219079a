// The source's control socket: owner-only, one status line per command,
// refusals that change nothing, and peers of another user turned away.
#include <Kiv/Entity.h>
#include <Kiv/Exception.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "InspectShell.h"
#include "SourceControl.h"

namespace {

using vantro::tools::InspectShell;
using vantro::tools::SourceControl;

int connectTo(std::string const& path) {
  int const fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr const*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class SourceControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "vantro-control-" + std::to_string(::getpid()) + ".sock";
    ::unlink(path_.c_str());
    std::ostringstream out;
    InspectShell setup(out);
    std::istringstream script(
        "new SlotDir ('ctl')\n"
        "set /ctl xcvrSlot (1, 'osfp')\n");
    ASSERT_TRUE(setup.run(script, false));
  }
  void TearDown() override {
    Kiv::Dir::root()->entryDel(Kiv::Name("ctl"));
    ::unlink(path_.c_str());
  }

  // Sends `lines` and reads until as many status lines came back.
  std::string converse(SourceControl& ctl, int fd, std::string const& lines) {
    ::send(fd, lines.data(), lines.size(), MSG_NOSIGNAL);
    std::size_t want = 0;
    for (char c : lines) want += c == '\n';
    std::string got;
    for (int turn = 0; turn < 200; ++turn) {
      ctl.poll(10);
      char buf[4096];
      ssize_t const n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
      std::size_t statuses = 0;
      std::istringstream in(got);
      for (std::string l; std::getline(in, l);) statuses += l == "ok" || l.rfind("error: ", 0) == 0;
      if (statuses >= want) break;
    }
    return got;
  }

  std::string path_;
};

TEST_F(SourceControlTest, AnswersEachCommandWithItsOutputThenOkOrTheError) {
  std::ostringstream out, err;
  SourceControl ctl(out, err);
  ctl.controlIs(path_);
  struct stat st {};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "owner-only";

  int const fd = connectTo(path_);
  ASSERT_GE(fd, 0);
  struct Case {
    char const* line;
    char const* reply;
  };
  Case const cases[] = {
      {"set /ctl/xcvrSlot[1] derivedName 'Ethernet1'", "ok\n"},
      {"get /ctl/xcvrSlot[1] derivedName", "'Ethernet1'\nok\n"},
      {"# a comment", "ok\n"},
      {"set /ctl/xcvrSlot[1] derivedName Ethernet2",
       "error: cannot convert 'Ethernet2' at column 0 to Kiv::String8; expected: a text in quotes, such as "
       "'Ethernet2'\n"},
      {"new SlotDir ('more')",
       "error: a running source serves the entities it started with: new cannot add one; "
       "expected: set, insert or remove on what it serves (new belongs in the inventory "
       "file)\n"},
      {"get /ctl/xcvrSlot[1] derivedName", "'Ethernet1'\nok\n"},
  };
  for (Case const& c : cases) EXPECT_EQ(converse(ctl, fd, std::string(c.line) + "\n"), c.reply) << c.line;
  EXPECT_EQ(ctl.refused(), 2u);
  EXPECT_FALSE(Kiv::Dir::root()->entry(Kiv::Name("more")));

  // Several commands in one write are answered in order; an overlong line
  // is refused without closing the connection.
  std::string const longLine(SourceControl::kMaxLine + 10, 'x');
  std::string const got = converse(ctl, fd, "count /ctl xcvrSlot\n" + longLine + "\nquit\n");
  EXPECT_EQ(got, "1\nok\nerror: line too long; expected: a command of at most 65536 bytes\nok\n");
  ctl.poll(10);
  EXPECT_EQ(ctl.clients(), 0u) << "quit closes the connection";
  ::close(fd);
}

// The path follows the listeners' rule: a stale socket is taken over, and
// a control removes only the socket it made, not one that took its path
// over since.
TEST_F(SourceControlTest, AStaleSocketIsTakenOverAndOnlyItsOwnSocketIsRemoved) {
  int const stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(stale);
  std::ostringstream out, err;
  auto first = std::make_unique<SourceControl>(out, err);
  EXPECT_NO_THROW(first->controlIs(path_)) << "nobody accepts on a stale socket";

  ASSERT_EQ(::unlink(path_.c_str()), 0);
  auto newcomer = std::make_unique<SourceControl>(out, err);
  newcomer->controlIs(path_);
  first.reset();
  EXPECT_EQ(::access(path_.c_str(), F_OK), 0) << "the newcomer's socket is left alone";
  int const fd = connectTo(path_);
  EXPECT_GE(fd, 0) << "and still reaches the newcomer";
  if (fd >= 0) ::close(fd);
  newcomer.reset();
  EXPECT_NE(::access(path_.c_str(), F_OK), 0) << "its own socket is removed";
}

TEST_F(SourceControlTest, AnotherUsersPeerIsRefusedAndAForeignFileIsNotReplaced) {
  {
    std::ofstream(path_) << "not a socket";
    std::ostringstream out, err;
    SourceControl ctl(out, err);
    EXPECT_THROW(ctl.controlIs(path_), Kiv::InternalException);
    std::ifstream in(path_);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "not a socket");
    ::unlink(path_.c_str());
  }
  std::ostringstream out, err;
  SourceControl ctl(out, err);
  ctl.controlIs(path_);
  {
    // A second control on the same path would take it from a live one.
    std::ostringstream o2, e2;
    SourceControl other(o2, e2);
    EXPECT_THROW(other.controlIs(path_), Kiv::InternalException);
  }
  if (::geteuid() != 0) GTEST_SKIP() << "changing user needs root";
  // The socket's mode keeps other users out; a process of another user
  // that reaches it anyway (here: root opens it up) is refused by its
  // credentials.
  ::chmod(path_.c_str(), 0666);
  pid_t const child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) _exit(3);
    int const fd = connectTo(path_);
    if (fd < 0) _exit(4);
    std::string const line = "set /ctl/xcvrSlot[1] derivedName 'intruder'\n";
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    char c;
    _exit(::recv(fd, &c, 1, 0) <= 0 ? 0 : 5);  // closed (or reset) without an answer
  }
  int status = 0;
  for (int turn = 0; turn < 300 && ::waitpid(child, &status, WNOHANG) == 0; ++turn) ctl.poll(10);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(err.str().find("control connection refused: its user (uid 65534)"), std::string::npos)
      << err.str();
  std::ostringstream check;
  InspectShell sh(check);
  sh.execute("get /ctl/xcvrSlot[1] derivedName");
  EXPECT_EQ(check.str(), "''\n") << "nothing was changed";
}

}  // namespace
