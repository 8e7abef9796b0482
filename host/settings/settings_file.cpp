/*
 * Turns INI text into a map from "section.key" to value and back. load() walks the file line by
 * line, carrying the current section along, and yields either the whole map or, at the first bad
 * line, an empty map with problem_ set. get() and getNumber() look values up in that map, while
 * set() and erase() change it in memory; nothing reaches the disk until save() rebuilds the text
 * from it. Comments and blank lines are not kept, so a save drops them.
 */
#include "host/settings/settings_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "host/files/atomic_file.hpp"

namespace kelvane::settings {
namespace fs = std::filesystem;

namespace {

// A hand-edited settings file is small; anything much larger is not one.
constexpr std::size_t kLargestFile = 64 * 1024;

bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool isName(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!isNameCharacter(c)) return false;
  return true;
}

// "section.key" with both parts names.
bool isKey(std::string_view key) {
  // Splits at the first dot; a second one would land in the last part, where isName refuses it, so
  // "output.device" passes and "output.device.name" does not. save() relies on this to split a key
  // again.
  const auto dot = key.find('.');
  return dot != std::string_view::npos && isName(key.substr(0, dot)) && isName(key.substr(dot + 1));
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The length is given because the NUL would otherwise end the literal. A line break inside a value
// would be read back as a further line of the file.
bool isValue(std::string_view value) { return value.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos; }

}  // namespace

fs::path settingsFile() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && fs::path(config).is_absolute())
    return fs::path(config) / "kelvane" / "settings.ini";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".config" / "kelvane" / "settings.ini";
}

Settings::Settings(fs::path file) : file_(std::move(file)) {}

Settings Settings::load(const fs::path& file) {
  Settings settings(file);
  struct stat status {};
  // Only a missing file is passed over silently; other lstat failures go on to the read, whose
  // error ends up in problem_. A link to nothing goes on too, since lstat does not follow it.
  if (::lstat(file.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR)) return settings;
  const files::ReadFile read = files::readWholeFile(file, kLargestFile);
  if (!read.error.empty()) {
    settings.problem_ = read.error;
    return settings;
  }
  std::string section;
  std::size_t lineNumber = 0;
  std::string_view rest = read.bytes;
  while (!rest.empty()) {
    ++lineNumber;
    const auto end = rest.find('\n');
    const std::string_view line = trimmed(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    const auto fail = [&](std::string_view why) {
      settings.values_.clear();
      settings.problem_ = file.string() + " line " + std::to_string(lineNumber) + ": " + std::string(why);
      return settings;
    };
    if (line.front() == '[') {
      // A lone "[" already fails the first test, so size() - 2 is not reached with a length of 1.
      if (line.back() != ']' || !isName(line.substr(1, line.size() - 2)))
        return fail("expected a section name of letters, digits, '_' or '-' in [ ]");
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return fail("expected [section] or key = value");
    const std::string_view name = trimmed(line.substr(0, equals));
    if (section.empty()) return fail("a key before any [section]");
    if (!isName(name)) return fail("expected a key of letters, digits, '_' or '-' before '='");
    // The first '=' splits the line, so "a = b=c" gives the value "b=c"; a repeated key keeps its
    // last value.
    settings.values_.insert_or_assign(section + "." + std::string(name), std::string(trimmed(line.substr(equals + 1))));
  }
  return settings;
}

std::optional<std::string> Settings::get(std::string_view key) const {
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

std::optional<long> Settings::getNumber(std::string_view key, long least, long most) const {
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  const std::string& text = found->second;
  long number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be the number: "512" within [64, 4096] gives 512, while "512 frames" stops
  // early and gives nothing, as does an overflow.
  if (error != std::errc{} || end != text.data() + text.size() || number < least || number > most) return std::nullopt;
  return number;
}

bool Settings::set(std::string_view key, std::string_view value) {
  if (!isKey(key) || !isValue(value)) return false;
  // Trimmed as load() does, so a value reads back as it was stored.
  values_.insert_or_assign(std::string(key), std::string(trimmed(value)));
  return true;
}

void Settings::erase(std::string_view key) {
  if (const auto found = values_.find(key); found != values_.end()) values_.erase(found);
}

std::string Settings::save() const {
  std::string text = "# KELVANE's settings. Written by the program; edit it while the program is not running.\n";
  std::string_view section;
  for (const auto& [key, value] : values_) {
    const auto dot = key.find('.');
    const std::string_view keySection = std::string_view(key).substr(0, dot);
    // The map is sorted, so keys sharing a section stand together and each section gets one
    // header.
    if (keySection != section) {
      section = keySection;
      text += "\n[" + std::string(section) + "]\n";
    }
    text += key.substr(dot + 1) + " = " + value + "\n";
  }
  std::error_code error;
  fs::create_directories(file_.parent_path(), error);
  if (error) return "cannot write " + file_.string() + ": " + error.message();
  return files::replaceFile(file_, text);
}

}  // namespace kelvane::settings
