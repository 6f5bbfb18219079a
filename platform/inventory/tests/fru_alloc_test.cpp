// A change written straight into the log allocates nothing: the record
// goes into the log's buffer, and the adapter keeps no copy of the value.

#include <Inventory/Port.h>
#include <Inventory/PortAttrLog.h>

#include "FruLogFixture.h"
#include "tests/support/AllocationCount.h"

namespace {

using namespace frulog;

TEST_F(FruLogTest, AChangeWrittenNowAllocatesNothing) {
  Ptr<Sa> sa = attach();
  // The entry, the number and the description get their first values here, so the counted loop
  // replaces existing values and does not have to add the key.
  fru->deviationIs("lowPower", false);
  fru->uNumIs(1);
  fru->descriptionIs("warm");
  out()->closedBytesDel(out()->closedBytes().size());  // keeps the buffer's storage
  Kiv::String8 const description("transceiver");
  Kiv::String8 const key("lowPower");
  std::uint64_t const records = out()->records();
  long const before = vantro::test::allocations();
  // i runs from 2 to 49, which is 48 rounds of four changes, or 192 records. Each call differs
  // from the value before it: uNum rises, and the other three flip with the parity of i, starting
  // with the entry going from false to true at i = 2.
  for (unsigned short i = 2; i < 50; ++i) {
    fru->uNumIs(i);
    fru->validIs(i % 2 == 0);
    fru->deviationIs(key, i % 2 == 0);
    fru->descriptionIs(i % 2 == 0 ? description : Kiv::String8());
    // Emptying the log every round keeps records from piling up, since a growing buffer would
    // itself count as an allocation.
    out()->closedBytesDel(out()->closedBytes().size());
  }
  EXPECT_EQ(vantro::test::allocations(), before);
  EXPECT_EQ(out()->records() - records, 4u * 48u) << "every change written at once";
}

TEST_F(FruLogTest, APortChangeAllocatesNothingWithoutObserversOrWrittenAtOnce) {
  auto port = Kiv::make<Inventory::Port>("Ethernet1");
  Kiv::String8 const a("cage 1"), b("cage 1, 800G");
  long before = vantro::test::allocations();
  for (int i = 0; i < 50; ++i) port->descriptionIs(i % 2 == 0 ? a : b);
  EXPECT_EQ(vantro::test::allocations(), before) << "no observers";
  pair.a().mount(port);
  pair.pump();
  out()->closedBytesDel(out()->closedBytes().size());
  std::uint64_t const records = out()->records();
  before = vantro::test::allocations();
  // The first loop ended at i = 49 with b, so this one starts with a real change to a, and 50
  // calls give 50 records.
  for (int i = 0; i < 50; ++i) {
    port->descriptionIs(i % 2 == 0 ? a : b);
    out()->closedBytesDel(out()->closedBytes().size());
  }
  EXPECT_EQ(vantro::test::allocations(), before) << "its adapter writes straight into the log";
  EXPECT_EQ(out()->records() - records, 50u);
}

}  // namespace
