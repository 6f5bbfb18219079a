// The baseline notifiees' callbacks, kept out of the dispatch's translation
// unit so that the dispatch pays for a real call.
#include "Plain.h"

namespace vantro::bench {

void PlainNotifiee::onValue() { ++calls; }
void PlainNotifiee::onNotificationException(std::int32_t) { ++exceptions; }

}  // namespace vantro::bench
