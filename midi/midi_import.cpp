#include "midi/midi_import.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>

#include "midi/percussion_notes.h"

namespace kelvane::midi {
namespace {

constexpr int kDrumChannel = 9;  // channel 10, counted from 0 on the wire
constexpr std::size_t kMostTracks = 65535;

// Drum notes of the first two bars kept to be placed: far more than two bars of drums ever hold
// (352 steps' worth of every note), few enough that a hostile file cannot take much memory.
constexpr std::size_t kMostNotesKept = 1 << 20;

struct NoteOn {
  std::uint64_t tick;
  std::uint8_t note;
  std::uint8_t velocity;
};

// What the tracks hold for a drum pattern: the notes that may land on steps, and counts of the rest.
struct FileContents {
  std::uint64_t division = 0;  // ticks a quarter note
  std::vector<NoteOn> notes;   // channel 10, a voice's note, before the end of the second bar
  std::vector<std::pair<std::uint64_t, std::uint32_t>> tempos;  // (tick, microseconds a quarter)
  std::size_t otherChannel = 0, noVoice = 0, pastBars = 0;
  std::set<int> notesWithoutVoice;

  void noteOn(std::uint64_t tick, int channel, int note, int velocity) {
    if (channel != kDrumChannel) {
      ++otherChannel;
    } else if (voiceForNote(note).empty()) {
      ++noVoice;
      notesWithoutVoice.insert(note);
    } else if (tick / division >= 2 * sequencer::STEPS / 4) {  // two bars of four quarters
      ++pastBars;
    } else {
      if (notes.size() == kMostNotesKept)
        throw MidiFileError("it has more than " + std::to_string(kMostNotesKept) +
                            " drum notes in its first two bars, which is no drum pattern");
      notes.push_back({tick, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity)});
    }
  }
};

// Reads forward through bytes that may end anywhere; every read is checked.
class Reader {
 public:
  Reader(std::string_view bytes, std::string where) : bytes_(bytes), where_(std::move(where)) {}
  bool atEnd() const { return at_ == bytes_.size(); }
  std::size_t offset() const { return at_; }

  std::uint8_t byte() {
    if (atEnd()) fail("it ends in the middle of an event");
    return static_cast<std::uint8_t>(bytes_[at_++]);
  }
  std::uint8_t peek() {
    if (atEnd()) fail("it ends in the middle of an event");
    return static_cast<std::uint8_t>(bytes_[at_]);
  }
  std::uint32_t bigEndian(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | byte();
    return value;
  }
  // A variable-length quantity: at most four bytes, seven bits each.
  std::uint32_t quantity() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t b = byte();
      value = value << 7 | (b & 0x7F);
      if (!(b & 0x80)) return value;
    }
    fail("a length or time runs past four bytes");
  }
  std::string_view take(std::size_t count) {
    if (count > bytes_.size() - at_) fail("it ends inside an event of " + std::to_string(count) + " bytes");
    const std::string_view part = bytes_.substr(at_, count);
    at_ += count;
    return part;
  }
  [[noreturn]] void fail(const std::string& what) const {
    throw MidiFileError(where_ + ", byte " + std::to_string(at_) + ": " + what);
  }

 private:
  std::string_view bytes_;
  std::string where_;
  std::size_t at_ = 0;
};

int dataBytesOf(std::uint8_t status) {
  const std::uint8_t kind = status & 0xF0;
  return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

void readTrack(std::string_view body, int number, FileContents& contents) {
  Reader track(body, "track " + std::to_string(number));
  std::uint64_t tick = 0;
  std::uint8_t running = 0;
  while (!track.atEnd()) {
    tick += track.quantity();
    std::uint8_t status = track.peek();
    if (status & 0x80) {
      track.byte();
    } else {
      if (!running) track.fail("a data byte where an event should begin");
      status = running;
    }
    if (status == 0xFF) {
      const std::uint8_t type = track.byte();
      const std::string_view data = track.take(track.quantity());
      if (type == 0x51 && data.size() == 3) {
        const auto tempo = static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[0]) << 16 |
                                                      static_cast<std::uint8_t>(data[1]) << 8 |
                                                      static_cast<std::uint8_t>(data[2]));
        if (tempo > 0) contents.tempos.emplace_back(tick, tempo);
      }
      if (type == 0x2F) return;  // end of track: what follows belongs to no track
      running = 0;
      continue;
    }
    if (status == 0xF0 || status == 0xF7) {
      track.take(track.quantity());  // system exclusive: nothing for a drum pattern
      running = 0;
      continue;
    }
    if (status >= 0xF0) track.fail("a system message that has no place in a file");
    running = status;
    int data[2] = {0, 0};
    for (int i = 0; i < dataBytesOf(status); ++i) {
      data[i] = track.byte();
      if (data[i] & 0x80) track.fail("a status byte where a data byte should be");
    }
    if ((status & 0xF0) == 0x90 && data[1] > 0)
      contents.noteOn(tick, status & 0x0F, data[0], data[1]);
  }
}

FileContents readFile(std::string_view bytes) {
  if (bytes.substr(0, 4) != "MThd")
    throw MidiFileError("this is not a MIDI file: a Standard MIDI File begins with \"MThd\"");
  Reader file(bytes, "the file");
  file.take(4);
  const std::uint32_t headerLength = file.bigEndian(4);
  if (headerLength < 6) file.fail("its header is " + std::to_string(headerLength) + " bytes, not 6");
  const std::uint32_t format = file.bigEndian(2);
  const std::uint32_t tracks = file.bigEndian(2);
  const std::uint32_t division = file.bigEndian(2);
  file.take(headerLength - 6);
  if (format > 2) file.fail("its format is " + std::to_string(format) + "; a MIDI file is of format 0, 1 or 2");
  if (division & 0x8000)
    throw MidiFileError("its times are in SMPTE frames, not in beats: only files timed in ticks a quarter note are read");
  if (division == 0) throw MidiFileError("its header gives 0 ticks a quarter note");
  FileContents contents;
  contents.division = division;
  std::size_t read = 0;
  while (!file.atEnd() && read < std::min<std::size_t>(tracks, kMostTracks)) {
    const std::string_view type = file.take(4);
    const std::uint32_t length = file.bigEndian(4);
    if (length > bytes.size() - file.offset())
      file.fail("a chunk of " + std::to_string(length) + " bytes runs past the end of the file (cut short?)");
    const std::string_view body = file.take(length);
    if (type != "MTrk") continue;  // chunks of other kinds are for other programs
    readTrack(body, static_cast<int>(++read), contents);
  }
  if (read == 0) throw MidiFileError("the file holds no track");
  return contents;
}

std::string count(std::size_t n, const std::string& what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

std::string listed(const std::set<int>& values) {
  std::string text;
  for (int value : values) text += (text.empty() ? "" : ", ") + std::to_string(value);
  return text;
}

}  // namespace

MidiImport songFromMidi(std::string_view bytes) {
  FileContents contents = readFile(bytes);
  MidiImport result;
  sequencer::Song& song = result.song;
  song = sequencer::defaultSong();
  result.tempoGiven = !contents.tempos.empty();
  if (result.tempoGiven) {
    // Two decimals: a tempo written from a song's comes back as the song's.
    song.bpm = std::round(60e6 / contents.tempos.front().second * 100) / 100;
  }
  std::set<std::uint32_t> tempos;
  for (const auto& [tick, tempo] : contents.tempos) tempos.insert(tempo);

  const std::uint64_t division = contents.division;
  // Ticks of the first two bars, so four times a tick stays far within range.
  auto sixteenths = [&](const NoteOn& note) { return note.tick * 4 / division; };
  auto remainder = [&](const NoteOn& note) { return note.tick * 4 % division; };
  // In the order they sound, so the first voice heard on a track sets its switch.
  std::vector<NoteOn>& notes = contents.notes;
  std::stable_sort(notes.begin(), notes.end(), [](const NoteOn& a, const NoteOn& b) { return a.tick < b.tick; });

  // A swung file: every note of an odd-numbered sixteenth (2, 4, ... counting from 1) the same
  // distance late, at most half a step (swing 75). The song then swings as much.
  std::set<std::uint64_t> oddLateness;
  for (const NoteOn& note : notes)
    if (sixteenths(note) % 2 == 1) oddLateness.insert(remainder(note));
  std::uint64_t swingLateness = 0;  // in quarters of a tick
  if (oddLateness.size() == 1 && *oddLateness.begin() > 0 && *oddLateness.begin() * 2 <= division) {
    swingLateness = *oddLateness.begin();
    song.swing = std::round((50 + 50.0 * static_cast<double>(swingLateness) / static_cast<double>(division)) * 100) / 100;
  }

  std::size_t offGrid = 0, otherVoice = 0;
  std::map<std::string, std::string, std::less<>> voiceOf;  // instrument -> the voice its notes play
  bool secondBar = false;
  for (const NoteOn& note : notes) {
    const std::uint64_t step = sixteenths(note);
    if (remainder(note) != (step % 2 == 1 ? swingLateness : 0)) {
      ++offGrid;
      continue;
    }
    const std::string_view voice = voiceForNote(note.note);
    const std::string instrument(sequencer::instrumentOf(voice));
    auto [chosen, first] = voiceOf.emplace(instrument, std::string(voice));
    if (!first && chosen->second != voice) {
      ++otherVoice;
      continue;
    }
    const std::size_t pattern = step / sequencer::STEPS;
    const std::size_t at = step % sequencer::STEPS;
    song.patterns[pattern][instrument][at] = true;
    if (note.velocity >= kAccentFrom) song.patterns[pattern]["AC"][at] = true;
    secondBar = secondBar || pattern == 1;
    ++result.notesRead;
  }
  for (const auto& [instrument, voice] : voiceOf)
    if (voice != instrument) song.alt[instrument] = true;
  song.variation = secondBar ? "AB" : "A";

  const std::size_t otherChannel = contents.otherChannel, noVoice = contents.noVoice, pastBars = contents.pastBars;
  const std::set<int>& notesWithoutVoice = contents.notesWithoutVoice;
  if (otherChannel)
    result.skipped.push_back(count(otherChannel, "note") + " not on channel 10, the drums' channel, left out");
  if (noVoice)
    result.skipped.push_back(count(noVoice, "note") + " that no voice plays left out (" +
                             (notesWithoutVoice.size() == 1 ? "note number " : "note numbers ") +
                             listed(notesWithoutVoice) + ")");
  if (offGrid) result.skipped.push_back(count(offGrid, "note") + " off the sixteenth-note grid left out");
  if (pastBars) result.skipped.push_back(count(pastBars, "note") + " after the second bar left out (two patterns hold two bars)");
  if (otherVoice)
    result.skipped.push_back(count(otherVoice, "note") +
                             " left out for playing the other voice of an instrument an earlier note set to one "
                             "(an instrument plays one of its two voices)");
  if (tempos.size() > 1)
    result.skipped.push_back("the tempo changes " + count(tempos.size() - 1, "time") +
                             "; the song keeps the first");
  return result;
}

}  // namespace kelvane::midi
