// Every input kept from a fuzzer run, and every seed, goes through the same
// entry as in the fuzzer; each of them once crashed, hung or broke a check,
// or shows a path the fuzzers start from.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/fuzz_targets.h"

namespace fuzz {
namespace {

std::vector<std::filesystem::path> InputsOf(std::string_view target) {
  std::vector<std::filesystem::path> inputs;
  for (std::string_view kind : {"regressions", "seeds"}) {
    std::filesystem::path dir = std::filesystem::path(VORBOS_SOURCE_DIR) / "fuzz" / kind / target;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
  }
  std::ranges::sort(inputs);
  return inputs;
}

std::string Bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// The target by its name in test reports.
void PrintTo(const Target& target, std::ostream* out) { *out << target.Name; }

namespace {

class FuzzRegressionTest : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzRegressionTest, EveryKeptInputRunsClean) {
  for (const auto& path : InputsOf(GetParam().Name)) {
    SCOPED_TRACE(path.string());
    std::string bytes = Bytes(path);
    EXPECT_NO_THROW(GetParam().Run(Input(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressionTest, ::testing::ValuesIn(Targets().begin(), Targets().end()),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace fuzz
