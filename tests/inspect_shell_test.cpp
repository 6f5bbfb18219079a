// The inspection shell: a session through the generic interface, and
// refusals that print the runtime's message and leave the shell running.
#include <Inventory/Port.h>
#include <Inventory/Xcvr/Slot.h>
#include <Kiv/Entity.h>
#include <Kiv/EntityText.h>
#include <Kiv/GenericIf.h>
#include <Kiv/KivType.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "InspectShell.h"

namespace {

using vantro::tools::InspectShell;

// The shells under test act on the process-wide Kiv root directory, so the entities themselves
// carry the state from one line to the next. A test may therefore use a new shell for every line
// and still find what earlier lines built.
class InspectShellTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Both names are deleted whether or not the test made them: the quit test builds neither. A
    // test that files anything else in the root must remove it itself, as the loading test does
    // with shelf2, or later tests would start from a changed tree.
    Kiv::Dir::root()->entryDel(Kiv::Name("shelf"));
    Kiv::Dir::root()->entryDel(Kiv::Name("shelfPort"));
  }

  // Runs one line and returns what it printed.
  std::string run(std::string const& line) {
    // With a single stream given, results and refusals land in the same text, which lets the
    // refusal tests read error messages from the value returned here.
    std::ostringstream out;
    InspectShell shell(out);
    // True from execute() means that the shell goes on, not that the command worked: refused lines
    // pass through here too and must also give true. Success of a command is judged from its
    // output, or from InspectShell::run().
    EXPECT_TRUE(shell.execute(line)) << line;
    return out.str();
  }
};

// The table is one session, and its order matters: each line finds the entities and entries left
// by those above it.
TEST_F(InspectShellTest, BuildsAndReadsADirectoryThroughTheGenericInterface) {
  struct Step {
    char const* line;
    char const* output;
  };
  // Repeating the xcvrSlot line with the same arguments gives the existing slot again, not an
  // error. The smbusDeviceId keys go in as 4 and then 2 and must be iterated in that order, so the
  // listing is not sorted by key. Removing key 4 prints the value it held, 17.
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

  // Fragments are compared, not the whole listing, so other attributes of the slot may be printed
  // around them. The steps inserted two smbusDeviceId entries and removed key 4, which leaves one
  // entry, 2: 9.
  std::string const shown = run("show /shelf/xcvrSlot[5]");
  EXPECT_NE(shown.find("  mboDevice: 'finisar300m'\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("  smbusDeviceId: 1 entries\n    2: 9\n"), std::string::npos) << shown;
}

// The cases cover refusals from several layers: constructor arguments, value ranges, attribute
// lookup, path lookup, quoting and brackets, and command words. They share one slot, number 5 of
// type qsfp, and none of them may alter it.
TEST_F(InspectShellTest, RefusalsPrintTheRuntimesMessageAndTheShellGoesOn) {
  run("new SlotDir ('shelf')");
  run("set /shelf xcvrSlot (5, 'qsfp')");
  struct Case {
    char const* line;
    char const* message;  // contained in the output
  };
  // The first case names the existing slot 5 with another type, which has to be refused, while the
  // same type would simply give the slot back. Range cases step just past a limit where they can:
  // lane 12 when 11 is the last, key 256 for a key that ends at 255.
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
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. These shells have no source name, hence the bare "error: " without file, line and
    // column.
    EXPECT_EQ(out.rfind("error: ", 0), 0u) << c.line << " printed: " << out;
  }
  EXPECT_EQ(run("get /shelf/xcvrSlot[5] slotType"), "'qsfp'\n") << "nothing was changed";
}

// The comment line and the blank line must print nothing, and the line after quit must not run: an
// 8 in the output would show that it did.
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
  // Each case is fed to a shell of its own as a one-line script. They rely on what the script
  // below builds first: the second SlotDir is refused because /shelf exists by then, and the
  // collection cases need slot 5.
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
  // The comment line holds an open bracket and an open quote, which would be refused as unbalanced
  // or unterminated if it were parsed like a command. The path in quotes on the third line must
  // name the same directory as the bare path used afterwards.
  std::istringstream script(
      "# a comment may hold (brackets and 'quotes\n"
      "new SlotDir ('shelf')\n"
      "set '/shelf' xcvrSlot (5, 'qsfp')\n"
      "new Port ('shelfPort')\n"
      "insert /shelf/xcvrSlot[5] port 1 '/shelfPort'\n");
  std::ostringstream out, err;
  InspectShell shell(out, err);
  // This has to be an assertion that ends the test, since every case below depends on the entities
  // that the script makes.
  ASSERT_TRUE(shell.run(script, false)) << err.str();
  EXPECT_EQ(err.str(), "");
  for (Case const& c : cases) {
    std::ostringstream caseErr;
    // A new shell starts with no failures, so the count of exactly 1 belongs to this case alone.
    // Its own error stream keeps the message apart from those of other cases.
    InspectShell one(out, caseErr);
    std::istringstream line(c.line);
    // Unlike execute(), run() answers false when a command was refused, which is how a script's
    // caller learns of the failure.
    EXPECT_FALSE(one.run(line, false)) << c.line;
    EXPECT_EQ(one.failures(), 1u) << c.line;
    EXPECT_NE(caseErr.str().find(c.message), std::string::npos) << c.line << " printed: " << caseErr.str();
  }
  // A count of 1 rules out two mistakes at once: a new, empty directory put in place of the first,
  // which would give 0, and a slot 6 made in spite of its surplus third argument, which would give
  // 2.
  EXPECT_EQ(run("count /shelf xcvrSlot"), "1\n") << "the first directory is still there, with its slot";
  EXPECT_EQ(run("get /shelf/xcvrSlot[5] port 1"), "'/shelfPort'\n");
  EXPECT_EQ(run("show /shelf/xcvrSlot[5]").find("fwkKey"), std::string::npos)
      << "bookkeeping attributes are not listed";
}

}  // namespace

namespace {

using Mode = vantro::tools::InspectShell::Mode;

// Runs `script` in a shell placed as "inv" and returns what it reported.
struct Session {
  // The streams are declared before the shell because members are constructed in declaration order
  // and the shell is initialised from both.
  std::ostringstream out, err;
  InspectShell shell{out, err};
  explicit Session(Mode mode = Mode::full) {
    shell.modeIs(mode);
    // With a source name set, refusals begin with "inv:LINE:COLUMN: error: " in place of the bare
    // "error: ".
    shell.sourceIs("inv");
  }
  // Both options are off by default, so a script runs past its errors and tries every line. The
  // result is false if any command was refused.
  bool run(std::string const& script, bool stopAtError = false, bool skipDependents = false) {
    std::istringstream in(script);
    InspectShell::RunOptions o;
    o.stopAtError = stopAtError;
    o.skipDependents = skipDependents;
    return shell.run(in, o);
  }
};

// Each refusal names its file, line and 1-based column, keeps the
// runtime's message, says what was expected, and quotes the line with a
// caret under the column.
TEST_F(InspectShellTest, RefusalsArePlacedAndSayWhatWasExpected) {
  run("new SlotDir ('shelf')");
  run("set /shelf xcvrSlot (5, 'qsfp')");
  struct Case {
    char const* line;
    unsigned column;
    char const* message;
    char const* expected;
  };
  // Columns count from 1 at the start of the line. In the second case "set " takes 4 characters,
  // the path 18, a space 1, derivedName 11 and a space 1, so Ethernet1 starts at 36. In the
  // capabilities case the value starts at column 45 and the runtime's offset 68 inside it counts
  // from 0, so the caret belongs under column 45 + 68 = 113.
  Case const cases[] = {
      {"sett /shelf xum 3", 1, "unknown command sett", "a command: new, ls"},
      {"set /shelf/xcvrSlot[5] derivedName Ethernet1", 36,
       "cannot convert 'Ethernet1' at column 0 to Kiv::String8", "a text in quotes, such as 'Ethernet1'"},
      {"set /shelf/xcvrSlot[5] mboDevice 'nope'", 34, "error: MboDevice\n",
       "one of 'avagoAFBR81RxyZ_AFBR82RxyZ', 'finisarFBOxD1xSL1Lxx', 'finisar300m'"},
      {"insert /shelf/xcvrSlot[5] smbusDeviceId -3 1", 41, "to unsigned long long",
       "a key of smbusDeviceId: a whole number from 0 to 255"},
      // The column the runtime names inside a value counts from the line.
      {"set /shelf/xcvrSlot[5] xcvrSlotCapabilities Value('Inventory::Xcvr::XcvrSlotCapabilities', ** "
       "{'cfpxSupported': Maybe})",
       45 + 68, "at column 68 to bool", "each B True or False"},
      {"set /shelf xcvrSlot (5000, 'osfp')", 22, "SlotId::value < SlotId::min or > SlotId::max not allowed",
       "a slot number from 1 to 1024"},
      {"set /shelf xcvrSlot (6, 'osfp', 3)", 33, "xcvrSlot takes 2 arguments", "(slotId, slotType)"},
      {"get /shelf/xcvrSlot[5] bogus", 24, "unknown attribute", "an attribute of Slot: "},
      {"get /shelf/xcvrSlot[9] derivedName", 5, "no entity at /shelf/xcvrSlot[9]",
       "/shelf is a SlotDir with no"},
      {"get /shelf/xcvrSlot[5] laneToChannelMapping 3", 45, "no entry 3 in laneToChannelMapping",
       "laneToChannelMapping has no entries"},
      {"set /shelf 'unterminated", 12, "unterminated quoted text", "a closing '"},
      {"get", 1, "too few words for get", "usage: get PATH ATTR [KEY]"},
  };
  for (Case const& c : cases) {
    // A session per case keeps the line number at 1, which the expected place below relies on.
    Session s;
    std::string const line = c.line;
    EXPECT_FALSE(s.run(line + "\n")) << c.line;
    std::string const report = s.err.str();
    std::string const place = "inv:1:" + std::to_string(c.column) + ": error: ";
    EXPECT_EQ(report.rfind(place, 0), 0u) << c.line << "\n" << report;
    EXPECT_NE(report.find(c.message), std::string::npos) << c.line << "\n" << report;
    EXPECT_NE(report.find(c.expected), std::string::npos) << c.line << "\n" << report;
    // The quoted line and the caret line are both indented by two spaces, so column - 1 further
    // spaces put the caret under the right character. For column 5 that is six spaces in all and
    // then the caret.
    EXPECT_NE(report.find("\n  " + line + "\n  " + std::string(c.column - 1, ' ') + "^\n"), std::string::npos)
        << c.line << "\n"
        << report;
  }
  EXPECT_EQ(run("get /shelf/xcvrSlot[5] slotType"), "'qsfp'\n") << "nothing was changed";
}

// An inventory file stops at its first error; going on reports each
// independent error once and skips what needs an entity a refused command
// would have made, instead of a cascade of "no entity" lines.
TEST_F(InspectShellTest, LoadingStopsAtTheFirstErrorOrReportsOnlyIndependentOnes) {
  std::string const script =
      "new SlotDirr ('shelf')\n"           // 1: refused; /shelf is never made
      "set /shelf xcvrSlot (1, 'osfp')\n"  // needs /shelf
      "set /shelf/xcvrSlot[1] derivedName 'a'\n"
      "new Port ('shelfPort')\n"
      "set /shelfPort description 3\n"  // 5: refused, independent
      "new SlotDir ('shelf2')\n"
      "set /shelf2 xcvrSlot (2000, 'x')\n"  // 7: refused; /shelf2/xcvrSlot[2000] never made
      "set /shelf2/xcvrSlot[2000] derivedName 'b'\n"
      "get /shelf2/xcvrSlot[3] derivedName\n";  // 9: refused, independent
  {
    Session s;
    EXPECT_FALSE(s.run(script, true));
    EXPECT_EQ(s.shell.failures(), 1u);
    EXPECT_EQ(s.err.str().rfind("inv:1:5: error: unknown entity type SlotDirr\n", 0), 0u) << s.err.str();
    EXPECT_FALSE(Kiv::Dir::root()->entry(Kiv::Name("shelfPort"))) << "nothing after the error ran";
  }
  Session s;
  EXPECT_FALSE(s.run(script, false, true));
  EXPECT_EQ(s.shell.failures(), 4u) << s.err.str();
  EXPECT_EQ(s.shell.skipped(), 3u) << s.err.str();
  for (char const* place : {"inv:1:5: ", "inv:5:28: ", "inv:7:23: ", "inv:9:5: "}) {
    EXPECT_NE(s.err.str().find(place), std::string::npos) << place << "\n" << s.err.str();
  }
  EXPECT_EQ(s.err.str().find("no entity at /shelf/"), std::string::npos) << s.err.str();
  ASSERT_EQ(s.shell.made().size(), 2u);
  EXPECT_EQ(s.shell.made()[1].path, "/shelf2");
  EXPECT_EQ(s.shell.made()[1].line, 6u);
  // TearDown() does not know this name, so the directory would otherwise stay in the root for the
  // tests that follow.
  Kiv::Dir::root()->entryDel(Kiv::Name("shelf2"));
}

// An absent key is "no entry" in the shell, for reads and removals alike;
// the generic interface underneath still answers the value type's default.
TEST_F(InspectShellTest, AnAbsentKeyIsNoEntryWhileTheGenericGetKeepsItsDefault) {
  run("new SlotDir ('shelf')");
  run("set /shelf xcvrSlot (5, 'qsfp')");
  run("insert /shelf/xcvrSlot[5] laneToChannelMapping 3 Value('Inventory::Xcvr::ChannelDesc', ** {'txId': 1, "
      "'rxId': 2})");
  EXPECT_EQ(run("remove /shelf/xcvrSlot[5] laneToChannelMapping 3"),
            "Value('Inventory::Xcvr::ChannelDesc', ** {'txId': 1, 'rxId': 2})\n");
  // The first two lines ask for key 3, which was just removed; the other two ask for keys that
  // were never filled. Both kinds must be answered alike.
  for (char const* line :
       {"get /shelf/xcvrSlot[5] laneToChannelMapping 3", "remove /shelf/xcvrSlot[5] laneToChannelMapping 3",
        "get /shelf xcvrSlot 7", "remove /shelf/xcvrSlot[5] port 1"}) {
    std::string const out = run(line);
    EXPECT_EQ(out.rfind("error: no entry ", 0), 0u) << line << ": " << out;
  }
  auto slot = Kiv::entityAtPath(Kiv::String8("/shelf/xcvrSlot[5]"));
  ASSERT_TRUE(slot);
  Kiv::Ptr<Kiv::GenericIf> w = Kiv::KivType::genericIf(slot.ptr(), true);
  Kiv::Ptr<Kiv::GenericIf> key =
      Kiv::KivType::typeNode(Kiv::Name("Inventory::Xcvr::LaneId"))->genericIf(Kiv::String8("3"), true);
  // 267 is the attribute identifier of laneToChannelMapping, the collection just emptied. This
  // call goes past the shell to the wrapper, which returns a default ChannelDesc for the missing
  // key, so a caller here cannot tell an absent entry from one that holds 0 and 0.
  Kiv::Ptr<Kiv::GenericIf> got =
      w->attributeOp(Kiv::GenericIf::AttributeOp(267, Kiv::GenericIf::AttributeOp::kGet), key, nullptr);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->strRep().str(), "Value('Inventory::Xcvr::ChannelDesc', ** {'txId': 0, 'rxId': 0})");
}

// A mirror's shell reads and refuses every change, whatever the command;
// a source's shell changes what it serves but makes no new entity and
// leaves ports alone (their changes would reach no mirror).
TEST_F(InspectShellTest, ReadOnlyAndServedModesRefuseWhatTheyMayNotChange) {
  run("new SlotDir ('shelf')");
  run("set /shelf xcvrSlot (5, 'qsfp')");
  run("new Port ('shelfPort')");
  run("insert /shelf/xcvrSlot[5] port 1 '/shelfPort'");
  // The dump is taken once everything is built and compared as a whole after the cases, so a
  // refused command that still changed part of the tree would show up.
  std::string const before = run("dump");
  struct Case {
    Mode mode;
    char const* line;
    bool refused;
  };
  Case const cases[] = {
      {Mode::readOnly, "set /shelf/xcvrSlot[5] derivedName 'hack'", true},
      {Mode::readOnly, "insert /shelf/xcvrSlot[5] smbusDeviceId 1 2", true},
      {Mode::readOnly, "remove /shelf xcvrSlot 5", true},
      {Mode::readOnly, "new SlotDir ('other')", true},
      {Mode::readOnly, "get /shelf/xcvrSlot[5] slotType", false},
      {Mode::readOnly, "show /shelf --format json", false},
      {Mode::served, "new SlotDir ('other')", true},
      {Mode::served, "set /shelfPort description 'changed'", true},
  };
  for (Case const& c : cases) {
    Session s(c.mode);
    // run() gives true when nothing was refused, hence the negation. The two reads in read-only
    // mode must pass, which shows that the mode blocks changes and not every command.
    EXPECT_EQ(!s.run(std::string(c.line) + "\n"), c.refused) << c.line << "\n" << s.err.str();
    if (c.refused) {
      EXPECT_NE(s.err.str().find(c.mode == Mode::readOnly ? "this shell only reads" : "a running source"),
                std::string::npos)
          << s.err.str();
    }
  }
  EXPECT_EQ(run("dump"), before);
  EXPECT_FALSE(Kiv::Dir::root()->entry(Kiv::Name("other")));
  // A served shell is not read-only: changing an attribute of an existing slot goes through, and
  // the change is visible to an ordinary shell afterwards.
  Session served(Mode::served);
  EXPECT_TRUE(served.run("set /shelf/xcvrSlot[5] derivedName 'live'\n")) << served.err.str();
  EXPECT_EQ(run("get /shelf/xcvrSlot[5] derivedName"), "'live'\n");
}

// Ports a directory's slots refer to are listed and shown even when the
// root does not hold them (as on a mirror), with the slots that refer to
// them; a '/' inside a name gets the %2F hint.
TEST_F(InspectShellTest, PortsAreFoundThroughTheSlotsThatReferToThem) {
  run("new SlotDir ('shelf')");
  run("set /shelf xcvrSlot (5, 'qsfp')");
  // This port is made directly and is not entered in the root, so the slot's port[1] is the one
  // way the shell can reach it. shelfPort is the ordinary case, filed in the root and also
  // referred to by the slot.
  auto port = Kiv::make<Inventory::Port>(Kiv::Name("Ethernet1/1"));
  port->descriptionIs("front 1");
  run("new Port ('shelfPort')");
  run("insert /shelf/xcvrSlot[5] port 2 '/shelfPort'");
  auto slot = Kiv::entityAtPath(Kiv::String8("/shelf/xcvrSlot[5]"));
  dynamic_cast<Inventory::Xcvr::Slot*>(slot.ptr())->portIs(1, port);

  EXPECT_NE(run("ls").find("'/Ethernet1%2F1'\n"), std::string::npos);
  std::string const ports = run("ports");
  EXPECT_NE(
      ports.find("'/Ethernet1%2F1' description 'front 1' referred to by '/shelf/xcvrSlot[5]' port[1]\n"),
      std::string::npos)
      << ports;
  std::string const shown = run("show /Ethernet1%2F1");
  EXPECT_NE(shown.find("  description: 'front 1'\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("  referredBy: 1 entries\n    '/shelf/xcvrSlot[5]' port[1]\n"), std::string::npos)
      << shown;
  // Unescaped, the slash splits the name into two path steps, so the lookup fails and the hint has
  // to offer the escaped spelling.
  std::string const hint = run("show /Ethernet1/1");
  EXPECT_NE(hint.find("expected: a '/' inside a name is written %2F: /Ethernet1%2F1"), std::string::npos)
      << hint;

  // The dump lists slots by number and the ports after them.
  run("set /shelf xcvrSlot (2, 'sfp')");
  std::string const dump = run("dump");
  std::size_t const s2 = dump.find("'/shelf/xcvrSlot[2]' (Slot)"),
                    s5 = dump.find("'/shelf/xcvrSlot[5]' (Slot)"), p1 = dump.find("'/Ethernet1%2F1' (Port)"),
                    p2 = dump.find("'/shelfPort' (Port)");
  EXPECT_TRUE(s2 < s5 && s5 < p1 && p1 < p2) << dump;
  EXPECT_EQ(dump.find("  parent: '/'\n", p2), std::string::npos) << "a port's filing is left out";
  dynamic_cast<Inventory::Xcvr::Slot*>(slot.ptr())->portDel(1);
}

}  // namespace
