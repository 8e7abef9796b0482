// The settings file: what is written is read back, a missing file is the defaults, and a file that
// cannot be used is reported and replaced whole by the next save.
#include "host/settings/settings_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {
namespace fs = std::filesystem;
using kelvane::settings::Settings;

// Each test gets a fresh folder, named by the process id so that test processes running at once
// don't share one. Tests within one process reuse the same name, one after another.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("kelvane-settings-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left; removing a folder that is
    // not there is no error.
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }
  // Writes the text to the same settings.ini on each call, replacing what was there. Binary mode
  // keeps "\r\n" as given, and the temporary stream closes at the end of its statement, so the
  // file is complete before its path is returned.
  fs::path write(const std::string& text) {
    const fs::path path = folder / "settings.ini";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string read(const fs::path& path) {
    std::stringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
  }
  fs::path folder;
};

TEST_F(SettingsFile, WhatIsSavedIsReadBackAndAHandEditedFileIsRead) {
  Settings settings(folder / "kelvane" / "settings.ini");  // the folder is made on save
  EXPECT_TRUE(settings.set("output.device", "  Built-in Audio Analog Stereo "));
  EXPECT_TRUE(settings.set("output.buffer", "256"));
  // This value holds a '=' itself, so reading it back whole needs the line split at its first '='.
  EXPECT_TRUE(settings.set("midi.in", "system:midi_capture_1 = pads"));
  ASSERT_EQ(settings.save(), "");
  const Settings again = Settings::load(settings.file());
  EXPECT_EQ(again.problem(), "");
  EXPECT_EQ(again.values(), settings.values());
  EXPECT_EQ(again.get("output.device"), "Built-in Audio Analog Stereo");
  EXPECT_EQ(again.get("midi.in"), "system:midi_capture_1 = pads");
  EXPECT_EQ(again.getNumber("output.buffer", 64, 4096), 256);
  // A number outside the asked range counts as absent instead of being clamped: 256 is below 512,
  // so nothing comes back.
  EXPECT_EQ(again.getNumber("output.buffer", 512, 4096), std::nullopt);
  EXPECT_EQ(again.get("output.rate"), std::nullopt);

  // One text holds both comment marks, a blank line, a CRLF ending, an indented key without blanks
  // around '=', trailing blanks and a last line without a newline.
  const Settings edited = Settings::load(write("; mine\n\n[output]\r\n  buffer=128  \n# done\n[midi]\nsync = external"));
  EXPECT_EQ(edited.problem(), "");
  EXPECT_EQ(edited.getNumber("output.buffer", 64, 4096), 128);
  EXPECT_EQ(edited.get("midi.sync"), "external");
}

TEST_F(SettingsFile, AMissingFileIsTheDefaultsWithoutAWord) {
  const Settings settings = Settings::load(folder / "none" / "settings.ini");
  EXPECT_EQ(settings.problem(), "");
  EXPECT_TRUE(settings.values().empty());
}

TEST_F(SettingsFile, AFileThatCannotBeUsedIsReportedTheDefaultsUsedAndTheNextSaveReplacesIt) {
  struct Case {
    std::string text, problem;
  };
  for (const Case& c : {
           Case{"[output]\ndevice = a\nwhat is this\n", "line 3: expected [section] or key = value"},
           Case{"buffer = 128\n", "line 1: a key before any [section]"},
           Case{"[out put]\n", "line 1: expected a section name"},
           Case{"[output\n", "line 1: expected a section name"},
           Case{"[output]\nbuf fer = 1\n", "line 2: expected a key"},
           Case{std::string(70000, '#'), "settings.ini"},
       }) {
    const fs::path path = write(c.text);
    Settings settings = Settings::load(path);
    EXPECT_NE(settings.problem().find(c.problem), std::string::npos) << settings.problem();
    EXPECT_TRUE(settings.values().empty()) << c.problem;
    settings.set("output.buffer", "512");
    ASSERT_EQ(settings.save(), "");
    const Settings replaced = Settings::load(path);
    EXPECT_EQ(replaced.problem(), "") << c.problem;
    EXPECT_EQ(replaced.getNumber("output.buffer", 64, 4096), 512);
  }
  // A folder in the file's place exists but cannot be read as a file, so it must not pass for a
  // missing one.
  fs::create_directory(folder / "a-folder");
  EXPECT_NE(Settings::load(folder / "a-folder").problem(), "");
}

TEST_F(SettingsFile, KeysAndValuesThatWouldBreakTheFileAreRefused) {
  Settings settings(folder / "settings.ini");
  for (std::string_view key : {"device", ".device", "output.", "out put.device", "output.dev=ice", "[output].x"})
    EXPECT_FALSE(settings.set(key, "x")) << key;
  // The length 3 is given because a string_view made from the bare literal would stop at the NUL
  // and hold just "a".
  for (std::string_view value : {std::string_view("a\nb"), std::string_view("a\rb"), std::string_view("a\0b", 3)})
    EXPECT_FALSE(settings.set("output.device", value));
  EXPECT_TRUE(settings.values().empty());
}

TEST_F(SettingsFile, AFailedSaveSaysWhyAndLeavesTheOldFile) {
  write("[output]\nbuffer = 128\n");
  // A folder where the file should be, and a file where its folder should be: both fail, even for root.
  for (const fs::path& target : {folder, folder / "settings.ini" / "settings.ini"}) {
    Settings settings(target);
    settings.set("output.buffer", "256");
    EXPECT_NE(settings.save().find("cannot write"), std::string::npos) << target;
  }
  // The second target treats this very file as a folder, so the exact text shows that it was
  // neither emptied nor replaced.
  EXPECT_EQ(read(folder / "settings.ini"), "[output]\nbuffer = 128\n");
}

TEST(SettingsPlace, FollowsXdgConfigHomeAndElseHome) {
  const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
  // Copied because setenv may invalidate the pointer getenv returned; afterwards oldConfig serves
  // just to tell whether the variable was set.
  const std::string saved = oldConfig ? oldConfig : "";
  ::setenv("XDG_CONFIG_HOME", "/x/config", 1);
  EXPECT_EQ(kelvane::settings::settingsFile(), fs::path("/x/config/kelvane/settings.ini"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  ::setenv("HOME", ::getenv("HOME") ? ::getenv("HOME") : "/root", 1);
  // A relative XDG_CONFIG_HOME is passed over, so the path falls back to .config under HOME.
  EXPECT_EQ(kelvane::settings::settingsFile(), fs::path(::getenv("HOME")) / ".config/kelvane/settings.ini");
  if (oldConfig) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
