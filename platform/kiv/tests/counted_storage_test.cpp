// Storage of small counted objects: every object keeps its own bytes
// whatever else is made and released around it, on this thread or others,
// and objects may outlive the thread that made them or die on another one.
#include <Kiv/Ptr.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// A counted object of N bytes of payload that it fills with its own
// pattern and checks on destruction.
template <std::size_t N>
class Filled : public Kiv::VFPtrInterface {
 public:
  explicit Filled(std::uint8_t seed) : seed_(seed) {
    for (std::size_t i = 0; i < N; ++i) bytes_[i] = static_cast<std::uint8_t>(seed + i);
  }
  ~Filled() override { intact_ = intact(); }
  bool intact() const {
    for (std::size_t i = 0; i < N; ++i) {
      if (bytes_[i] != static_cast<std::uint8_t>(seed_ + i)) return false;
    }
    return true;
  }
  static inline bool intact_ = true;

 private:
  std::uint8_t seed_;
  std::uint8_t bytes_[N];
};

// Objects of several sizes (inside and beyond the small classes), made and
// released in an interleaved order.
template <class Make>
std::vector<Kiv::Ptr<Kiv::VFPtrInterface>> makeMany(int n, Make make) {
  std::vector<Kiv::Ptr<Kiv::VFPtrInterface>> v;
  for (int i = 0; i < n; ++i) v.push_back(make(i));
  return v;
}

Kiv::Ptr<Kiv::VFPtrInterface> makeOne(int i) {
  auto const seed = static_cast<std::uint8_t>(i);
  switch (i % 4) {
    case 0:
      return Kiv::make<Filled<1>>(seed);
    case 1:
      return Kiv::make<Filled<40>>(seed);
    case 2:
      return Kiv::make<Filled<100>>(seed);
    default:
      return Kiv::make<Filled<300>>(seed);
  }
}

template <std::size_t N>
bool intactAs(Kiv::VFPtrInterface const* p) {
  auto const* f = dynamic_cast<Filled<N> const*>(p);
  return !f || f->intact();
}

bool intact(std::vector<Kiv::Ptr<Kiv::VFPtrInterface>> const& v) {
  for (auto const& p : v) {
    if (!intactAs<1>(p.ptr()) || !intactAs<40>(p.ptr()) || !intactAs<100>(p.ptr()) || !intactAs<300>(p.ptr()))
      return false;
  }
  return true;
}

TEST(CountedStorage, ObjectsKeepTheirBytesWhileOthersComeAndGo) {
  auto kept = makeMany(2000, makeOne);
  for (std::size_t i = 0; i < kept.size(); i += 3) kept[i] = nullptr;  // holes to be reused
  auto more = makeMany(3000, makeOne);
  EXPECT_TRUE(intact(kept));
  EXPECT_TRUE(intact(more));
  kept.clear();
  more.clear();
  EXPECT_TRUE(Filled<1>::intact_ && Filled<40>::intact_ && Filled<100>::intact_ && Filled<300>::intact_);
}

TEST(CountedStorage, ObjectsOutliveTheirThreadAndDieOnAnother) {
  std::vector<Kiv::Ptr<Kiv::VFPtrInterface>> fromThread;
  // The thread ends holding free storage of its own (the holes it made).
  std::thread maker([&] {
    auto v = makeMany(1500, makeOne);
    for (std::size_t i = 0; i < v.size(); i += 2) v[i] = nullptr;
    fromThread = std::move(v);
  });
  maker.join();
  EXPECT_TRUE(intact(fromThread));

  // Made here, released by several threads at once while they make their own.
  auto here = makeMany(4000, makeOne);
  std::vector<std::thread> releasers;
  for (int t = 0; t < 4; ++t) {
    releasers.emplace_back([&here, t] {
      auto own = makeMany(500, makeOne);
      for (std::size_t i = static_cast<std::size_t>(t); i < here.size(); i += 4) here[i] = nullptr;
      EXPECT_TRUE(intact(own));
    });
  }
  for (auto& r : releasers) r.join();
  EXPECT_TRUE(intact(fromThread));
  fromThread.clear();
  // Storage left by the ended threads serves this one again.
  auto again = makeMany(3000, makeOne);
  EXPECT_TRUE(intact(again));
  EXPECT_TRUE(Filled<1>::intact_ && Filled<40>::intact_ && Filled<100>::intact_ && Filled<300>::intact_);
}

}  // namespace
