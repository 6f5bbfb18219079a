/*
 * Turns callbacks into strings and appends them to the Log that the observers share. Ordinary
 * callbacks pass through Log::record, while failure reports are pushed straight onto its events.
 */
#include "tests/support/Log.h"

#include <stdexcept>
#include <utility>

namespace vantro::test {

std::vector<std::string> Log::take() { return std::exchange(events, {}); }

void Log::record(std::string const& tag, std::string const& what) {
  std::string e = tag.empty() ? what : tag + ":" + what;
  if (probe) e += "=" + probe();
  events.push_back(std::move(e));
}

Recording::Recording(Log* log, std::string tag) : log_(log), tag_(std::move(tag)) {}

void Recording::rec(std::string const& what) {
  log_->record(tag_, what);
  // The comparison covers the whole text, key included: after rec("onX", 5) a throwOn of "onX(5)"
  // matches and "onX" does not.
  if (what == throwOn) throw std::runtime_error("callback failed");
}

void Recording::rec(std::string const& what, unsigned long long key) {
  rec(what + "(" + std::to_string(key) + ")");
}

void Recording::recException(Kiv::AttributeId id) {
  log_->events.push_back(tag_ + ":exception(" + std::to_string(id) + ")");
}

}  // namespace vantro::test
