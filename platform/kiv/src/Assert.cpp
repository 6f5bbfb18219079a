/*
 * Reports a failed assertion on stderr with its source position, then aborts the process.
 */
#include <Kiv/Assert.h>

#include <cstdio>
#include <cstdlib>

namespace Kiv {

void assertionFailed(char const* text, char const* source, int line) noexcept {
  std::fprintf(stderr, "%s:%d: assertion failed: %s\n", source, line, text);
  std::fflush(stderr);
  std::abort();
}

}  // namespace Kiv
