#include "sequencer/note_check.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <numeric>
#include <optional>
#include <unordered_set>

#include "audio/webaudio/offline_audio_context.h"
#include "instruments/voices.h"
#include "sequencer/errors.h"
#include "sequencer/shown_text.h"

namespace kelvane::sequencer {

namespace {

std::string number(double value) {
  if (std::isnan(value)) return "NaN";
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// Builds notes into a scratch context, made anew now and then so its graph stays small.
class Scratch {
 public:
  explicit Scratch(double sampleRate) : sampleRate_(sampleRate) {}

  // The engine's reason the note cannot be built, or nothing when it can.
  std::optional<std::string> tryBuild(std::string_view voice, const VoiceParams& params, double gain) {
    if (!context_ || ++built_ % 256 == 0) context_ = audio::OfflineAudioContext::create(1, 128, static_cast<float>(sampleRate_));
    try {
      audio::playVoice(*context_, context_->destination(), voice, 0, params, gain);
      return std::nullopt;
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
  }

 private:
  double sampleRate_;
  std::shared_ptr<audio::OfflineAudioContext> context_;
  std::size_t built_ = 0;
};

// One number that goes into a note, by the name the input gives it.
struct Field {
  std::string name;                                // "p.decay", "song.kit.BD.decay", "gain", "song.accent"
  double given;
  double fallback;                                 // a value that builds: the default
  std::function<void(VoiceParams&, double&, double)> put;  // into the knobs or the gain
  std::string range = "the knobs go from 0 to 1; values outside are used as given";
};

// Doubles in order as integers, so that halving the distance between two works across any range.
std::int64_t ordered(double x) {
  const auto bits = std::bit_cast<std::int64_t>(x);
  return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits : bits;
}
double fromOrdered(std::int64_t i) {
  return std::bit_cast<double>(i < 0 ? std::numeric_limits<std::int64_t>::min() - i : i);
}

// Why the note cannot be built, naming the field to change and the limit it has, or nothing.
std::optional<std::string> problem(Scratch& scratch, std::string_view voice, const VoiceParams& params, double gain,
                                   const std::vector<Field>& fields) {
  const std::optional<std::string> engine = scratch.tryBuild(voice, params, gain);
  if (!engine) return std::nullopt;
  // A value that is no number has no limit to find.
  for (const Field& field : fields)
    if (!std::isfinite(field.given))
      return field.name + " " + number(field.given) + " is not a finite number (" + field.range + ")";
  for (const Field& field : fields) {
    auto buildsWith = [&](double value) {
      VoiceParams p = params;
      double g = gain;
      field.put(p, g, value);
      return !scratch.tryBuild(voice, p, g);
    };
    if (field.given == field.fallback || !buildsWith(field.fallback)) continue;
    // The last value that builds, between the fallback (builds) and the value given (fails).
    std::int64_t good = ordered(field.fallback), bad = ordered(field.given);
    while (good + 1 != bad && good - 1 != bad) {
      const std::int64_t middle = std::midpoint(good, bad);
      (buildsWith(fromOrdered(middle)) ? good : bad) = middle;
    }
    const bool above = field.given > field.fallback;
    return field.name + " " + number(field.given) + " is beyond what voice " + std::string(voice) +
           " can be built with: " + field.name + " may be " + (above ? "at most " : "at least ") +
           number(fromOrdered(good)) + " (" + field.range + ")";
  }
  return "cannot be built: " + *engine;
}

// Remembers what has been built once: a list of a million notes usually holds a few settings.
class Seen {
 public:
  bool insert(std::string_view voice, const VoiceParams& p, double gain) {
    std::string key(voice);
    for (const double v : {p.level, p.tone, p.decay, p.snappy, p.tuning, gain})
      key.append(reinterpret_cast<const char*>(&v), sizeof v);
    return keys_.insert(std::move(key)).second;
  }

 private:
  std::unordered_set<std::string> keys_;
};

std::vector<Field> knobFields(const std::string& prefix, const VoiceParams& given, const VoiceParams& fallback) {
  std::vector<Field> fields;
  auto add = [&](const char* name, double VoiceParams::* knob) {
    fields.push_back({prefix + name, given.*knob, fallback.*knob, [knob](VoiceParams& p, double&, double v) { p.*knob = v; }});
  };
  add("level", &VoiceParams::level);
  add("tone", &VoiceParams::tone);
  add("decay", &VoiceParams::decay);
  add("snappy", &VoiceParams::snappy);
  add("tuning", &VoiceParams::tuning);
  return fields;
}

// A list note's fields: its knobs and its gain.
std::vector<Field> listNoteFields(const VoiceParams& params, double gain) {
  std::vector<Field> fields = knobFields("p.", params, RENDER_DEFAULTS);
  fields.push_back({"gain", gain, 1, [](VoiceParams&, double& g, double v) { g = v; },
                    "a note's loudness is multiplied by its gain, 1 when not given"});
  return fields;
}

// A song note's fields: its instrument's kit entry, and the accent when the step is accented.
std::vector<Field> songNoteFields(std::string_view instrument, const VoiceParams& params, double gain) {
  std::vector<Field> fields =
      knobFields("song.kit." + shownText(instrument) + ".", params, defaultSong().kit.at("BD"));
  if (gain != 1)
    fields.push_back({"song.accent", gain - 1, 0, [](VoiceParams&, double& g, double v) { g = 1 + v; },
                      "accent goes from 0 to 1; accented notes are 1 + accent times as loud"});
  return fields;
}

}  // namespace

std::string whyNoteFails(std::string_view voice, std::string_view instrument, double time, const VoiceParams& params,
                         double gain, bool inSong, double sampleRate, const std::string& engine) {
  if (!inSong && !(time >= 0))
    return "time " + number(time) + (std::isnan(time) ? " is not a number" : " is before the start") +
           "; a note's time is seconds from the start, 0 or more";
  Scratch scratch(sampleRate);
  const std::vector<Field> fields = inSong ? songNoteFields(instrument, params, gain) : listNoteFields(params, gain);
  return problem(scratch, voice, params, gain, fields).value_or("cannot be built: " + engine);
}

void checkNoteList(const std::vector<RenderEvent>& events, double duration, double sampleRate) {
  Scratch scratch(sampleRate);
  Seen seen;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const RenderEvent& event = events[i];
    auto where = [&] {
      return "notes[" + std::to_string(i) + "] (" + shownText(event.voice) + " at " + number(event.time) + " s)";
    };
    if (event.time < 0)
      throw RenderError(where() + ": time " + number(event.time) +
                        " is before the start; a note's time is seconds from the start, 0 or more");
    if (event.time >= duration || instrumentOf(event.voice).empty()) continue;  // never built
    const VoiceParams params = withDefaults(event.p);
    if (!seen.insert(event.voice, params, event.gain)) continue;
    if (auto why = problem(scratch, event.voice, params, event.gain, listNoteFields(params, event.gain)))
      throw RenderError(where() + ": " + *why);
  }
}

void checkSongNotes(const Song& song, double sampleRate) {
  // The instruments that sound on a step of a pattern the variation plays, and whether plain
  // (gain 1) or accented (1 + accent): a kit entry that never plays fails nothing.
  std::vector<std::size_t> played;
  if (song.variation == "AB") played = {0, 1};
  else played = {song.variation == "B" ? std::size_t{1} : std::size_t{0}};
  std::map<std::string_view, std::set<bool>> sounding;  // instrument -> accented or not
  for (const std::size_t index : played) {
    if (index >= song.patterns.size()) continue;  // said where a step needs it
    const Pattern& pattern = song.patterns[index];
    const auto accents = pattern.find("AC");
    for (const std::string_view code : INSTRUMENTS) {
      const auto row = pattern.find(code);
      if (row == pattern.end()) continue;
      for (int step = 0; step < STEPS; ++step)
        if (row->second[static_cast<std::size_t>(step)])
          sounding[code].insert(accents != pattern.end() && accents->second[static_cast<std::size_t>(step)]);
    }
  }
  Scratch scratch(sampleRate);
  for (const auto& [code, accents] : sounding) {
    const auto entry = song.kit.find(code);
    if (entry == song.kit.end() || std::isnan(entry->second.level)) continue;  // said where a step needs it
    const VoiceParams& params = entry->second;
    std::string_view voice = code;
    if (auto on = song.alt.find(code); on != song.alt.end() && on->second && !altVoiceOf(code).empty())
      voice = altVoiceOf(code);
    for (const bool accented : accents) {
      const double gain = accented ? 1 + song.accent : 1;
      if (auto why = problem(scratch, voice, params, gain, songNoteFields(code, params, gain))) throw SongError(*why);
    }
  }
}

}  // namespace kelvane::sequencer
