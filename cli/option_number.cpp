/*
 * Reads option text in two stages: a check of the characters against the accepted notation, then
 * std::from_chars for the value, followed by the range test. The grammar comes first because
 * from_chars alone would take "inf" or "010". A refusal is a sentence built from the range's
 * `says` and the offending text, handed back through `why`. The two validator factories wrap the
 * readers, so the text is judged here before CLI11 converts it itself. Nothing is kept between
 * calls.
 */
#include "cli/option_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace kelvane::cli {

namespace {

// A plain comparison does not depend on the locale and, unlike std::isdigit, is defined for a
// negative char.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits from `at`, returning how many.
std::size_t digits(std::string_view text, std::size_t at) {
  // `at` may stand at the end of the text, as after the point of "1."; the size is tested first,
  // so the count is then 0.
  std::size_t n = 0;
  while (at + n < text.size() && isDigit(text[at + n])) ++n;
  return n;
}

// JSON's number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isDecimal(std::string_view text) {
  std::size_t at = 0;
  if (at < text.size() && text[at] == '-') ++at;
  const std::size_t whole = digits(text, at);
  // "0" and "0.5" pass; "-" has no digit at all, and "010" has three digits starting with 0.
  if (whole == 0 || (whole > 1 && text[at] == '0')) return false;
  at += whole;
  if (at < text.size() && text[at] == '.') {
    const std::size_t fraction = digits(text, at + 1);
    if (fraction == 0) return false;
    at += 1 + fraction;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t exponent = digits(text, at);
    if (exponent == 0) return false;
    at += exponent;
  }
  // Characters left over refuse the text: "1.5x" stops at 3 of 4.
  return at == text.size();
}

// What is wrong with the way a number is written, for the "(got ...)" part of a message.
std::string notationProblem(std::string_view text) {
  if (text.empty()) return "nothing";
  std::string got(text.substr(0, 40));
  if (text.size() > 40) got += "...";
  std::size_t start = text[0] == '-' || text[0] == '+' ? 1 : 0;
  const std::string_view body = text.substr(start);
  // Tested on the text behind the sign and ahead of the "+" case, so "+0x10" is reported as
  // hexadecimal.
  if (body.starts_with("0x") || body.starts_with("0X")) return got + ": hexadecimal is not read; write it in decimal";
  if (body.size() > 1 && body[0] == '0' && isDigit(body[1]))
    return got + ": a leading zero is not allowed (it could be taken for octal); write it without";
  if (text[0] == '+') return got + ": write it without the \"+\"";
  return got + ": not a decimal number";
}

// Roughly where the first significant digit of a decimal number stands: > 0 for numbers of 1 or
// more, <= 0 below. Enough to tell an overflow from an underflow.
long decimalMagnitude(std::string_view text) {
  // Reads text[0] unchecked: the caller has already passed the text through isDecimal, so it is
  // not empty.
  std::size_t at = text[0] == '-' ? 1 : 0;
  // "250" gives 3, "0.5" gives 0, "0.05" gives -1, and "1e-3" gives 1 - 3 = -2.
  long magnitude = 0;
  bool significant = false;
  for (; at < text.size() && isDigit(text[at]); ++at)
    if (significant || text[at] != '0') {
      significant = true;
      ++magnitude;
    }
  if (at < text.size() && text[at] == '.')
    for (++at; at < text.size() && isDigit(text[at]) && !significant; ++at) {
      if (text[at] != '0') significant = true;
      else --magnitude;
    }
  const std::size_t e = text.find_first_of("eE");
  if (e == std::string_view::npos) return magnitude;
  const bool negative = e + 1 < text.size() && text[e + 1] == '-';
  long exponent = 0;
  // The cap keeps a very long exponent from overflowing the long; the sign after the "e" is
  // skipped as a non-digit.
  for (std::size_t i = e + 1; i < text.size(); ++i)
    if (isDigit(text[i])) exponent = std::min(exponent * 10 + (text[i] - '0'), 1L << 40);
  return magnitude + (negative ? -exponent : exponent);
}

}  // namespace

std::optional<double> readReal(std::string_view text, const RealRange& range, std::string* why) {
  // `why` may be null, and it is written only on a refusal.
  auto refuse = [&](const std::string& got) -> std::optional<double> {
    if (why) *why = "must be " + range.says + " (got " + got + ")";
    return std::nullopt;
  };
  if (!isDecimal(text)) return refuse(notationProblem(text));
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Beyond a double either way: too large is refused, too small to tell from 0 is 0.
    if (decimalMagnitude(text) > 0) return refuse(std::string(text) + ": too large a number");
    // The 0 still meets the range below: "1e-400" passes where 0 is included and is refused where
    // the minimum is excluded.
    value = 0;
  } else if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return refuse(notationProblem(text));
  }
  const bool aboveMin = range.minIncluded ? value >= range.min : value > range.min;
  if (!aboveMin || value > range.max) return refuse(std::string(text));
  return value;
}

std::optional<std::uint64_t> readWhole(std::string_view text, const WholeRange& range, std::string* why) {
  auto refuse = [&](const std::string& got) -> std::optional<std::uint64_t> {
    if (why) *why = "must be " + range.says + ", in decimal digits (got " + got + ")";
    return std::nullopt;
  };
  // A sign is not a digit, so "-5" and "+5" both fail here and are told apart below.
  const bool digitsOnly = !text.empty() && digits(text, 0) == text.size();
  if (!digitsOnly) {
    if (isDecimal(text)) {
      if (text[0] == '-') return refuse(std::string(text) + ": not a negative number");
      return refuse(std::string(text) + ": a whole number is written without a fraction or exponent");
    }
    return refuse(notationProblem(text));
  }
  // from_chars would read "010" as 10 without complaint; a lone "0" is fine.
  if (text.size() > 1 && text[0] == '0') return refuse(notationProblem(text));
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) return refuse(std::string(text) + ": too large a number");
  if (error != std::errc() || end != text.data() + text.size()) return refuse(notationProblem(text));
  if (value < range.min || value > range.max) return refuse(std::string(text));
  return value;
}

// The range is captured by value, since the validator is called during parsing, long after the
// caller's temporary is gone.
CLI::Validator realOption(RealRange range) {
  return CLI::Validator(
      [range](const std::string& text) {
        std::string why;
        // CLI11 takes an empty string as acceptance and any other as the error message.
        return readReal(text, range, &why) ? std::string() : why;
      },
      "");
}

CLI::Validator wholeOption(WholeRange range) {
  return CLI::Validator(
      [range](const std::string& text) {
        std::string why;
        return readWhole(text, range, &why) ? std::string() : why;
      },
      "");
}

}  // namespace kelvane::cli
