/*
 * Turns the page's JSON text into one typed Message or a refusal in words. readMessage calls read,
 * which parses under a size limit, finds the kind in the table of kinds(), lets Fields check the
 * field names, and runs that row's function to fetch each value with its type and range. A broken
 * rule throws a Refusal, which readMessage catches and returns as a MessageError. renderKindOf is
 * a separate, lighter path that scans only as far as the kind and builds no document. kindOf goes
 * back from a typed message to its name.
 */
#include "host/bridge/message.hpp"

#include "sequencer/song.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

namespace kelvane::bridge {
namespace {

using nlohmann::json;

// A refusal on its way out of the reading code; caught in readMessage and never beyond it.
struct Refusal {
  std::string text;
};

// JSON text of a string, never throwing (the parser has already checked its UTF-8).
std::string jsonString(std::string_view text) {
  // The default error handler throws on broken UTF-8; `replace` writes U+FFFD in its place. The
  // other arguments keep the text on one line and leave non-ASCII characters unescaped.
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// What the page sent, as short as it can be said.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      // The limit counts bytes before quoting and escaping, so 20 two-byte characters are still
      // quoted whole, while 41 ASCII letters become "a string of 41 bytes".
      return text.size() <= 40 ? jsonString(text) : "a string of " + std::to_string(text.size()) + " bytes";
    }
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    case json::value_t::number_float:
      // dump() prints a number that is not finite as null, which would make the refusal name the
      // wrong value.
      if (!std::isfinite(value.get<double>())) return "a number that is not finite";
      return value.dump();
    // Whole numbers, signed and unsigned, end up here and print as their digits.
    default: return value.dump();
  }
}

// "\"BD\", \"SD\", ..." for an error text.
template <std::size_t N>
std::string listOf(const std::array<std::string_view, N>& codes) {
  std::string out;
  for (std::string_view code : codes) out += (out.empty() ? "" : ", ") + jsonString(code);
  return out;
}

constexpr std::array<std::string_view, 5> kAltInstruments = {"LT", "MT", "HT", "RS", "CP"};
constexpr std::array<std::string_view, 3> kVariations = {"A", "AB", "B"};
// Runs parallel to kKnobs: a name's index here picks the member there, so both lists must keep the
// same order.
constexpr std::array<std::string_view, 5> kKnobNames = {"level", "tone", "decay", "snappy", "tuning"};
constexpr std::array<double audio::VoiceParams::*, 5> kKnobs = {
    &audio::VoiceParams::level, &audio::VoiceParams::tone, &audio::VoiceParams::decay, &audio::VoiceParams::snappy,
    &audio::VoiceParams::tuning};

// A field a kind takes, and what it accepts in words (for "missing" and "must be" errors).
struct Field {
  std::string_view name;
  // Must read well after "must be", since wrong() builds its sentence that way, and also in
  // brackets after a missing field's name.
  std::string accepts;
  bool optional = false;
};

// The fields of one message of a known kind: refuses unknown and missing fields up front, then
// reads each field with its exact type and range.
class Fields {
 public:
  // Holds the message by reference and the kind and fields as views, so all three must outlive
  // this object. Unknown fields are looked for before missing ones: {"kind":"setBpm","valu":120}
  // is refused for the misspelt "valu", which tells the page more than a missing "value" would.
  Fields(std::string_view kind, const json& message, std::span<const Field> fields)
      : kind_(kind), message_(message), fields_(fields) {
    for (const auto& item : message.items()) {
      const std::string& name = item.key();  // not a structured binding: clang 14 cannot capture one
      if (name == "kind") continue;
      if (std::none_of(fields.begin(), fields.end(), [&](const Field& f) { return f.name == name; })) {
        std::string known;
        for (const Field& f : fields) known += (known.empty() ? "" : ", ") + std::string(f.name);
        refuse("unknown field " + jsonString(name) +
               (known.empty() ? "; this message has no fields besides kind" : "; its fields are " + known));
      }
    }
    for (const Field& f : fields) {
      // A field sent as null counts as present here; whether null is acceptable is left to the
      // method that reads it.
      if (!f.optional && !message.contains(f.name))
        refuse("missing field " + std::string(f.name) + " (" + f.accepts + ")");
    }
  }

  // Optional fields must be asked for here before they are read, because at() relies on the field
  // being there.
  bool has(std::string_view name) const { return message_.contains(name); }

  // Any number, or null for one that is not a number.
  double numberOrNull(std::string_view name) const {
    const json& value = at(name);
    // NaN stands for null, so callers can tell it from every number that JSON can write.
    if (value.is_null()) return std::numeric_limits<double>::quiet_NaN();
    if (!value.is_number()) wrong(name, value);
    return value.get<double>();
  }

  // A list of numbers and nulls, nulls read as not a number.
  std::vector<double> numbersOrNulls(std::string_view name) const {
    const json& value = at(name);
    if (!value.is_array()) wrong(name, value);
    std::vector<double> numbers;
    for (std::size_t i = 0; i < value.size(); ++i) {
      const json& entry = value[i];
      // Names the entry at fault by its index, as in "values[2] must be a number or null", where
      // wrong() could only name the whole list.
      if (!entry.is_number() && !entry.is_null())
        refuse(std::string(name) + "[" + std::to_string(i) + "] must be a number or null, got " + describe(entry));
      numbers.push_back(entry.is_null() ? std::numeric_limits<double>::quiet_NaN() : entry.get<double>());
    }
    return numbers;
  }

  std::string text(std::string_view name) const {
    const json& value = at(name);
    if (!value.is_string()) wrong(name, value);
    return value.get<std::string>();
  }

  double number(std::string_view name, double low, double high) const {
    const json& value = at(name);
    // A wrong type and a value out of range give the same sentence: a setBpm of 301 yields
    // "setBpm: value must be a number from 30 to 300, got 301".
    if (!value.is_number() || !inRange(value.get<double>(), low, high)) wrong(name, value);
    return value.get<double>();
  }

  // A whole number; written as 3 or 3.0, as JavaScript does not tell them apart.
  int integer(std::string_view name, int low, int high) const {
    const json& value = at(name);
    if (!value.is_number()) wrong(name, value);
    const double x = value.get<double>();
    // The range is checked before the cast below, since converting a double that does not fit an
    // int is undefined. 3.0 equals its floor and passes; 3.5 has floor 3 and is refused.
    if (!inRange(x, low, high) || x != std::floor(x)) wrong(name, value);
    return static_cast<int>(x);
  }

  bool boolean(std::string_view name) const {
    const json& value = at(name);
    if (!value.is_boolean()) wrong(name, value);
    return value.get<bool>();
  }

  // One of `codes`, exactly as written there (case matters).
  template <std::size_t N>
  std::string code(std::string_view name, const std::array<std::string_view, N>& codes) const {
    const json& value = at(name);
    if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      if (std::find(codes.begin(), codes.end(), text) != codes.end()) return text;
    }
    // wrong() never returns, so this path needs no return value.
    wrong(name, value);
  }

 private:
  // Both ends are included, so 0 and 1 are valid for a field from 0 to 1.
  static bool inRange(double x, double low, double high) { return std::isfinite(x) && x >= low && x <= high; }

  // Dereferences the search result unchecked. The constructor has made sure that required fields
  // exist; an optional one needs has() first.
  const json& at(std::string_view name) const { return message_.find(name).value(); }

  [[noreturn]] void wrong(std::string_view name, const json& got) const {
    // Also dereferenced unchecked: `name` must be one of the kind's listed fields, so the names in
    // a row's function must match the names in its field list.
    const auto field = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return f.name == name; });
    refuse(std::string(name) + " must be " + field->accepts + ", got " + describe(got));
  }

  // Puts the kind in front, so the page can see which message was refused.
  [[noreturn]] void refuse(const std::string& what) const { throw Refusal{std::string(kind_) + ": " + what}; }

  std::string_view kind_;
  const json& message_;
  std::span<const Field> fields_;
};

const std::string kUnit = "a number from 0 to 1";
const std::string kInstrumentCodes = "one of " + listOf(sequencer::INSTRUMENTS);

// Each kind: its fields and how a checked message becomes a typed one.
struct Kind {
  std::string_view name;
  std::vector<Field> fields;
  // A plain function pointer, so the lambdas in the table can capture nothing; all they know of
  // the message comes through Fields.
  Message (*read)(const Fields&);
};

// Built on the first call and kept until the program ends, which keeps the views and spans that
// Fields takes from it valid. Adding a kind needs a row here, an alternative in Message and a name
// in kindOf.
const std::vector<Kind>& kinds() {
  static const std::vector<Kind> table = {
      {"state", {}, [](const Fields&) -> Message { return StateRequest{}; }},
      {"setAccent", {{"value", kUnit}}, [](const Fields& f) -> Message { return SetAccent{f.number("value", 0, 1)}; }},
      {"setKnob",
       {{"instrument", kInstrumentCodes}, {"field", "one of " + listOf(kKnobNames)}, {"value", kUnit}},
       [](const Fields& f) -> Message {
         const std::string instrument = f.code("instrument", sequencer::INSTRUMENTS);
         const std::string knob = f.code("field", kKnobNames);
         // code() has already refused names outside kKnobNames, so the search cannot miss: "decay"
         // gives index 2, which is VoiceParams::decay in kKnobs.
         const auto index = std::find(kKnobNames.begin(), kKnobNames.end(), knob) - kKnobNames.begin();
         return SetKnob{instrument, kKnobs[static_cast<std::size_t>(index)], f.number("value", 0, 1)};
       }},
      {"setBpm", {{"value", "a number from 30 to 300"}},
       [](const Fields& f) -> Message { return SetBpm{f.number("value", 30, 300)}; }},
      {"setVariation", {{"value", "one of " + listOf(kVariations)}},
       [](const Fields& f) -> Message { return SetVariation{f.code("value", kVariations)}; }},
      {"setAlt",
       {{"instrument", "one of " + listOf(kAltInstruments) + " (the instruments with an alternate voice)"},
        {"on", "true or false"}},
       [](const Fields& f) -> Message { return SetAlt{f.code("instrument", kAltInstruments), f.boolean("on")}; }},
      {"setStep",
       {{"pattern", "0 (pattern A) or 1 (pattern B)"},
        {"track", "one of " + listOf(sequencer::TRACKS)},
        {"step", "an integer from 0 to 15"},
        {"on", "true or false"}},
       [](const Fields& f) -> Message {
         // Braced initialisers are evaluated from left to right, so when several fields are wrong
         // the refusal names the first in this order.
         return SetStep{f.integer("pattern", 0, 1), f.code("track", sequencer::TRACKS),
                        f.integer("step", 0, sequencer::STEPS - 1), f.boolean("on")};
       }},
      {"setMasterVolume", {{"value", kUnit}},
       [](const Fields& f) -> Message { return SetMasterVolume{f.number("value", 0, 1)}; }},
      {"toggleTransport", {}, [](const Fields&) -> Message { return ToggleTransport{}; }},
      {"setMetalHz", {{"values", "a list of frequencies in Hz, each a number or null"}},
       [](const Fields& f) -> Message { return SetMetalHz{f.numbersOrNulls("values")}; }},
      {"render",
       {{"events", "the JSON text of the note list"},
        {"duration", "a number of seconds or null", true}},
       [](const Fields& f) -> Message {
         // A missing duration becomes 2 seconds, but an explicit null becomes NaN.
         return RenderNotes{f.text("events"), f.has("duration") ? f.numberOrNull("duration") : 2.0};
       }},
      {"renderSong",
       {{"song", "the JSON text of the song"},
        {"duration", "a number of seconds or null", true}},
       [](const Fields& f) -> Message {
         // Keeps three cases apart: a missing duration is an empty optional, null is an optional
         // holding NaN, and a number is itself.
         return RenderSong{f.text("song"),
                           f.has("duration") ? std::optional(f.numberOrNull("duration")) : std::nullopt};
       }},
      {"audition", {{"instrument", kInstrumentCodes}},
       [](const Fields& f) -> Message { return Audition{f.code("instrument", sequencer::INSTRUMENTS)}; }},
      {"showPattern", {{"pattern", "0 (pattern A) or 1 (pattern B)"}},
       [](const Fields& f) -> Message { return ShowPattern{f.integer("pattern", 0, 1)}; }},
      {"editingText", {{"on", "true or false"}},
       [](const Fields& f) -> Message { return EditingText{f.boolean("on")}; }},
  };
  return table;
}

bool isRender(std::string_view kind) { return kind == "render" || kind == "renderSong"; }

std::string tooLarge(std::size_t size, std::size_t limit) {
  return "too large: " + std::to_string(size) + " bytes of JSON, at most " + std::to_string(limit) + " are accepted";
}

// Parses the whole text, or throws a Refusal that says why it could not. The larger limit is
// tested first, so oversized text is turned away before any parsing work.
json parse(std::string_view text) {
  // Render requests may be longer than other messages; which kind this is is known once parsed.
  if (text.size() > kMaxRenderMessageBytes) {
    throw Refusal{"message: " + tooLarge(text.size(), kMaxRenderMessageBytes) + " for a render request, " +
                  std::to_string(kMaxMessageBytes) + " for any other message"};
  }
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag; keep where and why.
    std::string why = e.what();
    if (const auto tag = why.find("] "); why.starts_with("[json.exception") && tag != std::string::npos) {
      why.erase(0, tag + 2);
    }
    // The parser quotes what it last read, which may be broken UTF-8; the page needs valid text.
    for (char& c : why) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
    throw Refusal{"message: not valid JSON: " + why};
  }
}

Message read(std::string_view text) {
  const json message = parse(text);
  // The second size check, for text between the two limits: it passes only when the kind is one of
  // the render kinds. Anything else this long, including a value that is not an object, is refused
  // for its size before its shape is looked at.
  if (text.size() > kMaxMessageBytes) {
    const auto kind = message.is_object() ? message.find("kind") : message.end();
    if (kind == message.end() || !kind->is_string() || !isRender(kind->get_ref<const std::string&>()))
      throw Refusal{"message: " + tooLarge(text.size(), kMaxMessageBytes)};
  }
  if (!message.is_object()) throw Refusal{"message: must be an object with a string kind, got " + describe(message)};
  const auto kind = message.find("kind");
  if (kind == message.end()) throw Refusal{"message: missing field kind (a string naming the message, such as \"state\")"};
  if (!kind->is_string()) throw Refusal{"message: kind must be a string naming the message, got " + describe(*kind)};
  const auto& name = kind->get_ref<const std::string&>();
  for (const Kind& k : kinds()) {
    // Constructing Fields refuses unknown and missing fields before the row's function runs.
    if (k.name == name) return k.read(Fields(k.name, message, k.fields));
  }
  std::string known;
  for (const Kind& k : kinds()) known += (known.empty() ? "" : ", ") + std::string(k.name);
  throw Refusal{"message: unknown kind " + describe(*kind) + "; the kinds are " + known};
}

// Reads events until the top-level kind's value and stops there.
class KindFinder : public nlohmann::json_sax<json> {
 public:
  // Stays empty when the scan ends without meeting a string kind at the top level.
  std::optional<std::string> kind;

  // In these callbacks true means go on and false stops the parser.
  bool null() override { return atKind(); }
  bool boolean(bool) override { return atKind(); }
  bool number_integer(number_integer_t) override { return atKind(); }
  bool number_unsigned(number_unsigned_t) override { return atKind(); }
  bool number_float(number_float_t, const string_t&) override { return atKind(); }
  bool string(string_t& value) override {
    if (!isKindNext_) return true;
    kind = value;
    return false;  // found: the rest is not read here
  }
  bool binary(binary_t&) override { return atKind(); }
  bool start_object(std::size_t) override { return enter(); }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool key(string_t& name) override {
    // Only a key of the outermost object counts. In {"song":{"kind":"x"},"kind":"render"} the
    // inner kind is at depth 2 and is passed over. Each new key sets the flag again, so it holds
    // only for the value that follows.
    isKindNext_ = depth_ == 1 && name == "kind";
    return true;
  }
  // Stops without throwing. Broken text after the kind is never reached, so it does not change the
  // answer.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool atKind() const { return !isKindNext_; }  // a kind that is not a string: stop
  bool enter() {
    // Refuses a kind that is itself an object or array, and a second top-level value.
    if (isKindNext_ || (depth_ == 0 && started_)) return false;
    started_ = true;
    ++depth_;
    return true;
  }
  bool leave() {
    --depth_;
    // Closing the outermost value returns false, as no top-level kind can follow it.
    return depth_ > 0;
  }
  int depth_ = 0;
  bool started_ = false;
  bool isKindNext_ = false;
};

}  // namespace

// Gives the render kind a text names, or nothing for other kinds and unreadable text. A result
// does not mean the message is valid: readMessage may still refuse it.
std::optional<std::string_view> renderKindOf(std::string_view text) noexcept {
  try {
    KindFinder finder;
    // The last argument turns off the check that nothing follows the first value.
    json::sax_parse(text, &finder, json::input_format_t::json, false);
    // Returns a literal, not a view of finder.kind, which is destroyed on return.
    if (finder.kind == "render") return "render";
    if (finder.kind == "renderSong") return "renderSong";
  } catch (...) {
  }
  return std::nullopt;
}

// The parameter hides the json alias inside this function.
std::variant<Message, MessageError> readMessage(std::string_view json) {
  try {
    return read(json);
  } catch (const Refusal& refusal) {
    return MessageError{refusal.text};
  } catch (const std::exception& e) {
    // Covers exceptions other than refusals, such as a failed allocation, so the page still gets
    // an answer in words.
    return MessageError{std::string("message: cannot be read: ") + e.what()};
  }
}

// The names stand in the order of Message's alternatives, because index() selects them; the order
// of kinds() plays no part. A name too many fails to compile, but one too few leaves an empty name
// at the end, and a swapped pair goes unnoticed by the compiler.
std::string_view kindOf(const Message& message) {
  static constexpr std::array<std::string_view, std::variant_size_v<Message>> names = {
      "state", "setAccent", "setKnob", "setBpm", "setVariation", "setAlt", "setStep", "setMasterVolume",
      "toggleTransport", "setMetalHz", "render", "renderSong", "audition", "showPattern", "editingText"};
  return names[message.index()];
}

}  // namespace kelvane::bridge
