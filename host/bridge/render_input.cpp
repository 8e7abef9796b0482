#include "host/bridge/render_input.hpp"

#include "sequencer/errors.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

namespace kelvane::bridge {
namespace {

using nlohmann::json;
using sequencer::Song;

constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

// A number where one belongs; anything else is not one. (The page writes NaN and the infinities as
// null.)
double numberOf(const json& value) { return value.is_number() ? value.get<double>() : kNotANumber; }

// Whether the page's script would count the value as true.
bool truthy(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return false;
    case json::value_t::boolean: return value.get<bool>();
    case json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case json::value_t::number_float: {
      const double x = value.get<double>();
      return x == x && x != 0;
    }
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return value.get<double>() != 0;
    default: return true;  // arrays and objects
  }
}

// Reads the knob fields an object holds into `knobs`; a field that is not a number is not a number.
template <class Knobs>
void readKnobs(const json& value, Knobs& knobs) {
  if (!value.is_object()) return;
  auto field = [&](const char* name, auto& slot) {
    if (auto it = value.find(name); it != value.end()) slot = numberOf(*it);
  };
  field("level", knobs.level);
  field("tone", knobs.tone);
  field("decay", knobs.decay);
  field("snappy", knobs.snappy);
  field("tuning", knobs.tuning);
}

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "an object";
    case json::value_t::string: return "a text";
    case json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    default: return value.dump();
  }
}

sequencer::Pattern patternOf(const json& value) {
  sequencer::Pattern pattern;
  if (!value.is_object()) return pattern;
  for (std::string_view track : sequencer::TRACKS) {
    const auto row = value.find(track);
    if (row == value.end() || !row->is_array()) continue;
    sequencer::StepRow flags{};
    for (std::size_t step = 0; step < flags.size() && step < row->size(); ++step) flags[step] = truthy((*row)[step]);
    pattern.emplace(track, flags);
  }
  return pattern;
}

}  // namespace

std::vector<sequencer::RenderEvent> notesFromPage(const json& list) {
  if (!list.is_array()) throw sequencer::RenderError("render: the events must be a list of notes, got " + describe(list));
  std::vector<sequencer::RenderEvent> notes;
  notes.reserve(list.size());
  for (const json& note : list) {
    sequencer::RenderEvent event;
    if (note.is_object()) {
      if (auto voice = note.find("voice"); voice != note.end() && voice->is_string()) event.voice = voice->get<std::string>();
      const auto time = note.find("time");
      event.time = time == note.end() ? kNotANumber : numberOf(*time);
      if (auto p = note.find("p"); p != note.end()) readKnobs(*p, event.p);
      if (auto gain = note.find("gain"); gain != note.end()) event.gain = numberOf(*gain);
    }
    // Anything else has no voice code and adds nothing; it stays in the list to keep its place.
    notes.push_back(std::move(event));
  }
  return notes;
}

Song songFromPage(const json& given) {
  Song song = sequencer::defaultSong();
  if (!given.is_object()) return song;
  if (auto it = given.find("patterns"); it != given.end()) {
    song.patterns.clear();
    if (it->is_array())
      for (const json& pattern : *it) song.patterns.push_back(patternOf(pattern));
  }
  if (auto it = given.find("variation"); it != given.end())
    song.variation = it->is_string() ? it->get<std::string>() : "A";  // anything else acts as "A"
  if (auto it = given.find("bpm"); it != given.end()) song.bpm = numberOf(*it);
  if (auto it = given.find("accent"); it != given.end()) song.accent = numberOf(*it);
  if (auto it = given.find("swing"); it != given.end() && it->is_number())  // held to what it can be
    song.swing = std::clamp(it->get<double>(), sequencer::SWING_STRAIGHT, sequencer::SWING_MOST);
  if (auto it = given.find("kit"); it != given.end()) {
    song.kit.clear();
    if (it->is_object())
      for (const auto& [code, knobs] : it->items()) {
        if (!knobs.is_object()) continue;
        sequencer::VoiceParams entry;  // a level not given is none; the other knobs 0.5
        readKnobs(knobs, entry);
        song.kit.emplace(code, entry);
      }
  }
  if (auto it = given.find("alt"); it != given.end()) {
    song.alt.clear();
    if (it->is_object())
      for (const auto& [code, on] : it->items()) song.alt.emplace(code, truthy(on));
  }
  return song;
}

}  // namespace kelvane::bridge
