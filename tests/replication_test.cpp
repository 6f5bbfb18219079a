// A directory replicated between two peers.  Peer B starts empty and holds
// no pointer to A's objects: everything it has comes from decoding the
// frames A's log wrote, through B's demultiplexer.  "Equal" is the
// canonical dump: every attribute of every entity, read through the
// generic interface and written in its text form.
#include "tools/Replication.h"

#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/AttrLogTransport.h>
#include <Kiv/Exception.h>
#include <Kiv/StreamAdapter.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "mirror_helpers.h"
#include "tools/Dump.h"
#include "tools/SampleInventory.h"

namespace {

using namespace Inventory::Xcvr;
using Kiv::NboAttrLog::LoopbackPair;
using vantro::tools::canonicalDump;

// Counts what the observers of B's slots hear, per slot and callback.
class SlotLog : public Slot::Notifiee {
 public:
  // Holds the callbacks in the order they arrive. Tests compare the whole vector, so a missing,
  // repeated or reordered callback fails.
  std::vector<std::string> heard;
  void onDerivedName() override { heard.push_back("derivedName"); }
  void onMboDevice() override { heard.push_back("mboDevice"); }
  // std::to_string takes the unsigned char as a number, so key 7 is recorded as "smbusDeviceId[7]"
  // and not as a character.
  void onSmbusDeviceId(unsigned char k) override {
    heard.push_back("smbusDeviceId[" + std::to_string(k) + "]");
  }
  void onLaneToChannelMapping(LaneId k) override {
    heard.push_back("laneToChannelMapping[" + std::to_string(k.value()) + "]");
  }
  void onScaledXcvrRxTraceLength(unsigned char k) override {
    heard.push_back("scaledXcvrRxTraceLength[" + std::to_string(k) + "]");
  }
  void onXcvr() override { heard.push_back("xcvr"); }
  void onPort(unsigned k) override { heard.push_back("port[" + std::to_string(k) + "]"); }
};

// Peer A's objects live in the fixture itself; B's are reached through mirror(). The usual order
// is SetUp(), mount(), settle(), then a comparison of the two dumps.
class ReplicationTest : public ::testing::Test {
 protected:
  static constexpr unsigned kSlots = 10;

  // The directory is filled before anything is mounted, so the first synchronisation has to carry
  // existing state and not just later changes.
  void SetUp() override {
    ports_ = vantro::tools::samplePorts(kSlots);
    dir_ = slotDirFactory("xcvrSlots");
    vantro::tools::populateSample(*dir_, kSlots, ports_);
  }

  // The ports go first, ahead of the directory whose slots refer to them.
  void mount() {
    for (auto const& p : ports_) pair_.a().mount(p);
    pair_.a().mount(dir_);
  }

  // Services and delivers both ways until nothing moves.
  void settle() { vantro::testing::settle(pair_, 10000); }

  // Looks the directory up on B at each call; the result is null until B has decoded one.
  Kiv::Ptr<SlotDir> mirror() const { return vantro::testing::mirroredDir(pair_); }

  // ASSERT_TRUE leaves this helper only, not the calling test. A test that dereferences the mirror
  // afterwards therefore asserts it again for itself.
  void expectInStep(char const* when) {
    Kiv::Ptr<SlotDir> m = mirror();
    ASSERT_TRUE(m) << when << ": no mirror directory on B";
    EXPECT_EQ(canonicalDump(*m), canonicalDump(*dir_)) << when;
  }

  std::vector<Kiv::Ptr<Inventory::Port>> ports_;
  Kiv::Ptr<SlotDir> dir_;
  // Mutable so that the const mirror() can pass the pair to its helper as a non-const object.
  mutable LoopbackPair pair_;
};

TEST_F(ReplicationTest, AMountedDirectoryAppearsOnBFromItsRecordsAlone) {
  ASSERT_FALSE(mirror());
  mount();
  settle();
  expectInStep("after the first sync");
  Kiv::Ptr<SlotDir> m = mirror();
  ASSERT_TRUE(m);
  // Both peers live in one process, so a leaked pointer to A's object would produce an equal dump.
  // Comparing addresses rules that out.
  EXPECT_NE(m.ptr(), dir_.ptr());
  EXPECT_EQ(m->xcvrSlotMap().members(), kSlots);
  Kiv::Ptr<Xcvr> x = m->xcvrSlot(Inventory::SlotId(1))->xcvr();
  ASSERT_TRUE(x);
  EXPECT_EQ(x->idEepromContents(), dir_->xcvrSlot(Inventory::SlotId(1))->xcvr()->idEepromContents());
  EXPECT_TRUE(x->deviation("txDisableSupported"));
  // A port reference resolves to B's own mirror of the port, never to A's.
  Kiv::Ptr<Inventory::Port> port = m->xcvrSlot(Inventory::SlotId(1))->port(1);
  ASSERT_TRUE(port);
  EXPECT_NE(port.ptr(), ports_[0].ptr());
  auto const& orphans = pair_.b().demuxer()->orphans();
  // The port was mounted on its own, so B's demultiplexer lists it among its orphans. The slot
  // must refer to that very object and not to a second copy.
  EXPECT_TRUE(
      std::any_of(orphans.begin(), orphans.end(), [&](auto const& e) { return e.ptr() == port.ptr(); }));
  EXPECT_EQ(pair_.b().out()->records(), 0u) << "a mirror sends nothing back";
}

TEST_F(ReplicationTest, EveryLaterChangeReachesBThroughTheSameMutators) {
  mount();
  settle();
  Kiv::Ptr<SlotDir> m = mirror();
  ASSERT_TRUE(m);
  // Looks the slot up at each call, so a change works on whatever slot A holds at that moment.
  auto slot = [&](unsigned id) { return dir_->xcvrSlot(Inventory::SlotId(id)); };
  // The observer is attached to B's slot 2 after the first settle(), so it hears none of the
  // initial contents. No entry in the table removes slot 2, which keeps the observed object in use
  // to the end.
  auto watched = Kiv::make<SlotLog>();
  watched->notifierIs(m->xcvrSlot(Inventory::SlotId(2)));
  watched->isRegisteredNotifieeIs(true);

  // One step of the table: the change made on A, and exactly what the observer of B's slot 2 must
  // hear from it. Changes to other slots or to the directory expect an empty list.
  struct Change {
    char const* what;
    std::function<void()> apply;
    std::vector<std::string> heardOnSlot2;
  };
  // The steps build on each other and must keep their order: the transceiver of slot 2, for
  // instance, is removed before a new one is placed. Setting the new transceiver's serial number
  // adds no callback on the slot, so that step expects a single "xcvr".
  std::vector<Change> const changes = {
      {"scalars",
       [&] { slot(2)->derivedNameIs("Ethernet2/1"), slot(2)->mboDeviceIs(finisar300m); },
       {"derivedName", "mboDevice"}},
      {"directory scalar", [&] { dir_->xumIs(42); }, {}},
      {"collection insert",
       [&] { slot(2)->smbusDeviceIdIs(7, Hardware::SmbusDeviceId(0x70)); },
       {"smbusDeviceId[7]"}},
      {"collection overwrite",
       [&] { slot(2)->laneToChannelMappingIs(LaneId(0), ChannelDesc(9, 9)); },
       {"laneToChannelMapping[0]"}},
      {"collection removal",
       [&] { slot(2)->laneToChannelMappingDel(LaneId(1)); },
       {"laneToChannelMapping[1]"}},
      {"trace length",
       [&] { slot(2)->scaledXcvrRxTraceLengthIs(3, 123.5f); },
       {"scaledXcvrRxTraceLength[3]"}},
      {"port removal", [&] { slot(2)->portDel(1); }, {"port[1]"}},
      {"port reference", [&] { slot(2)->portIs(2, ports_[4]); }, {"port[2]"}},
      {"transceiver strings",
       [&] {
         slot(3)->xcvr()->modelNameIs("XM-NEW");
         // At 5000 bytes this value is far longer than the others in the table, so a long payload
         // is covered as well.
         slot(3)->xcvr()->idEepromContentsIs(Kiv::String8(std::string(5000, 'e')));
         slot(3)->xcvr()->deviationIs("lowPowerMode", true);
       },
       {}},
      {"transceiver removed", [&] { slot(2)->xcvrDel(); }, {"xcvr"}},
      {"transceiver placed", [&] { slot(2)->xcvrIs(Inventory::SlotId(2))->serialNumIs("SN-2"); }, {"xcvr"}},
      {"slot removed", [&] { dir_->xcvrSlotDel(Inventory::SlotId(5)); }, {}},
      {"slot created",
       [&] { vantro::tools::populateSampleSlot(*dir_->xcvrSlotIs(Inventory::SlotId(77), "sfp"), nullptr); },
       {}},
      {"slot replaced with another type",
       [&] {
         // The slot type is given at construction, so another type needs a new slot. Both calls
         // run before the next settle(), and B must end with the "osfp" slot and nothing left from
         // the old one.
         dir_->xcvrSlotDel(Inventory::SlotId(7));
         dir_->xcvrSlotIs(Inventory::SlotId(7), "osfp")->derivedNameIs("Ethernet7-osfp");
       },
       {}},
  };
  for (Change const& c : changes) {
    // Cleared before the change is applied, so the comparison below sees this step's callbacks
    // alone.
    watched->heard.clear();
    c.apply();
    settle();
    expectInStep(c.what);
    EXPECT_EQ(watched->heard, c.heardOnSlot2) << c.what << ": B's observers hear each change once";
  }
  EXPECT_EQ(pair_.b().out()->records(), 0u) << "B sends nothing back";
}

TEST_F(ReplicationTest, UnderBufferPressureBConvergesOnTheLatestValues) {
  // The limits are set before mount(), so the first synchronisation runs under them too.
  pair_.capacityIs(1500);
  pair_.fragmentSizeIs(1);
  mount();
  // Each slot is written 30 times, once every ten rounds. Slot 10 gets i = 9, 19 and so on up to
  // 299, and only the last values have to be on B in the end.
  for (unsigned i = 0; i < 300; ++i) {
    Kiv::Ptr<Slot> s = dir_->xcvrSlot(Inventory::SlotId(1 + i % kSlots));
    s->scaledXcvrTxTraceLengthIs(static_cast<unsigned char>(i % 3), static_cast<float>(i));
    s->derivedNameIs(Kiv::format("name-%u", i));
    // Pumps at i = 0, 50, 100, 150, 200 and 250. Between two pumps 50 rounds with two writes each
    // pile up, 100 changes in all.
    if (i % 50 == 0) pair_.pump();  // delivery held back most of the time
  }
  settle();
  expectInStep("after the burst");
  // The last round has i = 299, and 1 + 299 % 10 is slot 10.
  EXPECT_EQ(mirror()->xcvrSlot(Inventory::SlotId(10))->derivedName(), Kiv::String8("name-299"));
}

TEST_F(ReplicationTest, AResynchronisationRemovesWhatTheSourceNoLongerHolds) {
  mount();
  settle();
  // Taken before the connection drops and used again at the end: the resynchronisation must bring
  // this same directory object up to date.
  Kiv::Ptr<SlotDir> m = mirror();
  ASSERT_TRUE(m);
  // The connection drops: what A writes meanwhile never arrives.
  pair_.disconnect();
  // The offline changes cover a removed slot, a slot replaced by one of another type, a removed
  // collection entry and a changed scalar.
  dir_->xcvrSlotDel(Inventory::SlotId(5));
  dir_->xcvrSlotDel(Inventory::SlotId(7));
  dir_->xcvrSlotIs(Inventory::SlotId(7), "cfp2");
  dir_->xcvrSlot(Inventory::SlotId(2))->laneToChannelMappingDel(LaneId(0));
  dir_->xcvrSlot(Inventory::SlotId(3))->derivedNameIs("renamed");
  // Discards what A queued while disconnected, before reconnecting. B can then learn of the
  // changes from the resynchronisation alone, which carries no separate removal records for them.
  pair_.a().out()->clear();
  pair_.reconnect();
  // A sends everything again, whole collections inside transactions.
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> sa = dir_->kivNboAttrLogSa(pair_.a().out());
  ASSERT_TRUE(sa);
  sa->doRemountSelf(pair_.a().out());
  settle();
  expectInStep("after the resynchronisation");
  EXPECT_FALSE(m->xcvrSlot(Inventory::SlotId(5)));
  EXPECT_EQ(m->xcvrSlot(Inventory::SlotId(7))->slotType(), Kiv::String8("cfp2"));
}

TEST_F(ReplicationTest, BadFramesFromThePeerLeaveBsStateIntact) {
  mount();
  settle();
  // The reference for all cases. Each round has to bring A back to this state, or the comparisons
  // of the next round would fail.
  std::string const before = canonicalDump(*mirror());
  struct Case {
    char const* what;
    std::function<void(std::vector<unsigned char>&)> damage;
    bool refused;  // false: a partial frame, which B waits for and never applies
  };
  std::vector<Case> const cases = {
      {"truncated", [](std::vector<unsigned char>& f) { f.resize(f.size() / 2); }, false},
      // These records are short: the length is f[0] and the flags f[1].
      {"undefined flag bits", [](std::vector<unsigned char>& f) { f[1] |= 0x40; }, true},
      {"overlong length",
       [](std::vector<unsigned char>& f) {
         // A length byte of 0x12, for example, becomes the two bytes 0x92 0x00, and the rest of
         // the frame moves back by one.
         f[0] |= 0x80;
         f.insert(f.begin() + 1, 0);
       },
       true},
      {"fixed size against the payload", [](std::vector<unsigned char>& f) { f[1] &= 0xfe; }, true},
  };
  for (Case const& c : cases) {
    // The tap alters A's frames on their way to B. It captures the case by reference, so it is
    // taken off again before the round ends.
    pair_.tapIs([&](Kiv::NboAttrLog::Endpoint&, std::vector<unsigned char>& f) { c.damage(f); });
    // The case's own text serves as the new name. It differs in each round, so A has a real change
    // to send.
    dir_->xcvrSlot(Inventory::SlotId(1))->derivedNameIs(c.what);
    bool refused = false;
    try {
      // A refused frame surfaces here as a StreamException. The truncated one raises nothing,
      // since B is still waiting for its second half.
      pair_.deliverAll(pair_.a());
    } catch (Kiv::StreamException const&) {
      refused = true;
    }
    EXPECT_EQ(refused, c.refused) << c.what;
    EXPECT_EQ(canonicalDump(*mirror()), before) << c.what << ": B keeps every value it had";
    // The connection is dropped cleanly and made again.
    pair_.tapIs(nullptr);
    // After the truncated case B still holds half a frame, and the next record's bytes would be
    // taken for the rest of it. The reset therefore comes before anything more is sent.
    pair_.b().demuxer()->reset();
    dir_->xcvrSlot(Inventory::SlotId(1))->derivedNameIs(Kiv::String8("Ethernet1"));
    settle();
    EXPECT_EQ(canonicalDump(*mirror()), before) << c.what << ": later records are applied again";
  }
}

// Two processes over an AF_UNIX socket: the child mirrors, the parent
// serves.  The child reports its dump through a pipe.
TEST(ReplicationProcessesTest, ADirectoryReplicatesBetweenTwoProcesses) {
  auto [source, sink] =
      Kiv::NboAttrLog::UnixSocketEndpoint::socketPair(Kiv::Name("source"), Kiv::Name("mirror"));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The fork comes before the ports and the directory are built, so the child has no copy of them
  // and can dump only what it decoded.
  pid_t const pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child gives up its copy of the source end. While that copy stayed open, the parent's
    // closing would not end the connection and the loop below would not finish.
    source = nullptr;
    close(fds[0]);
    while (sink->poll(50)) {
    }
    std::string dump;
    // The separately mounted ports are orphans too, so the cast picks out the directory.
    for (auto const& e : sink->demuxer()->orphans()) {
      if (auto* d = dynamic_cast<SlotDir*>(e.ptr())) dump = canonicalDump(*d);
    }
    ssize_t ignored = write(fds[1], dump.data(), dump.size());
    (void)ignored;
    close(fds[1]);
    // Leaves without running the test framework's exit handlers or the parent's destructors in the
    // child. Status 3 means that no directory arrived.
    _exit(dump.empty() ? 3 : 0);
  }
  sink = nullptr;
  // The parent must close its copy of the write end, or read() below would never report the end of
  // the data.
  close(fds[1]);
  auto ports = vantro::tools::samplePorts(24);
  Kiv::Ptr<SlotDir> dir = slotDirFactory("xcvrSlots");
  vantro::tools::populateSample(*dir, 24, ports);
  source->out()->capacityIs(2048);  // many small writes: reads split anywhere
  for (auto const& p : ports) source->mount(p);
  source->mount(dir);
  // Runs at least 20 rounds even if nothing seems pending, then goes on while bytes or flows are
  // queued, with 2000 rounds as the limit.
  for (int i = 0; i < 2000 && (source->unsent() || source->out()->flowsQueued() || i < 20); ++i)
    source->poll(5);
  // Made after the first contents have drained, so the child's dump also depends on an ordinary
  // later change.
  dir->xcvrSlot(Inventory::SlotId(4))->derivedNameIs("changed live");
  for (int i = 0; i < 2000 && (source->unsent() || source->out()->flowsQueued() || i < 20); ++i)
    source->poll(5);
  std::string const expected = canonicalDump(*dir);
  source = nullptr;  // closes the socket: the child's loop ends
  std::string got;
  char buf[4096];
  // The pipe is emptied before waitpid(). A dump larger than the pipe's buffer would otherwise
  // block the child in write() while the parent waited for it to exit.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(got, expected);
}

// The tools' source and a mirror process: a mirror that writes into what
// it mirrors is refused by the source, which keeps its value and goes on
// serving that mirror.
TEST(ReplicationToolsTest, ASourceRefusesWhatAMirrorWrites) {
  // The process id keeps test runs at the same time from sharing a socket path.
  std::string const path = "/tmp/vantro-test-" + std::to_string(getpid()) + ".sock";
  auto ports = vantro::tools::samplePorts(3);
  Kiv::Ptr<SlotDir> dir = slotDirFactory("xcvrSlots");
  vantro::tools::populateSample(*dir, 3, ports);
  vantro::tools::Source source(dir, ports, path);
  pid_t const pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The mirror: once in step, write into the mirrored slot 2, then wait
    // for the source's own change of slot 1.
    int status = 1;
    // The exit status tells the outcomes apart: 0 the later change was seen, 1 the loop ended
    // without it, 2 an exception, 3 no connection.
    try {
      vantro::tools::Mirror mirror(path, "m", nullptr);
      if (!mirror.connect(5000)) _exit(3);
      bool wrote = false;
      for (int i = 0; i < 2000 && mirror.pump(5); ++i) {
        Kiv::Ptr<SlotDir> m = mirror.dir();
        // Slot 3 is the highest of the three sample slots. Until it is there, slots 1 and 2 are
        // not touched.
        if (!m || !m->xcvrSlot(Inventory::SlotId(3))) continue;
        if (!wrote) {
          m->xcvrSlot(Inventory::SlotId(2))->derivedNameIs("written by the mirror");
          wrote = true;
        }
        // The parent sets this name only after its wait for a refused write, so seeing it shows
        // that the mirror is still served afterwards.
        if (m->xcvrSlot(Inventory::SlotId(1))->derivedName() == Kiv::String8("still served")) {
          status = 0;
          break;
        }
      }
    } catch (...) {
      status = 2;
    }
    _exit(status);
  }
  ASSERT_TRUE(source.awaitMirrors(1, 10000));
  // Stops at the first refusal. If none comes within 2000 rounds, the next expectation fails
  // instead of the test hanging.
  for (int i = 0; i < 2000 && source.refusedWrites() == 0; ++i) source.pump(5);
  EXPECT_GE(source.refusedWrites(), 1u);
  EXPECT_EQ(dir->xcvrSlot(Inventory::SlotId(2))->derivedName(), Kiv::String8("Ethernet2"))
      << "the source keeps its value";
  EXPECT_EQ(source.mirrors(), 1u) << "and goes on serving the mirror";
  dir->xcvrSlot(Inventory::SlotId(1))->derivedNameIs("still served");
  // If the child is never reaped, -1 remains, which does not read as a normal exit, and the
  // assertion below fails.
  int status = -1;
  // WNOHANG makes waitpid() return 0 while the child runs. The source must keep pumping meanwhile,
  // because a blocking wait would keep the change of slot 1 from being sent.
  for (int i = 0; i < 2000 && waitpid(pid, &status, WNOHANG) == 0; ++i) source.pump(5);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the mirror saw the source's later change";
}

}  // namespace
