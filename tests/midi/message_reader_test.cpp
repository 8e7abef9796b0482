// The MIDI message reader on streams as senders and merging drivers make them.
#include "midi/message_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/message_queue.h"
#include "midi/note_velocity.h"

namespace {
using namespace kelvane::midi;

// Messages as hex text ("90 24 64"), one string each.
std::vector<std::string> readAll(MessageReader& reader, const std::vector<std::uint8_t>& bytes) {
  std::vector<std::string> out;
  // The reader belongs to the caller, so a half-read message or running status carries over from
  // one call to the next; the chunk test depends on that.
  reader.read(std::span<const std::uint8_t>(bytes), [&](const ShortMessage& m) {
    char text[16];
    const std::uint8_t all[] = {m.status, m.data1, m.data2};
    std::string line;
    // Only the first size bytes are printed, so a clock gives "F8" and a program change "C0 05",
    // without unused data bytes.
    for (int i = 0; i < m.size; ++i) {
      std::snprintf(text, sizeof text, "%s%02X", i ? " " : "", all[i]);
      line += text;
    }
    out.push_back(line);
  });
  return out;
}

struct Case {
  const char* what;
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> messages;
};

TEST(MessageReader, ReadsStreamsAsSent) {
  // Expected messages stand in order of completion: a real-time byte between a note's data bytes
  // comes out before that note. In the SysEx row, 0x99 ends the SysEx, 0xF7 then clears the
  // running status, and 38, 2 are dropped for want of one.
  const Case cases[] = {
      {"plain note on and off", {0x99, 36, 100, 0x89, 36, 0}, {"99 24 64", "89 24 00"}},
      {"running status", {0x99, 36, 100, 38, 127, 42, 0}, {"99 24 64", "99 26 7F", "99 2A 00"}},
      {"one data byte (program change) runs on", {0xC0, 5, 6}, {"C0 05", "C0 06"}},
      {"real-time between data bytes", {0x99, 0xF8, 36, 0xFA, 100, 38, 0xF8, 90},
       {"F8", "FA", "99 24 64", "F8", "99 26 5A"}},
      {"SysEx skipped, running status lost after it", {0x99, 36, 1, 0xF0, 1, 2, 3, 0x99, 0xF7, 38, 2, 0x99, 40, 3},
       {"99 24 01", "99 28 03"}},
      {"real-time inside SysEx", {0xF0, 0x7E, 0xF8, 0x7F, 0xF7}, {"F8"}},
      {"a status ends an unterminated SysEx", {0xF0, 1, 2, 0x99, 36, 100}, {"99 24 64"}},
      {"data without a status", {36, 100, 0x99, 36, 100}, {"99 24 64"}},
      {"a status cuts a message short", {0x99, 36, 0x98, 37, 50}, {"98 25 32"}},
      {"song position pointer, then no running status", {0xF2, 0x10, 0x02, 0x20, 0x03}, {"F2 10 02"}},
      {"tune request, MTC, song select, undefined", {0xF6, 0xF1, 0x22, 0xF3, 0x01, 0xF4, 0x11, 0xF5, 0xF9, 0xFD},
       {"F6", "F1 22", "F3 01"}},
      {"transport", {0xFA, 0xFB, 0xFC, 0xFF, 0xFE}, {"FA", "FB", "FC", "FF", "FE"}},
  };
  for (const Case& c : cases) {
    // A new reader for each case keeps one row's running status out of the next.
    MessageReader reader;
    EXPECT_EQ(readAll(reader, c.bytes), c.messages) << c.what;
  }
}

TEST(MessageReader, ChunksMakeNoDifference) {
  const std::vector<std::uint8_t> stream = {0x99, 36, 100, 0xF8, 38, 127, 0xF0, 1, 2, 0xF7, 0x89, 36, 0, 40, 0};
  MessageReader whole;
  const auto expected = readAll(whole, stream);
  // Three messages under 0x99 (two notes with a clock between them) and two under 0x89; the SysEx
  // yields none.
  ASSERT_EQ(expected.size(), 5u);
  // One reader takes all the single-byte chunks, since it must remember the status and first data
  // byte between calls.
  MessageReader bytewise;
  std::vector<std::string> got;
  for (std::uint8_t b : stream)
    for (auto& m : readAll(bytewise, {b})) got.push_back(m);
  EXPECT_EQ(got, expected);
}

TEST(MessageReader, ChannelFilterKeepsOneChannelAndEverySystemMessage) {
  // A note on each of the sixteen channels, with clocks and a position between them.
  std::vector<std::uint8_t> stream;
  for (int channel = 0; channel < 16; ++channel) {
    // The clock falls between the first note and the running-status note, so it must not clear the
    // status. Each channel thus gives three messages.
    stream.insert(stream.end(), {static_cast<std::uint8_t>(0x90 | channel), 36, 100, 0xF8});
    stream.insert(stream.end(), {38, 90});  // running status on the same channel
  }
  stream.insert(stream.end(), {0xF2, 0, 0});
  MessageReader omni;
  EXPECT_EQ(readAll(omni, stream).size(), 16u * 3 + 1);
  MessageReader ten(10);
  // Channels count from 1, so 10 matches status 0x99: 16 clocks, 2 notes and 1 position make 19.
  EXPECT_EQ(readAll(ten, stream).size(), 16u + 2 + 1);
  for (const auto& m : readAll(ten, stream))
    EXPECT_TRUE(m.starts_with("99") || m.starts_with("F")) << m;
  // A channel above 16 falls back to omni.
  MessageReader nonsense(17);
  EXPECT_EQ(nonsense.channel(), kOmni);
}

TEST(MessageQueue, DropsAndCountsWhenFullWithoutLosingWhatItHolds) {
  MessageQueue<4> queue;
  // Stamps 0 to 3 fill the queue; 4 and 5 are refused, and the oldest are not overwritten.
  for (int i = 0; i < 6; ++i) queue.push({.stamp = double(i), .message = {.status = 0xF8, .size = 1}});
  EXPECT_EQ(queue.dropped(), 2u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(queue.pop()->stamp, i);
  EXPECT_FALSE(queue.pop());
  // Having been full must not stop the queue from taking items once it is drained.
  EXPECT_TRUE(queue.push({.stamp = 9}));
  EXPECT_EQ(queue.pop()->stamp, 9);
}

TEST(NoteVelocity, HundredIsUnaccentedAndTopIsAccentedRisingAllTheWay) {
  const double accent = 0.6;
  EXPECT_EQ(gainForVelocity(100, accent), 1);
  EXPECT_DOUBLE_EQ(gainForVelocity(127, accent), 1 + accent);
  EXPECT_EQ(gainForVelocity(0, accent), 0);
  // Comparing neighbours up to 126 against 127 also covers the join at 100, where the gain passes
  // 1 on its way to 1.6.
  for (int v = 1; v < 127; ++v) EXPECT_LT(gainForVelocity(v, accent), gainForVelocity(v + 1, accent)) << v;
}

}  // namespace
