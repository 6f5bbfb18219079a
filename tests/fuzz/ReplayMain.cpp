// Replays fuzz inputs through a target's LLVMFuzzerTestOneInput without
// libFuzzer, so that every committed corpus runs in the ordinary build
// (g++, AddressSanitizer, UndefinedBehaviorSanitizer).
//
//   <target>_replay PATH...    each PATH a file or a directory of files
//
// The target's LLVMFuzzerInitialize runs first, when it has one.  Files
// run in name order; a directory's subdirectories are walked too.
// A broken property or a sanitizer report aborts inside the target, as it
// does under libFuzzer, and the file that did it was printed just before.
// Exit status: 0 when every input ran, 1 when a path cannot be read or
// holds no input at all (an empty corpus is a fault of the build, not a
// pass).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size);
// A target's one-time set-up, when it has one (libFuzzer calls it first).
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool readFile(std::filesystem::path const& p, std::vector<std::uint8_t>& bytes) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return false;
  bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH...  (files, or directories of files)\n", argv[0]);
    return 1;
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    fs::path const p(argv[i]);
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      for (auto const& e : fs::recursive_directory_iterator(p, ec)) {
        if (e.is_regular_file()) inputs.push_back(e.path());
      }
    } else if (fs::is_regular_file(p, ec)) {
      inputs.push_back(p);
    }
    if (ec) {
      std::fprintf(stderr, "replay: cannot read %s: %s\n", argv[i], ec.message().c_str());
      return 1;
    }
  }
  std::sort(inputs.begin(), inputs.end());
  if (inputs.empty()) {
    std::fprintf(stderr, "replay: no inputs found\n");
    return 1;
  }
  std::vector<std::uint8_t> bytes;
  for (fs::path const& p : inputs) {
    if (!readFile(p, bytes)) {
      std::fprintf(stderr, "replay: cannot read %s\n", p.c_str());
      return 1;
    }
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", p.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::printf("replay: %zu inputs ran\n", inputs.size());
  return 0;
}
