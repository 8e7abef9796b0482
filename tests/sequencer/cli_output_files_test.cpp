// Where `kelvane render` writes, run as a real process: what is not a regular file is written in
// place and never replaced; what must not be written is refused before anything is rendered;
// nothing of the program's own is left behind however it ends; long renders get RF64 headers; a
// render whose samples are not finite numbers writes no file.
#include <fcntl.h>
#include <sys/sysmacros.h>

#include "cli_process.h"

namespace kelvane::sequencer {
namespace {

using OutputFiles = testing::ProgramRun;

const char* const kClaves = R"([{"voice": "CL", "time": 0}])";

mode_t modeOf(const std::string& path, bool followLinks = true) {
  struct stat st {};
  (followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st));
  return st.st_mode;
}

// The folder's entries, for "nothing else was left here".
std::set<std::string> entries(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST_F(OutputFiles, WhatIsNotARegularFileIsWrittenInPlaceNeverReplaced) {
  const std::string notes = file("notes.json", kClaves);
  ASSERT_EQ(run("render --events " + notes + " -o " + file("reference.wav")), 0) << errors;
  const std::string reference = read(file("reference.wav"));
  ASSERT_EQ(::mkfifo(file("fifo.wav").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(file("fifo-behind-link").c_str(), 0600), 0);
  std::filesystem::create_symlink(file("fifo-behind-link"), file("link-to-fifo.wav"));
  file("target.wav", "earlier contents");
  std::filesystem::create_symlink("target.wav", file("link.wav"));  // relative, as people make them
  struct Case {
    std::string output;        // -o
    std::string readBack;      // what a reader got: a file the shell filled from the FIFO, or the target
    std::string stays;         // the path that must keep its kind
    mode_t kind;               // S_IFIFO, S_IFLNK (not followed)
  };
  const std::vector<Case> cases = {
      {"fifo.wav & cat fifo.wav > from-fifo.bin; wait $!", "from-fifo.bin", "fifo.wav", S_IFIFO},
      {"link-to-fifo.wav & cat fifo-behind-link > through-link.bin; wait $!", "through-link.bin", "fifo-behind-link",
       S_IFIFO},
      {"link.wav", "target.wav", "link.wav", S_IFLNK},
      {"- | cat > piped.wav", "piped.wav", "", 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(run("render --events " + notes + " -o " + c.output), 0) << c.output << ": " << errors;
    EXPECT_EQ(read(file(c.readBack)), reference) << c.output;
    if (!c.stays.empty()) {
      EXPECT_EQ(modeOf(file(c.stays), false) & S_IFMT, c.kind) << c.output << " was replaced";
    }
  }
  EXPECT_EQ(std::filesystem::read_symlink(file("link.wav")), "target.wav");
}

TEST_F(OutputFiles, ADeviceNodeIsWrittenNotReplaced) {
  // A stand-in for /dev/null made here: a character device with its numbers.
  if (::mknod(file("null-device").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "making a device node needs root: " << std::strerror(errno);
  const std::string notes = file("notes.json", kClaves);
  ASSERT_EQ(run("render --events " + notes + " -o " + file("null-device")), 0) << errors;
  EXPECT_TRUE(S_ISCHR(modeOf(file("null-device")))) << "the device was replaced by a regular file";
}

TEST_F(OutputFiles, AWavStreamCarriesItsLengthFromTheStartWithoutATemporaryFile) {
  const std::string notes = file("notes.json", kClaves);
  // No usable folder for temporary files: a WAV stream needs none.
  ASSERT_EQ(run("render --events " + notes + " --seconds 600 -o - 2>/dev/null | head -c 200 > head.bin; "
                "TMPDIR=" + file("no-such-folder") + " " + program() + " render --events " + notes +
                " -o - > whole.wav"),
            0)
      << errors;
  const std::string head = read(file("head.bin"));
  ASSERT_EQ(head.size(), 200u);
  std::uint32_t dataBytes = 0;
  std::memcpy(&dataBytes, head.data() + 54, 4);
  EXPECT_EQ(head.substr(50, 4), "data");
  EXPECT_EQ(dataBytes, 600u * 48000 * 4) << "the header written first holds the whole length";
  EXPECT_EQ(readSound(file("whole.wav")).samples.size(), 96000u);
}

TEST_F(OutputFiles, AFailedWriteToStandardOutputFails) {
  const std::string notes = file("notes.json", kClaves);
  for (const std::string format : {"", "--format f32", "--format flac"}) {
    EXPECT_NE(run("render --events " + notes + " " + format + " -o - > /dev/full"), 0) << format;
    EXPECT_NE(errors.find("cannot write standard output: No space left on device"), std::string::npos)
        << format << ": " << errors;
  }
}

TEST_F(OutputFiles, WhatMustNotBeWrittenIsRefusedBeforeRendering) {
  const std::string notes = file("notes.json", kClaves);
  const std::string song = file("song.json", "{}");
  file("read-only.wav", "earlier contents");
  ::chmod(file("read-only.wav").c_str(), 0444);
  std::filesystem::create_symlink("notes.json", file("notes-link.json"));
  std::filesystem::create_hard_link(file("notes.json"), file("notes-hard-link.wav"));
  std::filesystem::create_directories(file("folder"));
  std::filesystem::create_directories(file("stems"));
  std::filesystem::create_symlink("stems/OH.wav", file("link-to-stem.wav"));
  struct Case {
    std::string args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"--events " + notes + " -o read-only.wav",
       "cannot write read-only.wav: the file is read-only (mode 0444); make it writable (chmod u+w) or give another name"},
      {"--events " + notes + " --format wav -o notes.json",
       "cannot write notes.json: it is the note list " + notes + " that this command reads"},
      {"--events notes-link.json --format wav -o ./notes.json", "it is the note list notes-link.json"},
      {"--events " + notes + " -o notes-hard-link.wav", "it is the note list"},
      {"--events - --format wav -o notes.json < notes.json", "it is the note list read from standard input"},
      {"--song song.json --format wav -o - >> song.json", "cannot write standard output: it is the song song.json"},
      {"--events " + notes + " -o folder", "cannot write folder: it is a folder; give a file name, e.g. folder/out.wav"},
      {"--events " + notes + " -o missing/out.wav", "cannot write missing/out.wav: No such file or directory"},
      // A stem's own file, however it is named: the mix would replace the stem.
      {"--demo --stems stems -o stems/BD.wav",
       "cannot write stems/BD.wav: it is stems/BD.wav, the stem of BD that --stems stems writes; give the output another name"},
      {"--demo --stems stems -o stems/CH.flac", "it is stems/CH.flac, the stem of CH"},
      {"--demo --stems stems -o ./stems/../stems/SD.wav", "the stem of SD"},
      {"--demo --stems ./stems/ -o " + file("stems/CB.wav"), "the stem of CB"},
      {"--demo --stems stems -o link-to-stem.wav", "the stem of OH"},
      {"--demo --stems stems -o - > stems/CY.wav", "cannot write standard output: it is stems/CY.wav, the stem of CY"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(run("render " + c.args), 0) << c.args;
    EXPECT_NE(errors.find(c.says), std::string::npos) << c.args << ": " << errors;
    EXPECT_EQ(errors.find("rendering"), std::string::npos) << c.args;
  }
  EXPECT_EQ(read(file("read-only.wav")), "earlier contents");
  EXPECT_EQ(modeOf(file("read-only.wav")) & 07777, 0444u);
  EXPECT_EQ(read(notes), kClaves);
  EXPECT_EQ(read(song), "{}");
  EXPECT_EQ(entries(file("stems")), std::set<std::string>{"CY.wav"}) << "only the shell's own file";
}

TEST_F(OutputFiles, AReplacedFileKeepsItsPermissions) {
  const std::string notes = file("notes.json", kClaves);
  file("private.wav", "earlier contents");
  ::chmod(file("private.wav").c_str(), 0640);
  ASSERT_EQ(run("render --events " + notes + " -o private.wav"), 0) << errors;
  EXPECT_EQ(modeOf(file("private.wav")) & 07777, 0640u);
  EXPECT_EQ(readSound(file("private.wav")).samples.size(), 96000u);
}

TEST_F(OutputFiles, NothingOfTheProgramsOwnIsLeftBehindHoweverARenderEnds) {
  const std::string notes = file("notes.json", kClaves);
  file("out.wav", "earlier contents");
  file("out.flac", "earlier contents");
  for (const std::string output : {"out.wav", "out.flac"}) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
      std::set<std::string> before = entries(dir_);
      before.erase("stderr.txt");
      // Long enough to be under way when the signal comes.
      const pid_t pid = start("render --events " + notes + " --seconds 20000 --rate 192000 -o " + output);
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      ::kill(pid, signal);
      const int status = finish(pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << output << " " << signal << ": " << errors;
      EXPECT_EQ(read(file(output)), "earlier contents") << output << " " << signal;
      std::set<std::string> after = entries(dir_);
      after.erase("stderr.txt");
      EXPECT_EQ(after, before) << output << " " << signal;
    }
  }
}

TEST_F(OutputFiles, PastFourGibibytesAWavFileIsRf64) {
  const std::string notes = file("notes.json", "[]");
  struct Case {
    std::string args;
    std::uint64_t seconds;  // at 48000 Hz
    int bytes;              // per sample
    const char* riff;       // "RIFF" or "RF64"
    int format;
  };
  const std::vector<Case> cases = {
      {"", 23000, 4, "RF64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT},  // the 4 GiB of float pass at 22369.6 s
      {"", 22000, 4, "RIFF", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"--bits 24", 30000, 3, "RF64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24},
      {"--bits 16", 40000, 2, "RIFF", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
  };
  for (const Case& c : cases) {
    // Only the header is kept; the file is then given its full length, sparsely, for a reader to check.
    ASSERT_EQ(run("render --events " + notes + " --seconds " + std::to_string(c.seconds) + " " + c.args +
                  " -o - 2>render.err | head -c 4096 > big.wav"),
              0);
    std::string head = read(file("big.wav"));
    ASSERT_EQ(head.size(), 4096u) << c.args << ": the render said: " << read(file("render.err"));
    EXPECT_EQ(head.substr(0, 4), c.riff) << c.args;
    const std::size_t dataAt = head.find("data");
    ASSERT_NE(dataAt, std::string::npos);
    std::filesystem::resize_file(file("big.wav"), dataAt + 8 + c.seconds * 48000 * c.bytes);
    SF_INFO info{};
    SNDFILE* sound = sf_open(file("big.wav").c_str(), SFM_READ, &info);
    ASSERT_TRUE(sound) << c.args << ": " << sf_strerror(nullptr);
    sf_close(sound);
    EXPECT_EQ(info.frames, static_cast<sf_count_t>(c.seconds * 48000)) << c.args;
    EXPECT_EQ(info.format, c.format) << c.args;
  }
  // A format whose header cannot say it is refused before rendering.
  EXPECT_NE(run("render --events " + notes + " --seconds 23000 -o long.aiff"), 0);
  EXPECT_NE(errors.find("aiff files hold less than 4 GiB, and this render makes 4211 MiB"), std::string::npos) << errors;
  EXPECT_FALSE(std::filesystem::exists(file("long.aiff")));
}

TEST_F(OutputFiles, SamplesThatAreNotFiniteNumbersWriteNoFile) {
  // Ten bass drums at the largest gains: their sum overflows.
  std::string loud = "[";
  for (int i = 0; i < 10; ++i) loud += std::string(i ? ", " : "") + R"({"voice": "BD", "time": 0.5, "gain": 3e38})";
  const std::string notes = file("loud.json", loud + "]");
  file("keep.wav", "earlier contents");
  for (const std::string output : {"keep.wav", "- > streamed.wav", "keep.wav --normalize -1"}) {
    EXPECT_NE(run("render --events " + notes + " -o " + output), 0) << output;
    EXPECT_NE(errors.find("the render makes a sample that is not a finite number (+inf) at frame 24000 (0.500 s)"),
              std::string::npos)
        << output << ": " << errors;
    EXPECT_EQ(read(file("keep.wav")), "earlier contents") << output;
  }
}

// Samples of any file libsndfile reads, block by block: a FLAC stream's header gives no length.
std::vector<float> samplesOf(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  std::vector<float> samples;
  if (!f) return samples;
  std::vector<float> block(4096);
  for (sf_count_t n; (n = sf_read_float(f, block.data(), 4096)) > 0;) samples.insert(samples.end(), block.begin(), block.begin() + n);
  sf_close(f);
  return samples;
}

TEST_F(OutputFiles, FlacAndOggStreamToAPipeWhileOtherFormatsStageInTmpdir) {
  // A folder for temporary files that is not there: only a staged format needs one.
  const std::string noFolder = "TMPDIR=" + file("no-such-folder") + " ";
  struct Case {
    std::string format;
    bool streams;
  };
  for (const Case& c : std::vector<Case>{{"flac", true}, {"ogg", true}, {"opus", true}, {"mp3", false}, {"aiff", false}}) {
    ASSERT_EQ(run("render --demo --bars 2 --seed 3 -o whole." + c.format), 0) << errors;
    const std::vector<float> whole = samplesOf(file("whole." + c.format));
    ASSERT_GT(whole.size(), 100000u) << c.format;
    // (The status of a pipe is its last command's: what was said and what came through tell.)
    run("render --demo --bars 2 --seed 3 --format " + c.format + " -o - | cat > piped." + c.format, noFolder);
    if (c.streams) {
      EXPECT_EQ(errors.find("error"), std::string::npos) << c.format << ": " << errors;
      EXPECT_EQ(samplesOf(file("piped." + c.format)), whole) << c.format;
    } else {
      EXPECT_EQ(read(file("piped." + c.format)), "") << c.format;
      EXPECT_NE(errors.find("cannot make a temporary file in " + file("no-such-folder") +
                            " to write standard output from: No such file or directory (TMPDIR names the folder)"),
                std::string::npos)
          << c.format << ": " << errors;
      ASSERT_EQ(run("render --demo --bars 2 --seed 3 --format " + c.format + " -o - | cat > piped." + c.format), 0);
      EXPECT_EQ(read(file("piped." + c.format)), read(file("whole." + c.format))) << c.format;
    }
  }
  // A FLAC stream whose start is still in hand when it ends gets its length in its header.
  run("render --events " + file("notes.json", kClaves) + " --seconds 0.5 --format flac -o - | cat > short.flac");
  EXPECT_EQ(readSound(file("short.flac")).info.frames, 24000) << errors;
}

TEST_F(OutputFiles, WhatIsStagedGoesToTmpdirAndAFullOneIsNamed) {
  std::filesystem::create_directories(file("tmp"));
  // A file size limit stands in for a full disk: a write past 64 blocks fails (EFBIG) where the
  // staged copy is made; standard output is a pipe, which the limit does not touch.
  const std::string limited = "trap '' XFSZ; ulimit -f 64; TMPDIR=" + file("tmp") + " " + program() + " render --demo --bars 8 ";
  struct Case {
    std::string args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"--format aiff -o - | wc -c > /dev/null",
       "cannot write the temporary copy of standard output in " + file("tmp") + " (TMPDIR names the folder): File too large"},
      {"--normalize -1 -o - | wc -c > /dev/null",
       "cannot write the render's temporary copy in " + file("tmp") + " (kept to normalise it; TMPDIR names the folder): "
       "File too large"},
  };
  for (const Case& c : cases) {
    shell("(" + limited + c.args + ")");
    EXPECT_NE(errors.find(c.says), std::string::npos) << c.args << ": " << errors;
  }
  // --normalize keeps its copy in TMPDIR, not in /tmp whatever TMPDIR says.
  EXPECT_NE(run("render --demo --normalize -1 -o out.wav", "TMPDIR=" + file("no-such-folder")), 0);
  EXPECT_NE(errors.find("cannot make a temporary file in " + file("no-such-folder") + " to normalise the render in"),
            std::string::npos)
      << errors;
  EXPECT_FALSE(std::filesystem::exists(file("out.wav")));
  EXPECT_EQ(entries(file("tmp")), std::set<std::string>{}) << "the staged copies have no name";
}

TEST_F(OutputFiles, ARateTheFormatCannotTakeIsNamedBeforeRendering) {
  struct Case {
    std::string args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"--rate 768000 -o x.ogg", "--rate 768000 is too high or unusual for ogg (OGG, Vorbis), which takes rates such as "},
      {"--rate 768000 -o x.opus", "which takes rates such as 8000, 12000, 16000, 24000, 48000 Hz"},
      {"--rate 96000 -o x.mp3", "--rate 96000 is too high or unusual for mp3"},
      {"--rate 768000 --stems stems --format flac", "--rate 768000 is too high or unusual for flac"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(run("render --demo " + c.args), 0) << c.args;
    EXPECT_NE(errors.find(c.says), std::string::npos) << c.args << ": " << errors;
    EXPECT_NE(errors.find("give one of those with --rate, or write another format (wav takes any rate)"),
              std::string::npos)
        << c.args;
  }
  EXPECT_EQ(entries(dir_), std::set<std::string>{"stderr.txt"});
}

}  // namespace
}  // namespace kelvane::sequencer
