#pragma once
// Numbers given on the command line, read strictly: decimal notation as JSON writes numbers
// ("2", "0.5", "-1", "1e-3"), nothing else. Hexadecimal ("0x10"), octal-looking ("010"), "inf",
// "nan", a leading "+" and values beyond what a double holds ("1e400") are refused rather than
// read some other way, with the same rule for every option.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::cli {

struct RealRange {
  double min;
  double max;
  bool minIncluded = true;
  // How the accepted values are said in a message: "a number of seconds above 0, at most 86400".
  std::string says;
};

struct WholeRange {
  std::uint64_t min;
  std::uint64_t max;
  std::string says;  // "a whole number from 3000 to 768000"
};

// The value of `text` when it is a decimal number in `range`; otherwise why not, in words that end
// with what was given: "must be a number of seconds above 0 (got 0x10: not a decimal number)".
std::optional<double> readReal(std::string_view text, const RealRange& range, std::string* why);
// Whole numbers are digits only, without a sign, exponent or leading zero.
std::optional<std::uint64_t> readWhole(std::string_view text, const WholeRange& range, std::string* why);

// The same rules as CLI11 validators, for options whose value CLI11 then converts.
CLI::Validator realOption(RealRange range);
CLI::Validator wholeOption(WholeRange range);

}  // namespace kelvane::cli
