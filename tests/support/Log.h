// What test observers heard, shared by the tests that watch entities.
//
// A Log collects one text per callback, in the order the callbacks came.
// A Recording is the half of a test observer that writes to a Log; the
// observer derives from the entity's notifiee and from Recording and turns
// each callback into rec("onSomething").  Neither owns the other: the test
// keeps the Log alive for as long as its observers record.
#pragma once

#include <Kiv/Types.h>

#include <functional>
#include <string>
#include <vector>

namespace vantro::test {

struct Log {
  std::vector<std::string> events;
  // When set, every entry is followed by "=<probe()>": the entity's state
  // at the time of the callback.
  std::function<std::string()> probe;

  // The entries so far, leaving the log empty.
  std::vector<std::string> take();
  // Appends "<tag>:<what>" ("<what>" for an empty tag), then the probe's
  // answer when a probe is set.
  void record(std::string const& tag, std::string const& what);
};

class Recording {
 public:
  // The callback that throws std::runtime_error("callback failed") after
  // it has recorded itself; empty: none throws.
  std::string throwOn;

 protected:
  Recording(Log* log, std::string tag);

  // Records `what` (Log::record), then throws when `what` is throwOn.
  void rec(std::string const& what);
  // A keyed callback: "<what>(<key>)".
  void rec(std::string const& what, unsigned long long key);
  // A failure report: "<tag>:exception(<id>)", without the probe.
  void recException(Kiv::AttributeId id);

  Log* log_;
  std::string tag_;
};

}  // namespace vantro::test
