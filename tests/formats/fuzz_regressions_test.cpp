// Inputs found by fuzzing that once crashed a run, broke its memory or printed
// garbage, kept in tests/data/fuzz-regressions: each goes through the reader,
// the analysis and the report again and must end as a run ends, with a report
// whose undefined values read nan, or with an input error.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/pair_analysis.h"
#include "formats/pair_file.h"
#include "output/report.h"
#include "test_support.h"

using namespace hapdis;

namespace {

// The run of hapdis FILE after its banner: the reader's lines and the report.
void run_on(const char* path, std::FILE* out) {
  const PairFile input = read_pair_file(path, out);
  Workspace workspace;
  const PairAnalysis analysis = input.kind == InputKind::HAPLOTYPE_FREQUENCIES
                                    ? analyse_haplotypes(input.haplotypes(), workspace)
                                    : analyse_genotypes(input.genotypes(), workspace);
  print_report(out, analysis);
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The first line that shows a value as "-nan", "inf" or "-inf" (as a word of
// its own, not inside one such as "information"), or "" if there is none.
std::string first_bad_value(const std::string& out) {
  std::size_t line_start = 0;
  while (line_start < out.size()) {
    std::size_t line_end = out.find('\n', line_start);
    if (line_end == std::string::npos) line_end = out.size();
    const std::string line = out.substr(line_start, line_end - line_start);
    for (const std::string word : {"-nan", "inf"}) {
      for (std::size_t at = line.find(word); at != std::string::npos; at = line.find(word, at + 1)) {
        const std::size_t after = at + word.size();
        const bool alone = (at == 0 || !is_letter(line[at - 1])) &&
                           (after == line.size() || !is_letter(line[after]));
        if (alone) return line;
      }
    }
    line_start = line_end + 1;
  }
  return "";
}

std::vector<std::filesystem::path> regression_inputs() {
  std::vector<std::filesystem::path> inputs;
  const std::filesystem::path folder = data_path("fuzz-regressions");
  if (!std::filesystem::is_directory(folder)) return inputs;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

TEST(FuzzRegressions, EveryInputEndsWithAReportOrAnInputError) {
  const auto inputs = regression_inputs();
  if (inputs.empty()) GTEST_SKIP() << "no input in tests/data/fuzz-regressions";
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    std::string message;
    bool finished = false;
    // A crash ends the test binary here; a sanitizer build names the fault.
    const std::string err = stderr_of([&] {
      const std::string out = written_by([&](std::FILE* stream) {
        try {
          run_on(input.c_str(), stream);
          finished = true;
        } catch (const InputError& error) {
          message = error.what();
        }
      });
      if (finished) {
        // A complete report ends with the Kullback-Leibler line, and shows no
        // value as -nan, inf or -inf.
        EXPECT_NE(out.find("\nKullback-Leibler information = "), std::string::npos) << out;
        EXPECT_EQ(first_bad_value(out), "");
      }
    });
    if (!finished) {
      ASSERT_FALSE(message.empty());
      EXPECT_EQ(message.back(), '\n') << message;
    }
  }
}

}  // namespace
