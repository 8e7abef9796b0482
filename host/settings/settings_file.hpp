#pragma once
// The user's choices that outlive a run (the output device, its buffer, MIDI ports, sync), kept
// in an INI file: "[section]" lines and "key = value" lines, "#" or ";" comments. Read once at
// start-up; a file that cannot be read or parsed is reported once and the defaults are used, and
// the next save replaces it whole. Written atomically, so a crash leaves the old file or the new.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::settings {

// $XDG_CONFIG_HOME/kelvane/settings.ini, else ~/.config/kelvane/settings.ini.
std::filesystem::path settingsFile();

class Settings {
 public:
  // An empty set of choices that saves to `file`.
  explicit Settings(std::filesystem::path file = settingsFile());

  // The choices in `file`. A missing file is no problem: the defaults, silently. An unreadable or
  // broken file leaves every choice at its default and says why in problem().
  static Settings load(const std::filesystem::path& file = settingsFile());

  // Keys are "section.key" ("output.device"). Empty when not set.
  std::optional<std::string> get(std::string_view key) const;
  // The whole number at `key` when it is one within [least, most].
  std::optional<long> getNumber(std::string_view key, long least, long most) const;
  // False (and nothing changes) for a key that is not "section.key" of letters, digits, '_',
  // '-', or a value with a line break or a NUL in it.
  bool set(std::string_view key, std::string_view value);
  void erase(std::string_view key);

  // Writes every choice (creating the folder); empty on success, else what failed.
  std::string save() const;

  // Why the file read at load() was not used; empty when it was, or there was none.
  const std::string& problem() const { return problem_; }
  const std::filesystem::path& file() const { return file_; }
  const std::map<std::string, std::string, std::less<>>& values() const { return values_; }

 private:
  std::filesystem::path file_;
  std::map<std::string, std::string, std::less<>> values_;
  std::string problem_;
};

}  // namespace kelvane::settings
