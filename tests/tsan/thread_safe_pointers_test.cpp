// With the runtime's thread-safe pointer mode on, counted objects and
// strings shared by several threads keep exact counts: copies taken and
// dropped concurrently lose no reference, and an object released last on
// any thread is destroyed exactly once.  Meant for ThreadSanitizer
// (tools/tsan.sh), which reports any count that is not changed atomically;
// the counts checked here catch a lost update even without it.
//
// Only counts are shared: each thread copies from a pointer of its own, as
// the mode promises (a Ptr variable itself is not made thread-safe).
#include <Inventory/Xcvr/SlotDir.h>
#include <Kiv/Builtin.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Kiv::Ptr;

constexpr int kThreads = 8;
constexpr int kRounds = 20000;

class Counted : public Kiv::VFPtrInterface {
 public:
  explicit Counted(std::atomic<int>* deaths) : deaths_(deaths) {}
  ~Counted() override { deaths_->fetch_add(1); }

 private:
  std::atomic<int>* deaths_;
};

class ThreadSafePointers : public ::testing::Test {
 protected:
  void SetUp() override { Kiv::VFPtrInterface::enableThreadSafePointers = true; }
  void TearDown() override { Kiv::VFPtrInterface::enableThreadSafePointers = false; }

  // Runs `body(thread)` on kThreads threads started together.
  template <class F>
  static void onThreads(F body) {
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        body(t);
      });
    }
    for (auto& th : threads) th.join();
  }
};

TEST_F(ThreadSafePointers, CopiesTakenAndDroppedOnManyThreadsLoseNoCount) {
  std::atomic<int> deaths{0};
  Ptr<Counted> const shared = Kiv::make<Counted>(&deaths);
  std::vector<Ptr<Counted>> own(kThreads, shared);  // one pointer per thread to copy from
  onThreads([&](int t) {
    std::vector<Ptr<Counted>> held;
    for (int i = 0; i < kRounds; ++i) {
      Ptr<Counted> copy = own[t];
      held.push_back(copy);
      if (held.size() == 16) held.clear();
      Ptr<Kiv::PtrInterface const> base = copy;  // a converting copy counts too
    }
  });
  EXPECT_EQ(shared->references(), 1u + kThreads);
  own.clear();
  EXPECT_EQ(shared->references(), 1u);
  EXPECT_EQ(deaths.load(), 0);
}

TEST_F(ThreadSafePointers, TheLastReleaseOnAnyThreadDestroysExactlyOnce) {
  constexpr int kObjects = 2000;
  std::atomic<int> deaths{0};
  // Every thread gets its own pointer to each object; the creator lets go
  // first, so whichever thread drops last destroys it.
  std::vector<std::vector<Ptr<Counted>>> perThread(kThreads);
  {
    std::vector<Ptr<Counted>> objects;
    for (int i = 0; i < kObjects; ++i) objects.push_back(Kiv::make<Counted>(&deaths));
    for (auto& v : perThread) v = objects;
  }
  onThreads([&](int t) {
    auto& mine = perThread[t];
    for (int i = 0; i < kObjects; ++i) mine[(i * (t + 1)) % kObjects] = nullptr;
    mine.clear();
  });
  EXPECT_EQ(deaths.load(), kObjects);
}

TEST_F(ThreadSafePointers, SharedStringsKeepTheirCount) {
  Kiv::String8 const value(std::string(100, 's'));
  std::vector<Kiv::String8> own(kThreads, value);
  onThreads([&](int t) {
    for (int i = 0; i < kRounds; ++i) {
      Kiv::String8 copy = own[t];
      Kiv::String8 moved = std::move(copy);
      if (moved.size() != 100) std::abort();
    }
  });
  EXPECT_EQ(value.references(), 1u + kThreads);
  own.clear();
  EXPECT_EQ(value.references(), 1u);
}

TEST_F(ThreadSafePointers, EntitiesOfADirectoryAreHeldAndReleasedConcurrently) {
  Ptr<Inventory::Xcvr::SlotDir> dir = Inventory::Xcvr::slotDirFactory("xcvrSlots");
  for (unsigned i = 1; i <= 16; ++i) dir->xcvrSlotIs(Inventory::SlotId(i), "osfp");
  std::vector<std::vector<Ptr<Inventory::Xcvr::Slot>>> own(kThreads);
  for (auto& v : own) {
    for (unsigned i = 1; i <= 16; ++i) v.push_back(dir->xcvrSlot(Inventory::SlotId(i)));
  }
  std::vector<std::uint32_t> before;
  for (unsigned i = 1; i <= 16; ++i) before.push_back(dir->xcvrSlot(Inventory::SlotId(i))->references());
  onThreads([&](int t) {
    for (int i = 0; i < kRounds / 4; ++i) {
      Ptr<Inventory::Xcvr::Slot> copy = own[t][static_cast<std::size_t>(i) % 16];
      Ptr<Kiv::Entity> asEntity = copy;
      if (!asEntity) std::abort();
    }
  });
  for (unsigned i = 1; i <= 16; ++i)
    EXPECT_EQ(dir->xcvrSlot(Inventory::SlotId(i))->references(), before[i - 1]) << "slot " << i;
}

// A thread reuses the value wrapper it handed out last only once nobody else
// holds it: wrappers passed to other threads keep the value they were made
// with until those threads drop them.
TEST_F(ThreadSafePointers, AValueWrapperIsReusedOnlyAfterItsLastHolderOnAnyThreadDropsIt) {
  struct Handed {
    Ptr<Kiv::Builtin<unsigned int>> wrapper;
    unsigned int value;
  };
  std::mutex mutex;
  std::deque<Handed> queue;
  std::atomic<int> producersLeft{kThreads / 2};
  std::atomic<int> mismatches{0};
  onThreads([&](int t) {
    if (t % 2 == 0) {
      for (int i = 0; i < kRounds / 4; ++i) {
        unsigned int const v = static_cast<unsigned int>(t * kRounds + i);
        Ptr<Kiv::Builtin<unsigned int>> w = Kiv::Builtin<unsigned int>::genericIfIs(v, false);
        if (i % 2 == 0) {
          std::lock_guard<std::mutex> lock(mutex);
          queue.push_back({std::move(w), v});
        }  // otherwise dropped here, so that the spare can serve again
      }
      producersLeft.fetch_sub(1);
      return;
    }
    for (;;) {
      std::optional<Handed> h;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (!queue.empty()) {
          h = std::move(queue.front());
          queue.pop_front();
        }
      }
      if (h) {
        if (h->wrapper->value() != h->value) mismatches.fetch_add(1);
        continue;
      }
      if (producersLeft.load() == 0) {
        std::lock_guard<std::mutex> lock(mutex);
        if (queue.empty()) return;
      }
    }
  });
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
