/*
 * Builds the JSON text of a song by hand, because the layout (rows in columns, fixed order) is not
 * one the library's own dump would give. Small helpers each return one piece of text, and
 * songTemplate puts the pieces between the literal keys and brackets. The JSON library still
 * writes the single numbers and strings, so digits and escapes are right.
 */
#include "cli/song_template.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace kelvane::cli {

namespace {

using namespace sequencer;

// The library writes the shortest digits that read back as the same double, so 0.1 stays 0.1. A
// NaN would come out as null.
std::string number(double value) { return nlohmann::json(value).dump(); }
std::string jsonString(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// True only for a code that instrumentOf maps to itself; a code it maps to another name, or to
// nothing, is not one.
bool isInstrument(std::string_view code) { return !instrumentOf(code).empty() && instrumentOf(code) == code; }

// `"BD": [ true, false, ...]`, each step five characters wide so that the rows line up.
std::string row(std::string_view track, const StepRow& steps) {
  std::string line = "      " + jsonString(track) + ": [";
  for (std::size_t i = 0; i < steps.size(); ++i) line += std::string(i ? ", " : "") + (steps[i] ? " true" : "false");
  return line + "]";
}

std::string pattern(const Pattern& tracks) {
  std::string text = "    {\n";
  bool first = true;
  auto add = [&](std::string_view track, const StepRow& steps) {
    // The comma goes before each row but the first, since a track may be absent and the last one
    // present is not known in advance.
    text += (first ? "" : ",\n") + row(track, steps);
    first = false;
  };
  for (const std::string_view track : TRACKS)
    if (auto it = tracks.find(track); it != tracks.end()) add(track, it->second);
  return text + "\n    }";
}

std::string kitEntry(std::string_view code, const VoiceParams& p) {
  std::string text = "    " + jsonString(code) + ": {";
  // NaN marks a level that is not set. The field is then left out, as it would otherwise be
  // written as null.
  if (!std::isnan(p.level)) text += "\"level\": " + number(p.level) + ", ";
  return text + "\"tone\": " + number(p.tone) + ", \"decay\": " + number(p.decay) + ", \"snappy\": " +
         number(p.snappy) + ", \"tuning\": " + number(p.tuning) + "}";
}

// Each line of `lines` joined as the members of a JSON object or array.
std::string members(const std::vector<std::string>& lines) {
  std::string text;
  // The last line gets no comma, which JSON forbids there; an empty list gives empty text.
  for (std::size_t i = 0; i < lines.size(); ++i) text += lines[i] + (i + 1 < lines.size() ? ",\n" : "\n");
  return text;
}

}  // namespace

std::string songTemplate(const Song& song) {
  std::vector<std::string> patterns;
  for (const Pattern& p : song.patterns) patterns.push_back(pattern(p));

  // The instruments first, in panel order, then anything else the song's kit holds.
  std::vector<std::string> kit;
  for (const std::string_view code : INSTRUMENTS)
    if (auto it = song.kit.find(code); it != song.kit.end()) kit.push_back(kitEntry(code, it->second));
  // Skips what the loop above has written, so that no key appears twice.
  for (const auto& [code, params] : song.kit)
    if (!isInstrument(code)) kit.push_back(kitEntry(code, params));

  // Every switch there is, so the template shows which instruments have one.
  std::vector<std::string> alt;
  for (const auto& [code, voice] : ALT_VOICES) {
    auto it = song.alt.find(code);
    alt.push_back("    " + jsonString(code) + ": " + (it != song.alt.end() && it->second ? "true" : "false"));
  }
  // Switches for codes without an alternate voice are kept too, after the known ones.
  for (const auto& [code, on] : song.alt)
    if (altVoiceOf(code).empty()) alt.push_back("    " + jsonString(code) + ": " + (on ? "true" : "false"));

  return "{\n"
         "  \"bpm\": " + number(song.bpm) + ",\n"
         "  \"accent\": " + number(song.accent) + ",\n"
         "  \"swing\": " + number(song.swing) + ",\n"
         "  \"variation\": " + jsonString(song.variation) + ",\n"
         "  \"patterns\": [\n" + members(patterns) + "  ],\n"
         "  \"kit\": {\n" + members(kit) + "  },\n"
         "  \"alt\": {\n" + members(alt) + "  }\n"
         "}\n";
}

}  // namespace kelvane::cli
