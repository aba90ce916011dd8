// One fuzz entry point per reader surface. Built into a libFuzzer program
// the macro defines LLVMFuzzerTestOneInput; built into the replay test
// (RC_FUZZ_REPLAY) it registers the body under its name instead, so every
// target's seed corpus can run in an ordinary test program.
//
// A body returns 0. It catches rc::Error, the clear message a reader gives
// for bad input; any other exception escapes and counts as a finding, and
// so does a failed property (Fail).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

namespace rc::fuzz {

using TFuzzEntry = int (*)(const uint8_t* data, size_t size);

inline std::map<std::string, TFuzzEntry>& Registry() {
  static std::map<std::string, TFuzzEntry> targets;
  return targets;
}

inline bool Register(const char* name, TFuzzEntry entry) {
  Registry()[name] = entry;
  return true;
}

// A property of the result that must hold failed: a finding. The fuzzer
// aborts; the replay test raises, so that it names the input and goes on.
[[noreturn]] inline void Fail(const char* what) {
#ifdef RC_FUZZ_REPLAY
  throw std::logic_error(what);
#else
  std::fprintf(stderr, "fuzz property failed: %s\n", what);
  std::abort();
#endif
}

}  // namespace rc::fuzz

#ifdef RC_FUZZ_REPLAY
#define RC_FUZZ_TARGET(name)                                                                 \
  static int RcFuzzBody_##name(const uint8_t* data, size_t size);                           \
  [[maybe_unused]] static const bool rcFuzzRegistered_##name =                              \
      ::rc::fuzz::Register(#name, RcFuzzBody_##name);                                        \
  static int RcFuzzBody_##name(const uint8_t* data, size_t size)
#else
#define RC_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#endif
