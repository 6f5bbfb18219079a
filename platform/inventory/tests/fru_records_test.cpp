// The records a unit's adapter writes for each inherited attribute, read
// back from the log's bytes with the platform's frame reader; the
// component record and its references; ports announced to a peer.

#include <Inventory/FruComponent.h>
#include <Inventory/Port.h>
#include <Inventory/PortAttrLog.h>
#include <Kiv/ByteConnection.h>

#include <functional>

#include "FruLogFixture.h"

namespace {

using namespace frulog;
using Inventory::ComponentBase;
using Kiv::ByteConnection::In;

// One row of the table below: a change to the unit and the record it must produce. A size that
// varies goes with a fixedSize of 0, and a null check means a plain string, for which reading it
// as a piece is enough.
struct RecordCase {
  char const* what;
  std::function<void(FruBase&)> change;
  AttributeId attr;
  bool sizeVaries;
  std::uint32_t fixedSize;
  // Reads the payload and checks it; the payload must then be used up.
  std::function<void(In&, Frame const&)> check;
};

void piece(In&, Frame const& f, char const* text) {
  // Starting at 1 means the check for 0 can pass only if pieceText really stores the count.
  std::size_t pending = 1;
  EXPECT_EQ(pieceText(f, &pending), text);
  EXPECT_EQ(pending, 0u) << "one piece carries a short value whole";
}

TEST_F(FruLogTest, EachInheritedAttributeWritesItsRecordInTheWidthsTheDecoderReads) {
  Ptr<Sa> sa = attach();
  // The rows share one unit and run in order, so a row may build on an earlier one: the removal of
  // dev-a produces a record only because the row before it added that entry.
  std::vector<RecordCase> const cases = {
      {"isNondestructing", [](FruBase& f) { f.isNondestructingIs(true); }, 6, false, 1,
       [](In& in, Frame const&) { EXPECT_TRUE(in.nextbool()); }},
      {"description", [](FruBase& f) { f.descriptionIs("SFP+ 10G"); }, 258, true, 0,
       [](In& in, Frame const& f) {
         // pieceText works from the frame and not from this reader, so the payload is skipped
         // afterwards to meet the check that it was used up.
         piece(in, f, "SFP+ 10G");
         in.nextBytes(static_cast<unsigned>(f.payload.size()));
       }},
      {"modelName", [](FruBase& f) { f.modelNameIs("m"); }, 259, true, 0, nullptr},
      {"vendorType", [](FruBase& f) { f.vendorTypeIs("v"); }, 260, true, 0, nullptr},
      {"hardwareRev", [](FruBase& f) { f.hardwareRevIs("h"); }, 261, true, 0, nullptr},
      {"firmwareRev", [](FruBase& f) { f.firmwareRevIs("f"); }, 262, true, 0, nullptr},
      {"serialNum", [](FruBase& f) { f.serialNumIs("s"); }, 263, true, 0, nullptr},
      {"mfgName", [](FruBase& f) { f.mfgNameIs("n"); }, 264, true, 0, nullptr},
      {"mfgDate", [](FruBase& f) { f.mfgDateIs("d"); }, 265, true, 0, nullptr},
      {"api", [](FruBase& f) { f.apiIs("a"); }, 266, true, 0, nullptr},
      {"requirement", [](FruBase& f) { f.requirementIs(Inventory::notRequired); }, 267, false, 4,
       [](In& in, Frame const&) { EXPECT_EQ(in.nextU32(), 3u); }},
      {"uNum", [](FruBase& f) { f.uNumIs(0xbeef); }, 268, false, 2,
       [](In& in, Frame const&) { EXPECT_EQ(in.nextU16(), 0xbeef); }},
      {"kvn", [](FruBase& f) { f.kvnIs("k"); }, 386, true, 0, nullptr},
      {"deviation entry", [](FruBase& f) { f.deviationIs("dev-a", true); }, 387, true, 0,
       [](In& in, Frame const&) {
         EXPECT_EQ(in.nextString(), String8("dev-a"));
         EXPECT_TRUE(in.nextbool());
       }},
      {"deviation removal: the key only", [](FruBase& f) { f.deviationDel(String8("dev-a")); }, -387, true, 0,
       [](In& in, Frame const&) { EXPECT_EQ(in.nextString(), String8("dev-a")); }},
      {"managingCellId", [](FruBase& f) { f.managingCellIdIs(Cell::CellId(0x1234)); }, 389, false, 2,
       [](In& in, Frame const&) { EXPECT_EQ(in.nextU16(), 0x1234); }},
      {"sliceId", [](FruBase& f) { f.sliceIdIs("slice"); }, 390, true, 0, nullptr},
      {"valid", [](FruBase& f) { f.validIs(true); }, 391, false, 1,
       [](In& in, Frame const&) { EXPECT_TRUE(in.nextbool()); }},
      {"generationId", [](FruBase& f) { f.generationIdIs(Fru::GenerationId(0xdeadbeef)); }, 392, false, 4,
       [](In& in, Frame const&) { EXPECT_EQ(in.nextU32(), 0xdeadbeefu); }},
      {"component removed: nothing", [](FruBase& f) { f.componentIs("c", nullptr), f.componentDel(); }, -388,
       false, 0, [](In&, Frame const&) {}},
  };
  for (RecordCase const& c : cases) {
    SCOPED_TRACE(c.what);
    // Draining first removes what the previous row left. Filtering by id then matters for rows
    // that cause several records, such as the last one, which creates a component before removing
    // it.
    frames();
    c.change(*fru);
    std::vector<Frame> fs = of(frames(), c.attr);
    ASSERT_EQ(fs.size(), 1u);
    Frame const& f = fs.front();
    EXPECT_EQ(f.header.entityId, sa->entityId());
    EXPECT_EQ(f.header.sizeVaries, c.sizeVaries);
    EXPECT_EQ(f.header.fixedSize, c.fixedSize);
    EXPECT_EQ(f.header.childCode, 0u);
    EXPECT_FALSE(f.header.lastFlag);
    In in(f.payload);
    if (c.check) {
      c.check(in, f);
    } else {
      pieceText(f);
      in.nextBytes(static_cast<unsigned>(f.payload.size()));
    }
    // A payload longer than the reader expects would leave bytes over here, and a shorter one
    // would make the reader throw, so the two sides have to agree on every width.
    EXPECT_TRUE(in.atEnd()) << "payload read exactly";
  }
  fru->isNondestructingIs(false);  // so that the unit goes with its last reference
}

TEST_F(FruLogTest, AnEmptyStringIsOneRecordWithAnEmptyPayload) {
  // The description needs a value first; setting an empty string on an empty one would be no
  // change to record.
  fru->descriptionIs("x");
  attach();
  fru->descriptionIs("");
  std::vector<Frame> fs = of(frames(), 258);
  // The record must still be sent, because the peer holds "x" and has to clear it. An empty
  // payload, without even a piece header, stands for the empty string.
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_TRUE(fs[0].payload.empty());
}

TEST_F(FruLogTest, TheComponentRecordNamesItsChildAndItsDirectoryOnThisLog) {
  Ptr<Sa> sa = attach();
  auto onLog = Kiv::make<Kiv::Dir>("cards");
  auto offLog = Kiv::make<Kiv::Dir>("elsewhere");
  // Only this directory gets an adapter on the log, so the loop below covers one directory that
  // has an id there and one that has none.
  onLog->kivNboAttrLogSaIs({}, 1, out(), nullptr);

  for (Kiv::Dir* dir : {onLog.ptr(), offLog.ptr()}) {
    SCOPED_TRACE(dir->name().c_str());
    frames();
    // The old component is removed first so that each round creates a new one under another name,
    // with its own record and its own id.
    fru->componentDel();
    Ptr<Kiv::Entity> c = fru->componentIs(dir == onLog.ptr() ? "cpu" : "fan", dir);
    ASSERT_TRUE(c->kivHasAttrLogInterface()) << "the child can carry an id";
    std::vector<Frame> fs = of(frames(), 388);
    ASSERT_EQ(fs.size(), 1u);
    EXPECT_TRUE(fs[0].header.sizeVaries);
    EXPECT_EQ(fs[0].header.childCode, Kiv::NboAttrLog::kChildRecordCode);
    In in(fs[0].payload);
    // The payload is the child's name, then two 64-bit ids: the directory's, which is null when it
    // has no adapter here, and the child's own.
    EXPECT_EQ(in.nextString(), c->name().string());
    // A directory with no adapter on this log could never be resolved: none.
    Kiv::EntityId const dirId =
        dir == onLog.ptr() ? onLog->entityId(out(), false, true, true) : Kiv::EntityId();
    EXPECT_EQ(in.nextU64(), dirId.value());
    EXPECT_EQ(in.nextU64(), c->entityId(out(), false, true, true).value())
        << "the child's own id on this log";
    EXPECT_TRUE(in.atEnd());
  }
  // The replaced component's adapter left the demultiplexer with it.
  EXPECT_EQ(sa->componentNboAttrLogAdapter(fru->component())->kivNotifierEntity(), fru->component().ptr());
  // Two components were created in the loop, but only the second is still attached. Counting
  // reactors by the type of their entity would show a leftover adapter of the first as a 2.
  std::size_t components = 0;
  for (auto const& [id, r] : a().demuxer()->reactors()) {
    components += dynamic_cast<Inventory::FruComponent const*>(r->kivNotifierEntity()) != nullptr;
  }
  EXPECT_EQ(components, 1u);
}

TEST_F(FruLogTest, AComponentWhoseDirectoryHasNoIdYetIsOwedUntilItHasOne) {
  Ptr<Sa> sa = attach();
  auto dir = Kiv::make<Kiv::Dir>("cards");
  Ptr<Kiv::Entity::KivNboAttrLogSa> dirSa = dir->kivNboAttrLogSaIs({}, 1, out(), nullptr);
  // The id is kept so that the same one can be given back later, and the record that is finally
  // sent can be compared with it.
  Kiv::EntityId const dirId = dirSa->entityId();
  dirSa->entityIdIs(Kiv::EntityId());  // attached, but its id is not available on the log
  frames();
  fru->componentIs("cpu", dir.ptr());
  EXPECT_TRUE(frames().empty()) << "no partial record reaches the peer";
  ASSERT_NE(sa->kivFlow(), nullptr);
  EXPECT_TRUE(sa->kivFlow()->kivIsDirty(388));

  // 392 comes after 388 in the walk, so marking it shows whether a record that cannot be written
  // yet holds up the attributes behind it.
  sa->kivFlow()->kivIsGenerationIdDirtyIs(true);
  out()->service();
  std::vector<Frame> meanwhile = frames();
  EXPECT_TRUE(of(meanwhile, 388).empty()) << "still unavailable: retried, still owed";
  EXPECT_EQ(of(meanwhile, 392).size(), 1u) << "what follows does not wait for it";
  dirSa->doEntityIdIs(dirId, a().demuxer(), true);
  out()->service();
  std::vector<Frame> fs = of(frames(), 388);
  ASSERT_EQ(fs.size(), 1u);
  In in(fs[0].payload);
  // The name comes first in the payload and has to be read to reach the directory's id.
  in.nextString();
  EXPECT_EQ(in.nextU64(), dirId.value());
  EXPECT_EQ(sa->flowOut(), nullptr) << "nothing owed any more: the flow is dropped";
}

TEST_F(FruLogTest, AComponentCreatedFromThePeerBindsItsAdapterToThePeersIdAndWritesNothing) {
  Ptr<Sa> sa = attach();
  frames();
  // The decoder leaves the peer's id for its component at the read position
  // of the log's inbound side and applies the record with suppressEcho set.
  Kiv::EntityId const peerId((7u << 2) | 2u | 1u);
  Kiv::Connection::Out bytes;
  bytes.putU64(peerId.value());
  Ptr<Kiv::NboAttrLog::In> in = out()->reverseLog();
  // The size before the append is the offset of the first new byte, so the read position ends up
  // exactly on the eight bytes of the id, whatever the log held before.
  std::size_t const at = in->size();
  in->append(bytes.bytes().data(), bytes.size());
  in->positionIs(at);
  sa->flagIs(Sa::kSuppressEchoBit, true);
  Ptr<Kiv::Entity> c = fru->componentIs("cpu", nullptr);

  EXPECT_FALSE(sa->flag(Sa::kSuppressEchoBit));
  EXPECT_TRUE(frames().empty());
  Ptr<Kiv::StreamAdapter> bound = a().demuxer()->reactor(peerId);
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(bound->kivNotifierEntity(), c.ptr());
  // Creation from the peer suppresses only the echo. The new adapter's outbound side stays on, so
  // later local changes to the component can still be written.
  EXPECT_FALSE(bound->flag(Sa::kOutboundOffBit));
}

TEST_F(FruLogTest, EchoAndMutingWriteNothing) {
  Ptr<Sa> sa = attach();
  frames();
  // The flag covers a single change: the adapter skips the record and clears the bit, so a flag
  // set without a following change would swallow the next unrelated one.
  sa->flagIs(Sa::kSuppressEchoBit, true);
  fru->uNumIs(1);
  EXPECT_TRUE(frames().empty());
  EXPECT_FALSE(sa->flag(Sa::kSuppressEchoBit)) << "the swallowed echo clears the bit";
  fru->uNumIs(2);
  EXPECT_EQ(of(frames(), 268).size(), 1u) << "the next change is written";

  sa->flagIs(Sa::kMutedBit, true);
  // Both bits are set to show which is tested first. Muting returns before the echo bit is looked
  // at, so the bit outlives three changes of different kinds.
  sa->flagIs(Sa::kSuppressEchoBit, true);
  fru->uNumIs(3);
  fru->deviationIs("d", true);
  fru->descriptionIs("muted");
  EXPECT_TRUE(frames().empty());
  EXPECT_TRUE(sa->flag(Sa::kSuppressEchoBit)) << "muting touches nothing, not even the echo bit";
}

TEST_F(FruLogTest, AWriteThroughAReadOnlyAdapterFailsTheMutatorAndWritesNothing) {
  Kiv::PtrInterface::NotifieeConst::Kiv_BitSet checked;
  checked.set(Sa::kCheckWritableBit);
  Ptr<Sa> sa = attach(checked);
  out()->readOnlyIs(true);
  frames();
  // The value is stored before the adapter is told, so the exception reports a change that did not
  // reach the log, not one that was undone. A caller must not take it to mean that the old value
  // is back.
  EXPECT_THROW(fru->uNumIs(5), Kiv::InternalException) << "not a success";
  EXPECT_EQ(fru->uNum(), 5) << "the value stays stored";
  EXPECT_THROW(fru->deviationIs("d", true), Kiv::InternalException);
  EXPECT_TRUE(frames().empty());
  EXPECT_FALSE(sa->flag(Sa::kSuppressEchoBit));

  // The log is still read-only here; only the runtime's answer has changed, and the record goes
  // out.
  a().demuxer()->settings().throwReadOnly = false;  // the runtime lets it pass
  fru->uNumIs(6);
  EXPECT_EQ(of(frames(), 268).size(), 1u);
}

TEST_F(FruLogTest, AttachingTwiceGivesTheFirstAdapterAndOneNotifiee) {
  // The observer is registered before the adapter, so finding the adapter at the head below proves
  // that it is put in front and not just in order of registration.
  auto observer = Kiv::make<FruBase::Notifiee>();
  observer->notifierIs(fru);
  observer->isRegisteredNotifieeIs(true);
  Ptr<Sa> first = attach();
  Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags;
  flags.set(Sa::kDirectModeBit - 1);  // a notification bit (19 lies inside the mask)
  // The second call passes different flags but the same log. The log decides which adapter is
  // returned, and no second notifiee is added, which would write each change twice.
  Ptr<Kiv::Entity::KivNboAttrLogSa> again = fru->kivNboAttrLogSaIs(flags, 1, out(), nullptr);
  EXPECT_EQ(again.ptr(), first.ptr());
  EXPECT_EQ(fru->kivNotifieeList().count(), 2u) << "the observer and one adapter notifiee";
  // The adapter's notifiee stands before observers registered earlier.
  EXPECT_EQ(fru->kivNotifieeList().head(), first->kivNotifieeAdapter());
  EXPECT_THROW(fru->kivNboAttrLogSaIs({}, 1, nullptr, nullptr), Kiv::RangeException);

  // Switched off, the adapter hears nothing; switched on again, it is first
  // again, ahead of an observer registered meanwhile.
  frames();
  first->hasNotificationActiveIs(false);
  fru->uNumIs(9);
  EXPECT_TRUE(frames().empty());
  auto late = Kiv::make<FruBase::Notifiee>();
  late->notifierIs(fru);
  late->isRegisteredNotifieeIs(true);
  first->hasNotificationActiveIs(true);
  EXPECT_EQ(fru->kivNotifieeList().head(), first->kivNotifieeAdapter());
  fru->uNumIs(10);
  EXPECT_EQ(of(frames(), 268).size(), 1u);
  // Marked for deletion, it is switched off; unmarked, on.
  first->kivDoZombieReactors(true);
  fru->uNumIs(11);
  EXPECT_TRUE(frames().empty());
  first->kivDoZombieReactors(false);
  fru->uNumIs(12);
  EXPECT_EQ(of(frames(), 268).size(), 1u);
  late->isRegisteredNotifieeIs(false);
  observer->isRegisteredNotifieeIs(false);
}

TEST_F(FruLogTest, AUnitThatDiesBeforeItsWeakAdapterLeavesItSafe) {
  Kiv::PtrInterface::NotifieeConst::Kiv_BitSet weak;
  weak.set(Sa::kWeakRefBit);
  Ptr<Sa> sa = attach(weak);
  // With the weak bit the adapter does not keep the unit alive, so dropping this reference
  // destroys the unit while sa still holds the adapter.
  fru = nullptr;
  EXPECT_EQ(sa->fru(), nullptr);
  // A late notification and a late turn of the scheduler can both reach an adapter whose unit is
  // gone. Each must return without touching the unit, and the 0 reports that nothing is left to
  // send.
  sa->doNotification(258, nullptr);
  EXPECT_EQ(sa->handleAttrFlowOut(0), 0);
}

// --- ports ------------------------------------------------------------------------

TEST_F(FruLogTest, APortMountedOnOneSideAppearsOnThePeerAndResolvesItsReferences) {
  auto port = Kiv::make<Inventory::Port>("Ethernet7");
  // The description is set before mounting, so it travels inside the record that announces the
  // port, which is why one delivered record is enough for the mirror to have it.
  port->descriptionIs("front panel, cage 7");
  Ptr<Kiv::Entity::KivNboAttrLogSa> sa = a().mount(port);
  ASSERT_NE(dynamic_cast<Inventory::Port::KivNboAttrLogSa*>(sa.ptr()), nullptr);
  EXPECT_EQ(pair.deliverAll(a()), 1u) << "the orphan record alone";

  auto const& orphans = pair.b().demuxer()->orphans();
  ASSERT_EQ(orphans.size(), 1u);
  auto* mirror = dynamic_cast<Inventory::Port*>(orphans[0].ptr());
  ASSERT_NE(mirror, nullptr);
  EXPECT_EQ(mirror->name(), Kiv::Name("Ethernet7"));
  EXPECT_EQ(mirror->description(), String8("front panel, cage 7"));

  // A reference written on a's log (as a slot's port entry carries it)
  // reads back on b as the mirror.
  Kiv::Connection::Out ref;
  ref.putU64(port->entityId(out(), false, true, true).value());
  auto in =
      Kiv::make<Kiv::NboAttrLog::In>(std::vector<unsigned char>(ref.bytes().begin(), ref.bytes().end()));
  // An id means something only to a demultiplexer. With b's attached, the number written on a's
  // log is looked up among b's entities and yields the mirror.
  in->demuxerIs(pair.b().demuxer());
  EXPECT_EQ(in->nextEntity<Inventory::Port>().ptr(), mirror);
  in->demuxerIs(nullptr);
}

TEST_F(FruLogTest, APortAnnouncementWithShortArgumentsMakesNoPort) {
  auto port = Kiv::make<Inventory::Port>("Ethernet1");
  a().mount(port);
  // The last section takes 1 + 4 + 8 = 13 bytes and the length before it 4, so the byte changed is
  // the 17th from the end, the high byte of the length. The length then reads 0x7f000000, far more
  // than the section holds.
  pair.tapIs([](Kiv::NboAttrLog::Endpoint&, std::vector<unsigned char>& frame) {
    // The frame ends with the empty description's u32 length and section
    // 4 (u8 4, u32 8, u64 id): declare a description longer than the
    // arguments section holds.
    frame.at(frame.size() - 8 - 4 - 1 - 4) = 0x7f;
  });
  EXPECT_THROW(pair.deliverAll(a()), Kiv::StreamException);
  // The port must not be left half made: when its arguments cannot be read, the exception comes
  // before anything is kept as an orphan.
  EXPECT_TRUE(pair.b().demuxer()->orphans().empty());
}

}  // namespace
