// Renders every case of a directory of Web Audio vectors with the engine and compares each with
// its stored samples. Usage: webaudio_conformance [DIR] [--expect FILE]
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tests/audio/webaudio/vector_case.h"

namespace fs = std::filesystem;
using namespace kelvane::conformance;

namespace {

// Lines "case-name: reason"; blank lines and lines starting with '#' are skipped.
std::map<std::string, std::string> readExpectations(const fs::path& path) {
  // An unreadable list is an error, not an empty one; otherwise the listed cases would be reported
  // as plain failures.
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path.string() + ": cannot open the expectations file");
  std::map<std::string, std::string> expected;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    // The first colon splits the line, so a reason may contain colons but a case name cannot.
    const auto colon = line.find(':');
    if (colon == std::string::npos)
      throw std::runtime_error(path.string() + ":" + std::to_string(number) + ": expected \"case-name: reason\"");
    // Trimming "\r" lets a list with CRLF line ends work. For an all-blank string the first erase
    // empties it, then npos + 1 wraps to 0 and the second erase does nothing.
    auto trim = [](std::string s) {
      s.erase(0, s.find_first_not_of(" \t"));
      s.erase(s.find_last_not_of(" \t\r") + 1);
      return s;
    };
    // A name listed twice keeps the reason of its last line.
    expected[trim(line.substr(0, colon))] = trim(line.substr(colon + 1));
  }
  return expected;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = "tests/audio/webaudio-vectors";
  fs::path expectFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An --expect with nothing after it does not match here and falls through to the
    // unknown-option branch, which exits with 2.
    if (arg == "--expect" && i + 1 < argc) expectFile = argv[++i];
    else if (arg == "-h" || arg == "--help") {
      std::cout << "usage: webaudio_conformance [DIR] [--expect FILE]\n"
                   "Renders every NAME.json of DIR (default tests/audio/webaudio-vectors) and compares it with NAME.f32.\n"
                   "FILE lists cases expected to fail, one \"name: reason\" a line.\n";
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      std::cerr << "webaudio_conformance: unknown option " << arg << "\n";
      return 2;
    } else dir = arg;
  }
  try {
    const auto expectations = expectFile.empty() ? std::map<std::string, std::string>{} : readExpectations(expectFile);
    std::vector<fs::path> cases;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().extension() == ".json") cases.push_back(entry.path());
    // Directory iteration has no specified order; sorting keeps the report the same from run to
    // run.
    std::sort(cases.begin(), cases.end());
    if (cases.empty()) {
      std::cerr << "webaudio_conformance: no cases in " << dir << "\n";
      return 2;
    }
    int passed = 0, failed = 0, expectedFailures = 0;
    for (const auto& path : cases) {
      // The file's stem stands in until the JSON supplies a name, so a case that fails to load can
      // still be reported, and matched in the expectations, by its stem.
      std::string name = path.stem().string();
      std::string verdict;
      char figures[96] = "";
      // This inner try confines an exception to its own case: it becomes that case's verdict and
      // the loop goes on.
      try {
        const VectorCase c = loadCase(path);
        name = c.name;
        const Comparison r = compare(renderCase(c), c);
        std::snprintf(figures, sizeof figures, "max abs %.3e  err %7.1f dB", r.maxAbs, r.errDb);
        if (r.firstNotSilent >= 0)
          std::snprintf(figures + std::strlen(figures), sizeof figures - std::strlen(figures), "  not 0 at frame %td",
                        r.firstNotSilent);
        verdict = r.pass ? "pass" : "FAIL";
      } catch (const std::exception& e) {
        verdict = std::string("FAIL (") + e.what() + ")";
      }
      // Taken before the branches below rewrite the verdict text, since that text is the only
      // record of the outcome.
      const bool ok = verdict == "pass";
      auto listed = expectations.find(name);
      if (!ok && listed != expectations.end()) {
        verdict = "expected failure (" + listed->second + ")";
        ++expectedFailures;
      } else if (ok && listed != expectations.end()) {
        verdict = "pass (listed as expected to fail: take it off the list)";
        ++passed;
      } else if (ok) {
        ++passed;
      } else {
        ++failed;
      }
      std::printf("%-40s %s  %s\n", name.c_str(), figures, verdict.c_str());
    }
    std::printf("%d passed, %d failed", passed, failed);
    if (expectedFailures) std::printf(", %d expected failures", expectedFailures);
    std::printf("\n");
    // Expected failures do not affect the exit status: 0 when nothing failed unexpectedly, 1 when
    // a case did, 2 when the run could not be set up.
    return failed ? 1 : 0;
  } catch (const std::exception& e) {
    std::cerr << "webaudio_conformance: " << e.what() << "\n";
    return 2;
  }
}
