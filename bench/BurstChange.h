// One change of the benchmarks' bursts, spread over every slot of a
// directory: a model flip, a receive and a transmit trace length in turn
// (change `c` of a burst, the trace lengths set to `v`).  Every call
// changes a value as long as `v` differs from the one last set for its key.
#pragma once

#include <Inventory/Xcvr/SlotDir.h>

namespace vantro::bench {

inline void burstChange(Inventory::Xcvr::SlotDir& dir, unsigned slots, unsigned c, float v) {
  using namespace Inventory::Xcvr;
  Kiv::Ptr<Slot> s = dir.xcvrSlot(Inventory::SlotId(c * 37 % slots + 1));
  auto const key = static_cast<unsigned char>(c % 4);
  switch (c % 3) {
    case 0:
      s->mboDeviceIs(s->mboDevice() == finisar300m ? finisarFBOxD1xSL1Lxx : finisar300m);
      break;
    case 1:
      s->scaledXcvrRxTraceLengthIs(key, v);
      break;
    default:
      s->scaledXcvrTxTraceLengthIs(key, v);
      break;
  }
}

}  // namespace vantro::bench
