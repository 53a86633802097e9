// A libFuzzer binary for one target; the build names it in
// VORBOS_FUZZ_TARGET.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_targets.h"

namespace {

const fuzz::Target& TheTarget() {
  static const fuzz::Target* target = fuzz::FindTarget(VORBOS_FUZZ_TARGET);
  if (target == nullptr) {
    std::fprintf(stderr, "no fuzz target named %s\n", VORBOS_FUZZ_TARGET);
    std::abort();
  }
  return *target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TheTarget().Run(fuzz::Input(data, size));
  return 0;
}
