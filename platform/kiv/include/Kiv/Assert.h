// Runtime assertions of the Kiv templates.
//
// An assertion guards an internal invariant (a programming error, never bad
// input).  A failing assertion prints "<source>:<line>: assertion failed:
// <text>" to standard error and aborts the process, so that death tests can
// match the text.  The source name is the runtime's own component name (for
// example "Kiv/BitSet"), independent of where the code lives in this tree.
#pragma once

namespace Kiv {

[[noreturn]] void assertionFailed(char const* text, char const* source, int line) noexcept;

}  // namespace Kiv

// KIV_ASSERT(cond, "text", "Kiv/Component", line): checks cond in every build.
#define KIV_ASSERT(cond, text, source, line)                                            \
  do {                                                                                  \
    if (__builtin_expect(!(cond), 0)) ::Kiv::assertionFailed((text), (source), (line)); \
  } while (0)
