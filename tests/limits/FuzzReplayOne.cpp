// Runs one fuzz target's body over one input file, as the limits test's
// child process: exit 0 for a read or a clean refusal, 1 for a finding.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

#include "FuzzTarget.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_replay_one TARGET FILE\n");
    return 2;
  }
  const auto it = rc::fuzz::Registry().find(argv[1]);
  if (it == rc::fuzz::Registry().end()) {
    std::fprintf(stderr, "no fuzz target %s\n", argv[1]);
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    it->second(data.data(), data.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[2], e.what());
    return 1;
  }
  return 0;
}
