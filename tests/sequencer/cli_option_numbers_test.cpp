// Numbers on the command line are read one way only, decimal, and checked against each option's
// range; anything else is refused with the option, what it accepts and what was given.
#include "cli_process.h"

namespace kelvane::sequencer {
namespace {

using OptionNumbers = testing::ProgramRun;

// A case with a text must fail and say it; a case without one must exit with 0. The accepted cases
// sit at or near the refused ones, so a check that is too strict shows up as well as one that is
// too loose.
TEST_F(OptionNumbers, OnlyDecimalNumbersInRangeAreAccepted) {
  const std::string notes = file("notes.json", R"([{"voice": "CL", "time": 0}])");
  struct Case {
    std::string args;
    std::string says;  // empty: accepted
  };
  // The top of the range is 2^64 - 1, the largest 64-bit unsigned value. The first two cases lie
  // just outside it: a reader that wrapped round would take -1 as that maximum and
  // 18446744073709551616 as 0.
  const std::string seedRange = "--seed: must be a whole number from 0 to 18446744073709551615";
  // A wrong notation gets its reason after the value, while a well-formed number out of range gets
  // the value alone, as in (got 2999). Exponents are fine for seconds, where 2.5e-1 is 0.25, but
  // not for whole numbers. The quotes round 2^64 are for the shell and do not reach the program.
  const std::vector<Case> cases = {
      {"--seed -1", seedRange + ", in decimal digits (got -1: not a negative number)"},
      {"--seed 18446744073709551616", seedRange + ", in decimal digits (got 18446744073709551616: too large a number)"},
      {"--seed 18446744073709551615", ""},
      {"--seed 1e23", "(got 1e23: a whole number is written without a fraction or exponent)"},
      {"--seed 1e3", "(got 1e3: a whole number is written without a fraction or exponent)"},
      {"--seed 010", "(got 010: a leading zero is not allowed"},
      {"--seed 0x10", "(got 0x10: hexadecimal is not read"},
      {"--seed '2^64'", "(got 2^64: not a decimal number)"},
      {"--seed 0", ""},
      {"--seconds 0x10", "--seconds: must be a number of seconds above 0, at most 86400 (24 hours) (got 0x10: hexadecimal"},
      {"--seconds inf", "(got inf: not a decimal number)"},
      {"--seconds nan", "(got nan: not a decimal number)"},
      {"--seconds 1e400", "(got 1e400: too large a number)"},
      {"--seconds 1e-400", "(got 1e-400)"},
      {"--seconds 010", "(got 010: a leading zero is not allowed"},
      {"--seconds +2", "(got +2: write it without the \"+\")"},
      {"--seconds 86400.5", "(got 86400.5)"},
      {"--seconds 0", "(got 0)"},
      {"--seconds 0.25", ""},
      {"--seconds 2.5e-1", ""},
      {"--rate 0x1000", "--rate: must be a whole number of hertz from 3000 to 768000, in decimal digits (got 0x1000"},
      {"--rate 44100.0", "(got 44100.0: a whole number is written without a fraction or exponent)"},
      {"--rate 2999", "(got 2999)"},
      {"--bits 016", "--bits: must be 16, 24 or 32"},
      {"--bits 20", "--bits: must be 16, 24 or 32 (got 20)"},
      {"--normalize -inf", "--normalize: must be a level in dB from -200 to 0 (got -inf: not a decimal number)"},
      {"--normalize -1e300", "(got -1e300)"},
      {"--normalize -0.5", ""},
  };
  for (const Case& c : cases) {
    const int status = run("render --events " + notes + " " + c.args + " -o " + file("out.wav"));
    if (c.says.empty()) {
      EXPECT_EQ(status, 0) << c.args << ": " << errors;
      continue;
    }
    EXPECT_NE(status, 0) << c.args;
    EXPECT_NE(errors.find(c.says), std::string::npos) << c.args << ": " << errors;
  }
  // Bars belong to a song.
  EXPECT_NE(run("render --demo --bars 0x2 -o " + file("out.wav")), 0);
  // Read as hexadecimal, 0x2 would be 2 and within the range, so it is the notation that gets it
  // refused.
  EXPECT_NE(errors.find("--bars: must be a whole number of bars from 1 to 1000000"), std::string::npos) << errors;
}

TEST_F(OptionNumbers, PlaySecondsFollowTheSameRuleBeforeAnythingPlays) {
  // One value for each way to go wrong: too large for a double, not a number in digits,
  // hexadecimal, negative, and zero, which the range leaves out.
  for (const std::string seconds : {"1e400", "inf", "0x10", "-1", "0"}) {
    // Bounded, in case a number is taken for "play for ever".
    EXPECT_NE(shell("timeout 10 " + program() + " play --seconds " + seconds), 0) << seconds;
    // timeout also exits with a non-zero status when it has to stop the program, so this text is
    // what tells a refusal from a play that was cut off. The limit is 365 days of 86400 s, against
    // one day for render. The match stops after the value because a reason may follow it.
    EXPECT_NE(errors.find("--seconds: must be a number of seconds above 0, at most 31536000 (a year) (got " + seconds),
              std::string::npos)
        << seconds << ": " << errors;
    EXPECT_EQ(errors.find("output:"), std::string::npos) << "nothing is played: " << errors;
  }
}

// The shell passes '' on as an argument of no length, which is what a script gives when a quoted
// variable is unset. The message has to speak of an empty name, not of an option left out.
TEST_F(OptionNumbers, AnEmptyFileNameIsAMistakeNotAMissingOption) {
  const std::string notes = file("notes.json", R"([{"voice": "CL", "time": 0}])");
  struct Case {
    std::string args;
    std::string says;
  };
  // The element type is written out on each entry because a range-for over a bare braced list
  // cannot deduce it from nested braces.
  for (const Case& c : {Case{"--events " + notes + " -o ''", "-o: the name is empty; give a file, or - for standard output"},
                        Case{"--events '' -o out.wav", "--events: the name is empty"},
                        Case{"--song '' -o out.wav", "--song: the name is empty"},
                        Case{"--events " + notes + " --stems ''", "--stems: the name is empty; give a folder"}}) {
    EXPECT_NE(run("render " + c.args), 0) << c.args;
    EXPECT_NE(errors.find(c.says), std::string::npos) << c.args << ": " << errors;
    // This counts for the two cases with a usable -o out.wav and an empty input name: the output
    // must not be created before the input is checked.
    EXPECT_FALSE(std::filesystem::exists(file("out.wav"))) << c.args;
  }
}

}  // namespace
}  // namespace kelvane::sequencer
