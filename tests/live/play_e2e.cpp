// `kelvane play` against a real PulseAudio server (started by with_pulse.sh, which sets
// PULSE_SERVER and a null sink kelvane_test as the default): a known pattern is played, the sink's
// monitor is recorded with parecord, and
// - the capture (what the program handed to the device) has every onset exactly on the tempo's
//   step grid, from the first step the program says it scheduled: it is ours, sample for sample;
// - the recording holds the capture's notes in order, shifted by one constant latency between the
//   underruns the server logged (a busy machine may starve the player or the server; each underrun
//   delays what follows, nothing else may);
// - the render thread's own account shows no quantum over its CPU budget and no wait.
// Prints the figures, the underruns and the time from launch to the first sound.
//
// usage: live_play_e2e PROGRAM WORKDIR   (KELVANE_PULSE_LOG: the server's debug log)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "onsets.h"
#include "render_kept_up.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using kelvane::live_test::findOnsets;

constexpr double kRate = 48000;
constexpr double kBpm = 120;
constexpr double kNoteEvery = 2 * 60 / kBpm / 4;  // a rim shot on every other step: 0.25 s
constexpr double kMaxErrorMs = 1.0;

int failures = 0;
void check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  if (!ok) ++failures;
}

// A song with a rim shot on the even steps of pattern A and nothing else.
std::string knownSong() {
  const char* tracks[] = {"AC", "BD", "SD", "LT", "MT", "HT", "RS", "CP", "CB", "CY", "OH", "CH"};
  std::ostringstream s;
  s << "{\"bpm\": " << kBpm << ", \"variation\": \"A\", \"patterns\": [";
  for (int p = 0; p < 2; ++p) {
    s << (p ? ", {" : "{");
    for (int t = 0; t < 12; ++t) {
      s << (t ? ", " : "") << '"' << tracks[t] << "\": [";
      for (int i = 0; i < 16; ++i) {
        const bool on = p == 0 && std::string(tracks[t]) == "RS" && i % 2 == 0;
        s << (i ? ", " : "") << (on ? "true" : "false");
      }
      s << "]";
    }
    s << "}";
  }
  s << "]}";
  return s.str();
}

pid_t spawn(const std::vector<std::string>& args, int stdoutFd = -1, const std::string& stderrPath = "") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  if (!stderrPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The monitor of the null sink, recorded by parecord as raw 16-bit stereo on a pipe; each chunk's
// arrival time is noted so that a sample's time of sounding can be told.
class MonitorRecording {
 public:
  MonitorRecording() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = spawn({"parecord", "--raw", "--device=kelvane_test.monitor", "--rate=48000", "--channels=2",
                  "--format=s16le", "--latency-msec=5"},
                 fds[1]);
    close(fds[1]);
    if (pid_ < 0) throw std::runtime_error("cannot start parecord");
    reader_ = std::thread([this, fd = fds[0]] {
      std::vector<std::int16_t> chunk(4096);
      for (;;) {
        const ssize_t n = read(fd, chunk.data(), chunk.size() * sizeof(std::int16_t));
        if (n <= 0) break;
        const auto now = Clock::now();
        std::lock_guard lock(mutex_);
        bytes_.insert(bytes_.end(), reinterpret_cast<char*>(chunk.data()), reinterpret_cast<char*>(chunk.data()) + n);
        arrivals_.push_back({bytes_.size() / 4, now});
      }
      close(fd);
    });
  }
  ~MonitorRecording() { stop(); }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitFor(pid_);
      pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
  }
  std::size_t frames() {
    std::lock_guard lock(mutex_);
    return bytes_.size() / 4;
  }
  // Waits until `count` frames have arrived; false if the deadline (which only ends a hung run) passes.
  bool waitForFrames(std::size_t count) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (frames() < count) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // The left channel as floats.
  std::vector<float> left() const {
    std::vector<float> out(bytes_.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
      std::int16_t s;
      std::memcpy(&s, bytes_.data() + 4 * i, 2);
      out[i] = static_cast<float>(s) / 32768.0f;
    }
    return out;
  }
  // When frame `f` arrived here (the first chunk that held it), less the frames after it in that chunk.
  Clock::time_point timeOf(std::size_t f) const {
    for (const auto& [framesSoFar, at] : arrivals_) {
      if (framesSoFar > f) return at - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(static_cast<double>(framesSoFar - 1 - f) / kRate));
    }
    return Clock::time_point{};
  }

 private:
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<char> bytes_;
  std::vector<std::pair<std::size_t, Clock::time_point>> arrivals_;
};

std::vector<float> readWav(const std::string& path, int* rate) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<float> x(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  sf_readf_float(f, x.data(), info.frames);
  sf_close(f);
  *rate = info.samplerate;
  if (info.channels != 1) return {};
  return x;
}

// Underruns of playback streams that the server has logged so far.
int loggedUnderruns() {
  const char* log = std::getenv("KELVANE_PULSE_LOG");
  if (!log) return 0;
  std::ifstream in(log);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.find("Implicit underrun of") != std::string::npos;
  return n;
}

// The render thread's account in the program's standard error: kept up, or why not.
void checkRenderKeptUp(const std::string& err, const std::string& run) {
  const auto account = kelvane::live_test::readRenderAccount(err);
  if (!account.found) {
    check(false, run + ": the program reports its render thread");
    return;
  }
  const std::string fault = kelvane::live_test::renderFault(account.quanta, account.overBudget, account.waits);
  check(fault.empty(), run + ": the render thread kept up" + (fault.empty() ? "" : " (" + fault + ")"));
}

// The transport's account: steps scheduled after their time (the control thread held up), and
// the most CPU time one tick took (ours: far below the 25 ms between ticks).
struct TransportAccount {
  bool found = false;
  std::uint64_t lateSteps = 0;
  double worstTickMs = 0;
};
TransportAccount readTransportAccount(const std::string& err) {
  static const std::regex line(R"(transport: \d+ ticks, CPU time per tick worst ([0-9.]+) ms, (\d+) steps scheduled)");
  std::smatch m;
  if (!std::regex_search(err, m, line)) return {};
  return {true, std::stoull(m[2]), std::stod(m[1])};
}

// The capture's onsets: exactly on the step grid that starts where the program says the first step
// sounds (after the compressor's 6 ms look-ahead; the rim shot crosses a tenth of its peak within
// 2 ms). A step the transport scheduled after its time may be missing or sound off the grid; any
// other miss is ours.
void checkCaptureExact(const std::vector<std::size_t>& onsets, double firstStep, const TransportAccount& transport) {
  const double period = kNoteEvery * kRate;
  if (onsets.empty()) {
    check(false, "capture: it holds notes");
    return;
  }
  const long firstIndex = std::lround((static_cast<double>(onsets[0]) / kRate - firstStep) / kNoteEvery);
  const double base = static_cast<double>(onsets[0]) - static_cast<double>(firstIndex) * period;
  const double late = base / kRate - firstStep;
  check(late >= 0.006 && late < 0.008, "capture: the notes lie where the first step was scheduled (" +
                                           std::to_string(late * 1000) + " ms after it: the look-ahead and the attack)");
  std::uint64_t offGrid = 0;
  std::vector<bool> heard;
  for (std::size_t o : onsets) {
    const double k = (static_cast<double>(o) - base) / period;
    if (std::abs(k - std::round(k)) * period > 0.5) {
      ++offGrid;
      continue;
    }
    const auto index = static_cast<std::size_t>(std::lround(k));
    if (heard.size() <= index) heard.resize(index + 1, false);
    heard[index] = true;
  }
  const auto missing = static_cast<std::uint64_t>(std::count(heard.begin(), heard.end(), false));
  std::printf("capture: %zu notes on the grid to the frame, %llu off it, %llu missing; %llu steps scheduled late\n",
              onsets.size() - offGrid, static_cast<unsigned long long>(offGrid),
              static_cast<unsigned long long>(missing), static_cast<unsigned long long>(transport.lateSteps));
  check(missing <= transport.lateSteps && offGrid <= transport.lateSteps,
        "capture: every note exactly on the step grid, but for steps the transport scheduled late");
  check(transport.worstTickMs < 25, "the transport's ticks took little CPU time (worst " +
                                        std::to_string(transport.worstTickMs) + " ms)");
}

// The recording against the capture: note k of one is note k of the other, and the distance between
// them (the output's latency) stays put except where an underrun delayed what followed.
void checkRecordingFollowsCapture(const std::vector<std::size_t>& heard, const std::vector<std::size_t>& captured,
                                  int underruns) {
  check(heard.size() == captured.size() && captured.size() >= 15,
        "the recording has every note of the capture (" + std::to_string(heard.size()) + " and " +
            std::to_string(captured.size()) + ")");
  if (heard.size() != captured.size() || heard.empty()) return;
  const double tolerance = kMaxErrorMs / 1000 * kRate;
  int shifts = 0;
  double latency = static_cast<double>(heard[0]) - static_cast<double>(captured[0]), worst = 0;
  for (std::size_t k = 1; k < heard.size(); ++k) {
    const double d = static_cast<double>(heard[k]) - static_cast<double>(captured[k]);
    if (std::abs(d - latency) > tolerance) {
      std::printf("recording: note %zu comes %.2f ms later than the one before it would (an underrun)\n", k,
                  (d - latency) / kRate * 1000);
      ++shifts;
      latency = d;
    } else {
      worst = std::max(worst, std::abs(d - latency));
    }
  }
  std::printf("recording: %d shifts, %d underruns logged by the server, worst error within a stretch %.3f ms\n",
              shifts, underruns, worst / kRate * 1000);
  check(shifts <= underruns, "recording: every note within 1 ms of the capture's timing between underruns (" +
                                 std::to_string(shifts) + " shifts, " + std::to_string(underruns) + " underruns)");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PROGRAM WORKDIR\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1], dir = argv[2];
  const std::string songPath = dir + "/known_song.json", capturePath = dir + "/capture.wav";
  std::ofstream(songPath) << knownSong();

  // --- A timed run, recorded from the sink's monitor.
  MonitorRecording recording;
  check(recording.waitForFrames(4800), "the sink's monitor is recorded");
  const auto launched = Clock::now();
  const pid_t player = spawn({program, "play", "--song", songPath, "--seconds", "4", "--capture", capturePath}, -1,
                             dir + "/play.err");
  const int status = player > 0 ? waitFor(player) : -1;
  // What the device still held when the player closed it reaches the monitor.
  recording.waitForFrames(recording.frames() + static_cast<std::size_t>(0.3 * kRate));
  recording.stop();
  const std::string err = readText(dir + "/play.err");
  std::printf("--- kelvane play said:\n%s---\n", err.c_str());
  check(status == 0, "kelvane play --seconds 4 exits with 0");
  check(err.find("Pulse device") != std::string::npos, "it played through the PulseAudio device");

  const int underruns = loggedUnderruns();
  checkRenderKeptUp(err, "the timed run");

  const std::vector<float> heard = recording.left();
  float peak = 0;
  for (float v : heard) peak = std::max(peak, std::abs(v));
  check(peak > 0.05f, "the recording holds sound (peak " + std::to_string(peak) + ")");
  const auto heardOnsets = findOnsets(heard, peak * 0.1f, static_cast<std::size_t>(0.1 * kRate));

  int captureRate = 0;
  const std::vector<float> captured = readWav(capturePath, &captureRate);
  check(captureRate == 48000 && !captured.empty(), "the capture is a mono 48000 Hz WAV file");
  float capturePeak = 0;
  for (float v : captured) capturePeak = std::max(capturePeak, std::abs(v));
  const auto capturedOnsets = findOnsets(captured, capturePeak * 0.1f, static_cast<std::size_t>(0.1 * kRate));
  std::smatch first;
  static const std::regex firstLine(R"(the first step sounds at ([0-9.]+) s on the output's clock)");
  check(std::regex_search(err, first, firstLine), "the program says when the first step sounds");
  const TransportAccount transport = readTransportAccount(err);
  check(transport.found, "the program reports its transport");
  checkCaptureExact(capturedOnsets, first.empty() ? 0 : std::stod(first[1]), transport);
  checkRecordingFollowsCapture(heardOnsets, capturedOnsets, underruns);
  if (!heardOnsets.empty()) {
    const double ms = std::chrono::duration<double, std::milli>(recording.timeOf(heardOnsets[0]) - launched).count();
    std::printf("launch to first sound at the sink's monitor: %.1f ms (start-up, the 50 ms START lead, the "
                "device buffer and the recording path)\n",
                ms);
  }

  // --- An interrupted run: SIGINT stops it cleanly, with a complete capture.
  const std::string interruptedPath = dir + "/interrupted.wav";
  std::remove(interruptedPath.c_str());  // a file from an earlier run would end the wait below at once
  const pid_t open = spawn({program, "play", "--song", songPath, "--capture", interruptedPath}, -1, dir + "/int.err");
  // Until the capture holds several notes, however slowly a busy machine starts a sanitizer build.
  for (const auto deadline = Clock::now() + std::chrono::seconds(60); Clock::now() < deadline;) {
    int rate = 0;
    if (readWav(interruptedPath, &rate).size() > static_cast<std::size_t>(1.2 * kRate)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(open, SIGINT);
  const int interrupted = waitFor(open);
  const std::string intErr = readText(dir + "/int.err");
  std::printf("--- kelvane play (interrupted) said:\n%s---\n", intErr.c_str());
  check(interrupted == 0, "SIGINT ends kelvane play with status 0");
  checkRenderKeptUp(intErr, "the interrupted run");
  const std::vector<float> rest = readWav(interruptedPath, &captureRate);
  const auto restOnsets = findOnsets(rest, capturePeak * 0.1f, static_cast<std::size_t>(0.1 * kRate));
  check(restOnsets.size() >= 3, "the interrupted capture holds the notes played (" + std::to_string(restOnsets.size()) + ")");
  if (!restOnsets.empty()) {
    // The last note rang out whole: the file goes on past its 50 ms.
    check(rest.size() > restOnsets.back() + static_cast<std::size_t>(0.05 * kRate), "the last note rings out in the capture");
  }

  std::printf("%d failed\n", failures);
  return failures ? 1 : 0;
}
