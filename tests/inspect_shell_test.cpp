// The inspection shell: a session through the generic interface, and
// refusals that print the runtime's message and leave the shell running.
#include <Kiv/Entity.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "InspectShell.h"

namespace {

using vantro::tools::InspectShell;

class InspectShellTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Kiv::Dir::root()->entryDel(Kiv::Name("shelf"));
    Kiv::Dir::root()->entryDel(Kiv::Name("shelfPort"));
  }

  // Runs one line and returns what it printed.
  std::string run(std::string const& line) {
    std::ostringstream out;
    InspectShell shell(out);
    EXPECT_TRUE(shell.execute(line)) << line;
    return out.str();
  }
};

TEST_F(InspectShellTest, BuildsAndReadsADirectoryThroughTheGenericInterface) {
  struct Step {
    char const* line;
    char const* output;
  };
  Step const steps[] = {
      {"new SlotDir ('shelf')", "'/shelf'\n"},
      {"set /shelf xcvrSlot (5, 'qsfp')", "'/shelf/xcvrSlot[5]'\n"},
      {"set /shelf xcvrSlot (5, 'qsfp')", "'/shelf/xcvrSlot[5]'\n"},
      {"set /shelf/xcvrSlot[5] mboDevice 'finisar300m'", ""},
      {"get /shelf/xcvrSlot[5] mboDevice", "'finisar300m'\n"},
      {"insert /shelf/xcvrSlot[5] laneToChannelMapping 1 Value('Inventory::Xcvr::ChannelDesc', ** {'txId': "
       "3, "
       "'rxId': 4})",
       ""},
      {"insert /shelf/xcvrSlot[5] smbusDeviceId 4 17", ""},
      {"insert /shelf/xcvrSlot[5] smbusDeviceId 2 9", ""},
      {"iter /shelf/xcvrSlot[5] smbusDeviceId", "4: 17\n2: 9\n"},
      {"count /shelf/xcvrSlot[5] smbusDeviceId", "2\n"},
      {"contains /shelf/xcvrSlot[5] smbusDeviceId 3", "False\n"},
      {"remove /shelf/xcvrSlot[5] smbusDeviceId 4", "17\n"},
      {"get /shelf/xcvrSlot[5] laneToChannelMapping 1",
       "Value('Inventory::Xcvr::ChannelDesc', ** {'txId': 3, 'rxId': 4})\n"},
      {"set /shelf/xcvrSlot[5] xcvr (5)", "'/shelf/xcvrSlot[5]/xcvr'\n"},
      {"set /shelf/xcvrSlot[5]/xcvr serialNum 'SN 1'", ""},
      {"get /shelf/xcvrSlot[5]/xcvr serialNum", "'SN 1'\n"},
      // The removed transceiver is detached: its path is now its own name.
      {"remove /shelf/xcvrSlot[5] xcvr", "'/'\n"},
      {"get /shelf/xcvrSlot[5] xcvr", "None\n"},
      {"iter /shelf xcvrSlot", "5: '/shelf/xcvrSlot[5]'\n"},
  };
  for (Step const& s : steps) EXPECT_EQ(run(s.line), s.output) << s.line;

  std::string const shown = run("show /shelf/xcvrSlot[5]");
  EXPECT_NE(shown.find("  mboDevice: 'finisar300m'\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("  smbusDeviceId: 1 entries\n    2: 9\n"), std::string::npos) << shown;
}

TEST_F(InspectShellTest, RefusalsPrintTheRuntimesMessageAndTheShellGoesOn) {
  run("new SlotDir ('shelf')");
  run("set /shelf xcvrSlot (5, 'qsfp')");
  struct Case {
    char const* line;
    char const* message;  // contained in the output
  };
  Case const cases[] = {
      {"set /shelf xcvrSlot (5, 'cfp2')", "Reinstantiating the entity"},
      {"set /shelf xcvrSlot (5)", "slotType"},
      {"set /shelf xcvrSlot ()", "slotId"},
      {"set /shelf xcvrSlot (2000, 'x')", "SlotId::value < SlotId::min or > SlotId::max not allowed"},
      {"set /shelf/xcvrSlot[5] mboDevice 'nope'", "error: "},
      {"set /shelf/xcvrSlot[5] slotId 3", "not supported"},
      {"get /shelf/xcvrSlot[5] slotId 3", "takes no key"},
      {"get /shelf/xcvrSlot[5] bogus", "unknown attribute"},
      {"insert /shelf/xcvrSlot[5] laneToChannelMapping 12 Value('Inventory::Xcvr::ChannelDesc', ** {'txId': "
       "3, "
       "'rxId': 4})",
       "LaneId::value < 0 or > 11 not allowed"},
      {"insert /shelf/xcvrSlot[5] smbusDeviceId 256 1", "out of range"},
      {"get /nowhere name", "no entity at /nowhere"},
      {"get /shelf/xcvrSlot[x] name", "no entity"},
      {"get 'unterminated", "unterminated"},
      {"get /shelf (", "unbalanced"},
      {"get /shelf )", "unbalanced"},
      {"set /shelf xcvrSlot 5", "constructor arguments are written"},
      {"set /shelf xcvrSlot (5,, 'a')", "empty element"},
      {"frobnicate", "unknown command"},
      {"get", "usage: get PATH ATTR [KEY]"},
      {"new Nothing ()", "unknown entity type"},
      {"parse LaneId 256", "out of range"},
  };
  for (Case const& c : cases) {
    std::string const out = run(c.line);
    EXPECT_NE(out.find(c.message), std::string::npos) << c.line << " printed: " << out;
    EXPECT_EQ(out.rfind("error: ", 0), 0u) << c.line << " printed: " << out;
  }
  EXPECT_EQ(run("get /shelf/xcvrSlot[5] slotType"), "'qsfp'\n") << "nothing was changed";
}

TEST_F(InspectShellTest, RunStopsAtQuitAndSkipsCommentsAndBlankLines) {
  std::istringstream in("# a comment\n\nparse LaneId 7\nquit\nparse LaneId 8\n");
  std::ostringstream out;
  InspectShell(out).run(in, false);
  EXPECT_EQ(out.str(), "7\n");
}

// A script must be able to tell that it failed, and the shell must never
// lose what it built: refusals go to the error stream, count as failures,
// and say what was expected.
TEST_F(InspectShellTest, ScriptsSeeFailuresAndNothingBuiltIsReplaced) {
  struct Case {
    char const* line;
    char const* message;
  };
  Case const cases[] = {
      {"new SlotDir ('shelf')", "an entity named 'shelf' exists already"},
      {"new SlotDir ('')", "needs a name that is not empty"},
      {"set /shelf xcvrSlot (6, 'qsfp', 3)", "xcvrSlot takes 2 arguments (slotId, slotType), not 3"},
      {"get /nowhere xum", "no entity at /nowhere"},
      {"get /shelf xcvrSlot", "xcvrSlot is a collection keyed by SlotId"},
      {"remove /shelf/xcvrSlot[5] laneToChannelMapping",
       "keyed by LaneId: remove PATH laneToChannelMapping KEY"},
      {"insert /shelf/xcvrSlot[5] laneToChannelMapping 1 None", "takes a ChannelDesc value"},
  };
  std::istringstream script(
      "# a comment may hold (brackets and 'quotes\n"
      "new SlotDir ('shelf')\n"
      "set '/shelf' xcvrSlot (5, 'qsfp')\n"
      "new Port ('shelfPort')\n"
      "insert /shelf/xcvrSlot[5] port 1 '/shelfPort'\n");
  std::ostringstream out, err;
  InspectShell shell(out, err);
  ASSERT_TRUE(shell.run(script, false)) << err.str();
  EXPECT_EQ(err.str(), "");
  for (Case const& c : cases) {
    std::ostringstream caseErr;
    InspectShell one(out, caseErr);
    std::istringstream line(c.line);
    EXPECT_FALSE(one.run(line, false)) << c.line;
    EXPECT_EQ(one.failures(), 1u) << c.line;
    EXPECT_NE(caseErr.str().find(c.message), std::string::npos) << c.line << " printed: " << caseErr.str();
  }
  EXPECT_EQ(run("count /shelf xcvrSlot"), "1\n") << "the first directory is still there, with its slot";
  EXPECT_EQ(run("get /shelf/xcvrSlot[5] port 1"), "'/shelfPort'\n");
  EXPECT_EQ(run("show /shelf/xcvrSlot[5]").find("fwkKey"), std::string::npos)
      << "bookkeeping attributes are not listed";
}

}  // namespace
