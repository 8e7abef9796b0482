/*
 * Builds a two-track MIDI file in memory from a song. standardMidiFile() walks the steps with the
 * scheduler's readStep(), turns each start time into ticks and ends a step's notes where the next
 * step begins. Track collects the events and stores each as the distance from the one before, so
 * they must be added in order of time. The tempo track is made last, when the end is known, but
 * written first.
 */
#include "midi/standard_midi_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "midi/percussion_notes.h"
#include "sequencer/errors.h"
#include "sequencer/step_scheduler.h"

namespace kelvane::midi {
namespace {

using sequencer::SongError;

constexpr std::uint8_t kDrumChannel = 9;  // channel 10, counted from 0 on the wire
constexpr std::uint32_t kLongestQuarter = 0xFFFFFF;  // microseconds: the tempo event's three bytes

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// A track's events, each after the delta time from the one before.
class Track {
 public:
  void at(std::uint64_t tick, std::initializer_list<std::uint8_t> event) {
    deltaTo(tick);
    body_.insert(body_.end(), event);
  }
  // The length is written as a single byte, so the data may be at most 127 bytes long.
  void meta(std::uint64_t tick, std::uint8_t type, const std::string& data) {
    at(tick, {0xFF, type, static_cast<std::uint8_t>(data.size())});
    body_.insert(body_.end(), data.begin(), data.end());
  }
  void end(std::uint64_t tick) { at(tick, {0xFF, 0x2F, 0x00}); }

  // The chunk's size comes before its events, so call this only after end().
  void appendTo(std::string& file) const {
    file += "MTrk";
    const auto size = static_cast<std::uint32_t>(body_.size());
    for (int shift = 24; shift >= 0; shift -= 8) file += static_cast<char>(size >> shift);
    file.append(body_.begin(), body_.end());
  }

 private:
  // A variable-length quantity: seven bits a byte, most significant first.
  void deltaTo(std::uint64_t tick) {
    // A tick earlier than the last one would wrap round to a huge delta.
    std::uint64_t delta = tick - last_;
    last_ = tick;
    std::uint8_t bytes[10];
    int count = 0;
    // Collects the low seven bits first, then writes them in reverse, with the top bit set on all
    // but the last byte: 300 becomes 82 2C in hex. A delta of 0 still gives one byte, and 64 bits
    // need at most ten.
    do {
      bytes[count++] = static_cast<std::uint8_t>(delta & 0x7F);
      delta >>= 7;
    } while (delta != 0);
    while (count-- > 0) body_.push_back(static_cast<std::uint8_t>(bytes[count] | (count > 0 ? 0x80 : 0)));
  }

  std::vector<std::uint8_t> body_;
  std::uint64_t last_ = 0;
};

// 120 bpm gives 500000. NaN and infinity are refused along with zero and negative tempos, and an
// extremely fast tempo that rounds to 0 is raised to 1.
std::uint32_t microsecondsPerQuarter(double bpm) {
  if (!std::isfinite(bpm) || !(bpm > 0))
    throw SongError("the tempo must be a positive number of beats per minute (got " + number(bpm) + ")");
  const double microseconds = std::round(60e6 / bpm);
  if (microseconds > kLongestQuarter)
    throw SongError("the tempo " + number(bpm) +
                    " bpm is too slow for a MIDI file, whose quarter note lasts at most 16.8 s: give at least 3.6 bpm");
  return static_cast<std::uint32_t>(std::max(1.0, microseconds));
}

std::string bigEndian(std::uint32_t value, int bytes) {
  std::string text;
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) text += static_cast<char>(value >> shift);
  return text;
}

}  // namespace

MidiFile standardMidiFile(const sequencer::Song& song, const MidiLength& length) {
  if (length.bars > kMostBars)
    throw SongError("a MIDI file holds at most " + std::to_string(kMostBars) + " bars at " +
                    std::to_string(kTicksPerQuarter) + " ticks a quarter note; give fewer bars");
  // Checks the tempo before the step duration is worked out from it and used as a divisor.
  const std::uint32_t tempo = microsecondsPerQuarter(song.bpm);
  const double step = sequencer::stepDuration(song.bpm);
  // Where the step numbered `count` from the start begins: its place on the grid, plus its swing
  // as the scheduler gives it, in whole ticks.
  auto swingTicks = [&](double delay) { return static_cast<std::uint64_t>(std::llround(delay / step * kTicksPerStep)); };
  auto stepTick = [&](long count) {
    return static_cast<std::uint64_t>(count) * kTicksPerStep +
           swingTicks(sequencer::swingDelay(song.swing, song.bpm, static_cast<int>(count % sequencer::STEPS)));
  };
  // 55924 bars end at tick 268435200, just under the 28-bit limit of 268435455.
  const long mostSteps = kMostBars * sequencer::STEPS;

  MidiFile file;
  Track drums;
  std::vector<std::uint8_t> sounding;  // the notes of the step before, ended as the next begins
  sequencer::StepCursor cursor;
  for (long count = 0; length.bars > 0 ? count < length.bars * sequencer::STEPS : cursor.time < length.seconds;
       ++count) {
    // Only a length in seconds can get here, since the number of bars was checked above.
    if (count == mostSteps)
      throw SongError("a MIDI file holds at most " + std::to_string(kMostBars) + " bars at " +
                      std::to_string(kTicksPerQuarter) + " ticks a quarter note; give a shorter length");
    const std::uint64_t straight = static_cast<std::uint64_t>(count) * kTicksPerStep;
    const std::uint64_t begins = stepTick(count);
    // Note-offs go in before the new step's notes: when a key repeats on the same tick, the old
    // note ends first and does not cut off the new one.
    for (const std::uint8_t note : sounding) drums.at(begins, {0x80 | kDrumChannel, note, 0x40});
    sounding.clear();
    sequencer::readStep(song, cursor, [&](const sequencer::StepNote& played) {
      const auto note = noteForVoice(played.voice);
      if (!note) return;  // every voice the scheduler plays has one
      const auto key = static_cast<std::uint8_t>(*note);
      drums.at(straight + swingTicks(played.delay),
               {0x90 | kDrumChannel, key, static_cast<std::uint8_t>(played.accented ? kAccentVelocity : kPlainVelocity)});
      sounding.push_back(key);
      ++file.notes;
    });
    file.steps = count + 1;
  }
  // The last notes end where one more step would begin: 16 steps end at tick 4800.
  const std::uint64_t ends = stepTick(file.steps);
  for (const std::uint8_t note : sounding) drums.at(ends, {0x80 | kDrumChannel, note, 0x40});
  drums.end(ends);

  Track tempoTrack;
  tempoTrack.meta(0, 0x03, "KELVANE");
  tempoTrack.meta(0, 0x58, std::string("\x04\x02\x18\x08", 4));  // 4/4, a click a quarter, 8 32nds a quarter
  // At 120 bpm the three bytes are 07 A1 20 in hex.
  tempoTrack.meta(0, 0x51, bigEndian(tempo, 3));
  tempoTrack.end(ends);

  // Six bytes of header data: format 1, two tracks, 1200 ticks a quarter note. Format 1 expects
  // the tempo track first.
  file.bytes = "MThd" + bigEndian(6, 4) + bigEndian(1, 2) + bigEndian(2, 2) + bigEndian(kTicksPerQuarter, 2);
  tempoTrack.appendTo(file.bytes);
  drums.appendTo(file.bytes);
  return file;
}

}  // namespace kelvane::midi
