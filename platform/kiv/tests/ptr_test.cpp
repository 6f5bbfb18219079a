/*
 * Tests reference-counted pointers, the shared string and nested exception guards. The pointer
 * tests are parameterised on a bool, so each runs once with thread-safe counting off and once with
 * it on. They hold an object that reports its destruction and its zero-references calls through
 * pointers to the test's own ints, which can still be read after the object is gone. The remaining
 * tests are plain ones and run with the mode switched off.
 */
#include <Kiv/Exception.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct Counted : Kiv::VFPtrInterface {
  explicit Counted(int* deaths, int* zeroCalls = nullptr) : deaths_(deaths), zeroCalls_(zeroCalls) {}
  ~Counted() override { ++*deaths_; }
  void zeroReferencesIs(bool) override {
    // Counted before the throw, so a failing notification still shows up in the total.
    if (zeroCalls_) ++*zeroCalls_;
    if (throwOnZero) throw std::runtime_error("observer failed");
  }
  int* deaths_;
  int* zeroCalls_;
  bool throwOnZero = false;
};

// Runs every pointer test in both pointer modes.
class PtrTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { Kiv::VFPtrInterface::enableThreadSafePointers = GetParam(); }
  // The mode is a static shared by the whole process; left on, it would carry over into tests
  // outside this fixture.
  void TearDown() override { Kiv::VFPtrInterface::enableThreadSafePointers = false; }
};

TEST_P(PtrTest, BirthReferenceIsAdoptedAndLastReleaseDestroys) {
  int deaths = 0, zeros = 0;
  {
    Kiv::Ptr<Counted> p = Kiv::make<Counted>(&deaths, &zeros);
    EXPECT_EQ(p->references(), 1u);
    Kiv::Ptr<Counted> q = p;
    EXPECT_EQ(p->references(), 2u);
    // A pointer to the const base shares the same count: p, q and base make 3.
    Kiv::Ptr<Kiv::PtrInterface const> base = q;
    EXPECT_EQ(p->references(), 3u);
    q = nullptr;
    base = nullptr;
    EXPECT_EQ(p->references(), 1u);
    EXPECT_EQ(deaths, 0);
  }
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(zeros, 1);
}

TEST_P(PtrTest, NondestructingObjectSurvivesZeroReferences) {
  int deaths = 0, zeros = 0;
  Counted* raw = new Counted(&deaths, &zeros);
  // Must be set before the adopting pointer goes out of scope, or that release would delete the
  // object and leave raw dangling.
  raw->isNondestructingIs(true);
  { Kiv::Ptr<Counted> p = Kiv::adopt(raw); }
  EXPECT_EQ(deaths, 0);
  EXPECT_EQ(zeros, 1);
  EXPECT_EQ(raw->references(), 0u);
  // With the flag cleared, taking the count from 0 to 1 and back to 0 destroys the object, which
  // would otherwise leak.
  raw->isNondestructingIs(false);
  raw->newRef();
  raw->deleteRef();
  EXPECT_EQ(deaths, 1);
}

// The last release runs in a counted pointer's destructor: a failing
// zero-references notification must neither end the process nor leave the
// object behind.
TEST_P(PtrTest, ThrowingZeroReferencesStillDestroysTheObject) {
  int deaths = 0, zeros = 0;
  {
    Kiv::Ptr<Counted> p = Kiv::make<Counted>(&deaths, &zeros);
    p->throwOnZero = true;
  }
  EXPECT_EQ(zeros, 1);
  EXPECT_EQ(deaths, 1);
}

TEST_P(PtrTest, FlagBitsAreIndependentOfTheCount) {
  int deaths = 0;
  Kiv::Ptr<Counted> p = Kiv::make<Counted>(&deaths);
  p->kivMarkedForDeletionIs(true);
  p->hasNotificationActiveIs(true);
  EXPECT_EQ(p->referenceWord(), 1u | (1u << 29) | (1u << 31));
  Kiv::Ptr<Counted> q = p;
  EXPECT_EQ(p->references(), 2u);
  EXPECT_TRUE(p->kivMarkedForDeletion());
  p->kivMarkedForDeletionIs(false);
  // The count is now 2 for p and q. Clearing the deletion mark drops bit 31 and leaves bit 29, the
  // active notification, untouched.
  EXPECT_EQ(p->referenceWord(), 2u | (1u << 29));
}

INSTANTIATE_TEST_SUITE_P(BothModes, PtrTest, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "ThreadSafe" : "Plain"; });

TEST(ValidPtrTest, NullRaisesRangeException) {
  try {
    Kiv::ValidPtr<Kiv::PtrInterface> v(Kiv::Ptr<Kiv::PtrInterface>(nullptr));
    FAIL() << "no exception";
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(), "null ValidPtr");
    EXPECT_TRUE(e.ids().test(12));
  }
}

TEST(String8Test, SharesRepresentationAndComparesByContent) {
  Kiv::String8 empty;
  EXPECT_EQ(empty.references(), 0u);  // no allocation for empty strings
  Kiv::String8 a("slot-1");
  Kiv::String8 b = a;
  EXPECT_TRUE(a.sharesDataWith(b));
  EXPECT_EQ(a.references(), 2u);
  // Built from a view, so it gets its own representation; equality and hash must therefore depend
  // on the characters.
  Kiv::String8 c(std::string_view("slot-1"));
  EXPECT_FALSE(a.sharesDataWith(c));
  EXPECT_EQ(a, c);
  EXPECT_EQ(a.hash(), c.hash());
  EXPECT_LT(Kiv::String8("a"), Kiv::String8("b"));
  EXPECT_EQ(Kiv::format("MboDevice(%d)", 3), Kiv::String8("MboDevice(3)"));
  EXPECT_EQ(Kiv::String8("ab") + Kiv::String8("cd"), Kiv::String8("abcd"));
}

TEST(String8Test, IteratorKeepsStringAliveAndReportsOffset) {
  Kiv::String8::IteratorConst it;
  {
    Kiv::String8 s("xyz");
    // The iterator outlives s, so it must itself keep the characters alive. One step into "xyz"
    // gives offset 1 with 2 remaining.
    it = s.begin();
  }
  ++it;
  EXPECT_EQ(*it, 'y');
  EXPECT_EQ(it.offset(), 1u);
  EXPECT_EQ(it.remaining(), 2u);
}

TEST(ExpectTest, GuardsNest) {
  EXPECT_FALSE(Kiv::Expect::isExpected(12));
  {
    Kiv::Expect outer(12);
    {
      Kiv::Expect inner(12);
      EXPECT_EQ(Kiv::Expect::depth(12), 2u);
      Kiv::RangeException e("x");
      EXPECT_TRUE(e.wasExpected());
    }
    // Guards are counted per id: the inner one ending takes the depth from 2 to 1, so 12 is still
    // expected.
    EXPECT_TRUE(Kiv::Expect::isExpected(12));
  }
  EXPECT_FALSE(Kiv::Expect::isExpected(12));
  EXPECT_FALSE(Kiv::RangeException("x").wasExpected());
}

}  // namespace
