/*
 * Turns JSON into a Song or a list of RenderEvents, and back. parseSong builds the whole JSON tree
 * and hands it to songFromJson, while parseEvents converts note by note inside the parser's
 * callback, through the same eventFromJson that eventsFromJson uses. A `where` path such as
 * "notes[3].p" grows on the way down, and fail puts it in the FormatError. Input that is read past
 * without failing goes to one Ignored object, passed along through the calls.
 */
#include "sequencer/song_json.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "sequencer/errors.h"
#include "sequencer/shown_text.h"

namespace kelvane::sequencer {

using nlohmann::json;

namespace {

// Keeps messages short whatever the input holds: a string over 40 bytes is not quoted, and an
// array or object is named without its contents.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case json::value_t::string: {
      const std::string& text = value.get_ref<const std::string&>();
      return text.size() > 40 ? "a string" : "\"" + shownText(text) + "\"";
    }
    case json::value_t::array: return "an array of " + std::to_string(value.size());
    case json::value_t::object: return "an object";
    // Numbers come here and are written as JSON text.
    default: return value.dump();
  }
}

// Since this never returns, callers may use the value right after their check as if it had the
// expected type.
[[noreturn]] void fail(const std::string& where, const std::string& expected, const json& got) {
  throw FormatError(where + ": expected " + expected + ", got " + describe(got));
}

double number(const json& value, const std::string& where) {
  if (!value.is_number()) fail(where, "a number", value);
  const double x = value.get<double>();
  // JSON text cannot spell NaN or infinity, but a json value built in code can hold them.
  if (!std::isfinite(x)) fail(where, "a finite number", value);
  return x;
}

// Hands its argument back, so the check can stand inside a loop header. The result is a reference
// to that argument, not a copy.
const json& objectOf(const json& value, const std::string& where) {
  if (!value.is_object()) fail(where, "an object", value);
  return value;
}

StepRow stepRow(const json& value, const std::string& where) {
  if (!value.is_array() || value.size() != STEPS) fail(where, "an array of 16 true/false flags", value);
  StepRow row{};
  for (std::size_t i = 0; i < row.size(); ++i) {
    // Only real booleans pass; 0 and 1 are refused, with the step's index in the message.
    if (!value[i].is_boolean()) fail(where + "[" + std::to_string(i) + "]", "true or false", value[i]);
    row[i] = value[i].get<bool>();
  }
  return row;
}

template <std::size_t N>
bool isOneOf(std::string_view key, const std::array<std::string_view, N>& known) {
  return std::find(known.begin(), known.end(), key) != known.end();
}

// `version` (of the file format) and `masterVolume` are written by the window's song files; a
// render reads past both.
constexpr std::array<std::string_view, 9> kSongKeys = {"patterns", "variation", "bpm",          "accent", "kit",
                                                       "alt",      "version",   "masterVolume", "swing"};
constexpr std::array<std::string_view, 4> kNoteKeys = {"voice", "time", "p", "gain"};
constexpr std::array<std::string_view, 5> kKnobKeys = {"level", "tone", "decay", "snappy", "tuning"};

// Notes what was read past, when the caller asked to know: the first places of each kind, and how
// many more (a list of a million unknown voices keeps a few entries, not a million).
class Ignored {
 public:
  explicit Ignored(IgnoredInputs* into) : into_(into) {}
  // Each kind has its own allowance, counted by a scan of the list. Once kIgnoredPlacesKept
  // entries of a kind are there, a further one only adds 1 to `more` on the last of them. `last`
  // is set by then, provided the limit is at least 1.
  void note(IgnoredKind kind, std::string place, std::string value = {}) {
    if (!into_) return;
    std::size_t kept = 0;
    IgnoredInput* last = nullptr;
    for (IgnoredInput& input : *into_)
      if (input.kind == kind) {
        ++kept;
        last = &input;
      }
    if (kept >= kIgnoredPlacesKept) {
      ++last->more;
      return;
    }
    // The value is made showable here, so callers pass it raw. The place is stored as given, so
    // callers must run shownText on any part of it that comes from unchecked input.
    into_->push_back({kind, std::move(place), shownText(value)});
  }
  // Looks at the names only; checking what the known keys hold is the caller's work.
  template <std::size_t N>
  void unknownKeys(const json& object, const std::string& where, const std::array<std::string_view, N>& known) {
    for (const auto& [key, ignored] : object.items())
      if (!isOneOf(key, known)) note(IgnoredKind::UnknownKey, where + "." + shownText(key));
  }

 private:
  IgnoredInputs* into_;
};

Pattern pattern(const json& value, const std::string& where, Ignored& ignored) {
  Pattern result;
  // A row under an unknown track is neither checked nor stored, only listed afterwards. A track
  // that is absent stays absent from the result, with no empty row put in its place.
  for (const auto& [key, row] : objectOf(value, where).items())
    if (isOneOf(key, TRACKS)) result.emplace(key, stepRow(row, where + "." + key));
  ignored.unknownKeys(value, where, TRACKS);
  return result;
}

// The knob fields of an object; absent fields stay as `into` has them.
template <class Record>
void knobs(const json& value, const std::string& where, Record& into, Ignored& ignored) {
  objectOf(value, where);
  // The slot's type is left open because the same code fills the plain doubles of a kit entry and
  // the optional ones of a note.
  auto field = [&](const char* name, auto& slot) {
    // A knob present as null is not taken as absent: number refuses it.
    if (auto it = value.find(name); it != value.end()) slot = number(*it, where + "." + name);
  };
  field("level", into.level);
  field("tone", into.tone);
  field("decay", into.decay);
  field("snappy", into.snappy);
  field("tuning", into.tuning);
  ignored.unknownKeys(value, where, kKnobKeys);
}

json patternToJson(const Pattern& pattern) {
  // Starts as an object so that a pattern without rows is written as {} and not as null.
  json out = json::object();
  for (const auto& [track, row] : pattern) out[track] = row;
  return out;
}

// Where a byte offset lies in the text, as people count: "line 3, column 14".
std::string lineAndColumn(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
  const std::size_t lineStart = text.rfind('\n', offset == 0 ? 0 : offset - 1);
  const std::size_t column = lineStart == std::string_view::npos || offset == 0 ? offset + 1 : offset - lineStart;
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Reads the text again up to the first error, for the place of an error the parser reported
// without one (a number too large for a double).
class ErrorPlace : public nlohmann::json_sax<json> {
 public:
  // The value handlers drop what they are given and return true, which tells the parser to read
  // on.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // Returning false ends the reading, so the fields keep the first error. Without an error they
  // stay 0 and empty.
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception&) override {
    offset = position;
    last = token;
    return false;
  }
  std::size_t offset = 0;
  std::string last;
};

// The library's message without its "[json.exception.parse_error.101] " tag.
std::string untagged(const char* text) {
  std::string message(text);
  if (message.starts_with("[json.exception.")) message.erase(0, message.find(']') + 1);
  if (message.starts_with(" ")) message.erase(0, 1);
  if (message.starts_with("parse error at ")) message.erase(0, 15);
  return message;
}

json parse(std::string_view text, const char* what, const json::parser_callback_t& callback = nullptr) {
  const std::string notValid = std::string("the ") + what + " is not valid JSON: ";
  try {
    return json::parse(text, callback);
  } catch (const json::parse_error& error) {
    // The library's parse_error text already gives line and column. This handler must come before
    // the one for json::exception, its base class, or it would never be reached.
    throw FormatError(notValid + untagged(error.what()));
  } catch (const json::exception& error) {
    ErrorPlace place;
    json::sax_parse(text, &place);
    // A number in the text can have any count of digits, so the message shows at most 40 bytes of
    // it.
    const std::string token = place.last.size() > 40 ? place.last.substr(0, 40) + "..." : place.last;
    // 406 is the library's code for a number out of range. The reported offset lies just past the
    // number, so its length is taken off to point at its start: in "[1e999]" the offset is 6 and
    // the token 5 long, which gives byte 1, column 2.
    if (error.id == 406)
      throw FormatError(notValid + lineAndColumn(text, place.offset - std::min(place.offset, place.last.size())) +
                        ": the number " + token + " is too large (numbers go up to about 1.8e308)");
    throw FormatError(notValid + lineAndColumn(text, place.offset) + ": " + untagged(error.what()));
  }
}

}  // namespace

// Starts from the default song and overwrites the fields that are present. Entries may already
// have been added to `ignoredInputs` when a later field fails.
Song songFromJson(const json& value, IgnoredInputs* ignoredInputs) {
  Ignored ignored(ignoredInputs);
  Song song = defaultSong();
  if (value.is_null()) return song;
  objectOf(value, "song");
  if (auto it = value.find("patterns"); it != value.end()) {
    if (!it->is_array()) fail("song.patterns", "an array of patterns", *it);
    // Without this the given patterns would follow the two default ones. An empty array leaves the
    // song with no pattern at all.
    song.patterns.clear();
    for (std::size_t i = 0; i < it->size(); ++i)
      song.patterns.push_back(pattern((*it)[i], "song.patterns[" + std::to_string(i) + "]", ignored));
    // Patterns beyond the second have been checked and stored like the others; only their presence
    // is noted, with the total count.
    if (it->size() > 2) ignored.note(IgnoredKind::ExtraPattern, "song.patterns", std::to_string(it->size()));
  }
  if (auto it = value.find("variation"); it != value.end()) {
    if (!it->is_string()) fail("song.variation", "\"A\", \"AB\" or \"B\"", *it);
    // An unknown variation is kept as written, so songToJson gives it back unchanged.
    song.variation = it->get<std::string>();
    if (song.variation != "A" && song.variation != "AB" && song.variation != "B")
      ignored.note(IgnoredKind::UnknownVariation, "song.variation", song.variation);
  }
  if (auto it = value.find("bpm"); it != value.end()) song.bpm = number(*it, "song.bpm");
  if (auto it = value.find("accent"); it != value.end()) song.accent = number(*it, "song.accent");
  if (auto it = value.find("swing"); it != value.end()) {
    song.swing = number(*it, "song.swing");
    // Both ends are allowed: 50 and 75 pass, 49.9 and 75.1 fail. The tempo and the accent need
    // only be finite.
    if (song.swing < SWING_STRAIGHT || song.swing > SWING_MOST)
      fail("song.swing", "a percentage from 50 (straight) to 75", *it);
  }
  if (auto it = value.find("kit"); it != value.end()) {
    song.kit.clear();
    for (const auto& [code, params] : objectOf(*it, "song.kit").items()) {
      VoiceParams entry;  // absent knobs as a voice takes them: level none, others 0.5
      knobs(params, "song.kit." + shownText(code), entry, ignored);
      // Unlike rows in a pattern, entries under unknown codes are checked and stored too, and then
      // listed below.
      song.kit.emplace(code, entry);
    }
    ignored.unknownKeys(*it, "song.kit", INSTRUMENTS);
  }
  if (auto it = value.find("alt"); it != value.end()) {
    song.alt.clear();
    for (const auto& [code, on] : objectOf(*it, "song.alt").items()) {
      if (!on.is_boolean()) fail("song.alt." + shownText(code), "true or false", on);
      song.alt.emplace(code, on.get<bool>());
      // Only a switch that is on is noted, as one that is off asks for nothing: "BD": true is
      // listed because BD has no alternate voice, "BD": false and "LT": true are not. The code is
      // known here, so it goes into the place without shownText.
      if (on.get<bool>() && isOneOf(code, INSTRUMENTS) && altVoiceOf(code).empty())
        ignored.note(IgnoredKind::AltWithoutAlternateVoice, "song.alt." + code, code);
    }
    ignored.unknownKeys(*it, "song.alt", INSTRUMENTS);
  }
  if (auto it = value.find("version"); it != value.end()) {
    // 1.0 is refused, since the library reads it as a floating-point number. Comparing as double
    // works for signed and unsigned integers alike.
    if (!it->is_number_integer() || it->get<double>() < 1) fail("song.version", "a whole number, 1 or more", *it);
  }
  // Called for its check alone; the value is dropped.
  if (auto it = value.find("masterVolume"); it != value.end()) number(*it, "song.masterVolume");
  ignored.unknownKeys(value, "song", kSongKeys);
  return song;
}

json songToJson(const Song& song) {
  json patterns = json::array();
  for (const Pattern& p : song.patterns) patterns.push_back(patternToJson(p));
  json kit = json::object();
  for (const auto& [code, p] : song.kit) {
    json entry = {{"tone", p.tone}, {"decay", p.decay}, {"snappy", p.snappy}, {"tuning", p.tuning}};
    // A NaN level stands for none. The library would write NaN as null, which number refuses on
    // reading, so the key is left out and reads back as none.
    if (!std::isnan(p.level)) entry["level"] = p.level;
    kit[code] = entry;
  }
  json alt = json::object();
  for (const auto& [code, on] : song.alt) alt[code] = on;
  return {{"patterns", patterns}, {"variation", song.variation}, {"bpm", song.bpm},
          {"accent", song.accent}, {"swing", song.swing}, {"kit", kit}, {"alt", alt}};
}

namespace {

// Only voice and time are required. An unknown voice code is stored and noted rather than refused,
// and knobs or gain that are absent keep what a new RenderEvent has.
RenderEvent eventFromJson(const json& value, std::size_t index, Ignored& ignored) {
  const std::string where = "notes[" + std::to_string(index) + "]";
  const json& note = objectOf(value, where);
  RenderEvent event;
  auto voice = note.find("voice");
  if (voice == note.end()) throw FormatError(where + ": missing \"voice\" (a voice code such as \"BD\")");
  if (!voice->is_string()) fail(where + ".voice", "a voice code such as \"BD\"", *voice);
  event.voice = voice->get<std::string>();
  if (instrumentOf(event.voice).empty()) ignored.note(IgnoredKind::UnknownVoice, where + ".voice", event.voice);
  auto time = note.find("time");
  if (time == note.end()) throw FormatError(where + ": missing \"time\" (seconds from the start)");
  event.time = number(*time, where + ".time");
  if (auto p = note.find("p"); p != note.end()) knobs(*p, where + ".p", event.p, ignored);
  if (auto gain = note.find("gain"); gain != note.end()) event.gain = number(*gain, where + ".gain");
  ignored.unknownKeys(note, where, kNoteKeys);
  return event;
}

}  // namespace

std::vector<RenderEvent> eventsFromJson(const json& value, IgnoredInputs* ignoredInputs) {
  Ignored ignored(ignoredInputs);
  if (!value.is_array()) fail("notes", "an array of notes", value);
  std::vector<RenderEvent> events;
  events.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) events.push_back(eventFromJson(value[i], i, ignored));
  return events;
}

json eventsToJson(const std::vector<RenderEvent>& events) {
  json out = json::array();
  for (const RenderEvent& e : events) {
    json p = json::object();
    // Knobs that were not set are left out, so after reading back they are still unset and not
    // fixed at some value.
    auto put = [&p](const char* name, const std::optional<double>& v) {
      if (v) p[name] = *v;
    };
    put("level", e.p.level);
    put("tone", e.p.tone);
    put("decay", e.p.decay);
    put("snappy", e.p.snappy);
    put("tuning", e.p.tuning);
    json note = {{"voice", e.voice}, {"time", e.time}, {"gain", e.gain}};
    if (!p.empty()) note["p"] = p;
    out.push_back(note);
  }
  return out;
}

// The whole text is parsed before any field is looked at, so a syntax error anywhere is reported
// ahead of a wrong shape.
Song parseSong(std::string_view text, IgnoredInputs* ignored) { return songFromJson(parse(text, "song"), ignored); }
std::vector<RenderEvent> parseEvents(std::string_view text, IgnoredInputs* ignoredInputs) {
  // Each note is made into a RenderEvent as soon as it is read and its JSON dropped, so a long
  // list never stands in memory as a JSON tree.
  Ignored ignored(ignoredInputs);
  std::vector<RenderEvent> events;
  std::size_t index = 0;
  // Notes are checked while the text is still being read, so a badly shaped note is reported ahead
  // of a syntax error further on.
  parse(text, "note list", [&](int depth, json::parse_event_t event, json& parsed) {
    using Event = json::parse_event_t;
    // At depth 0 only an array may start. When an object starts its contents are not yet read, so
    // an empty one is passed to make the message say "an object".
    if (depth == 0 && (event == Event::object_start || event == Event::value))
      fail("notes", "an array of notes", event == Event::value ? parsed : json::object());
    // Elements of the list are at depth 1. Deeper events, such as the knobs inside `p`, return
    // true so that they are still in the note when it ends.
    if (depth != 1) return true;
    // A proper note ends with object_end. Arrays and plain values are passed on as well, so that
    // eventFromJson refuses them with their index.
    if (event == Event::object_end || event == Event::array_end || event == Event::value) {
      events.push_back(eventFromJson(parsed, index++, ignored));
      // False makes the library leave this element out of the array it is building.
      return false;
    }
    return true;
  });
  return events;
}

}  // namespace kelvane::sequencer
