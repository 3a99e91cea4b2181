// Every input a fuzzing harness once failed on (fuzz/regressions/<harness>/)
// and every seed of its corpus (fuzz/corpus/<harness>/) replayed through the
// same body the fuzzer runs: none may crash, leak, pin a page or raise
// anything but an engine error. And the bundle format the multi-file
// harnesses read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/FuzzBundle.h"
#include "fuzz/FuzzTargets.h"

namespace {

std::vector<std::filesystem::path> InputsOf(const std::string &Harness) {
  std::vector<std::filesystem::path> inputs;
  for (const char *kind : {"regressions", "corpus"}) {
    std::filesystem::path dir = std::filesystem::path(VLM_SOURCE_DIR) / "fuzz" / kind / Harness;
    if (std::filesystem::is_directory(dir))
      for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file())
          inputs.push_back(e.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

class FuzzRegression : public ::testing::TestWithParam<TVlmFuzzHarness> {};

TEST_P(FuzzRegression, EveryKeptInputRunsCleanly) {
  const auto inputs = InputsOf(GetParam().Name);
  EXPECT_FALSE(inputs.empty()) << "no seeds for " << GetParam().Name;
  for (const auto &path : inputs) {
    SCOPED_TRACE(path.string());
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(GetParam().Target(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Harnesses, FuzzRegression, ::testing::ValuesIn(VlmFuzzHarnesses()),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST(FuzzBundle, SplitsAtHeaderLinesOnly) {
  struct {
    const char *Input;
    const char *Parts; // "name=bytes|..."
  } cases[] = {
      {"", ""},
      {"abc", "D=abc|"},
      {"#VLMFILE:a.x\n12\n#VLMFILE:b\n34", "a.x=12|b=34|"},
      {"pre\n#VLMFILE:a\n", "D=pre|a=|"},
      {"x#VLMFILE:a\nyz", "D=x#VLMFILE:a\nyz|"},    // not at a line start
      {"#VLMFILE:a b\nq", "D=#VLMFILE:a b\nq|"},    // not a name
      {"#VLMFILE:a\n\n\n#VLMFILE:b\n", "a=\n|b=|"}, // one line break goes
      {"#VLMFILE:a", "D=#VLMFILE:a|"},              // header without its end
  };
  for (const auto &c : cases) {
    std::string in = c.Input;
    std::string parts;
    for (const auto &[name, bytes] :
         VlmFuzzSplitBundle(reinterpret_cast<const uint8_t *>(in.data()), in.size(), "D"))
      parts += name + "=" + bytes + "|";
    EXPECT_EQ(parts, c.Parts) << c.Input;
  }
  TVlmFuzzFiles files = {{"T.vlmt", "\n#data\n"}, {"T.vlmm", ""}, {"T.vlmb", "blob\n"}};
  std::string joined = VlmFuzzJoinBundle(files);
  EXPECT_EQ(VlmFuzzSplitBundle(reinterpret_cast<const uint8_t *>(joined.data()), joined.size(), "D"), files);
}

} // namespace
