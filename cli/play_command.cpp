#include "cli/play_command.h"

#include <poll.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "audio/webaudio/audio_context.h"
#include "audio/outputs/device_list.h"
#include "audio/outputs/reconnecting_output.h"
#include "audio/render/render_quantum.h"
#include "audio/webaudio/offline_audio_context.h"
#include "sequencer/ignored_input_warnings.h"
#include "cli/tempo_warning.h"
#include "cli/input_file.h"
#include "cli/option_number.h"
#include "cli/silence_watch.h"
#include "cli/wav_capture.h"
#include "midi/incoming_notes.h"
#include "midi/midi_input.h"
#include "midi/midi_output.h"
#include "midi/external_clock.h"
#include "midi/transport_midi_out.h"
#include "sequencer/errors.h"
#include "sequencer/note_check.h"
#include "sequencer/song_json.h"
#include "sequencer/timer_queue.h"
#include "sequencer/transport.h"

namespace kelvane::cli {

namespace {

using Clock = std::chrono::steady_clock;
using namespace kelvane::sequencer;

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "touched from a signal handler");

extern "C" void requestStop(int) { stopRequested.store(true); }

// The longest --seconds: a year. Without --seconds a run goes on until it is interrupted.
constexpr double kLongestRunSeconds = 365 * 24 * 3600;
// How long the notes of a stopped run may keep sounding before the device is closed anyway.
constexpr double kRingOutLimitSeconds = 10;
// A stopped run ends once its output has stayed below SilenceWatch::kThreshold this long. Longer
// than the output chain's look-ahead, so a note that has started is heard before the end.
constexpr double kSilenceSeconds = 0.1;

Song loadSong(const std::string& path, std::vector<InputIdentity>& inputs) {
  IgnoredInputs ignored;
  try {
    InputFile input = readInputFile(path, "song");
    if (input.identity)
      inputs.push_back({*input.identity, path == "-" ? "the song read from standard input" : "the song " + path});
    Song song = parseSong(input.text, &ignored);
    for (const std::string& line : ignoredInputWarnings(ignored))
      std::fprintf(stderr, "kelvane play: warning: %s\n", line.c_str());
    if (const auto tempo = tempoWarning(song.bpm)) std::fprintf(stderr, "kelvane play: warning: %s\n", tempo->c_str());
    return song;
  } catch (const FormatError& e) {
    throw std::runtime_error((path == "-" ? std::string("standard input") : path) + ": " + e.what());
  }
}

// Schedules two bars (both patterns under "AB") into a throw-away offline context, so that a song
// that cannot be played fails here with its reason instead of after the device has opened.
void checkSongPlays(const Song& song) {
  checkSongNotes(song, 48000);
  auto context = audio::OfflineAudioContext::create(1, 128, 48000);
  StepCursor cursor;
  for (int step = 0; step < 2 * STEPS; ++step) {
    scheduleSteps(*context, context->destination(), song, cursor, std::nextafter(cursor.time, INFINITY));
  }
}

// One line of sixteen cells with the running step marked, redrawn in place.
void drawSteps(int lit) {
  char line[64];
  int n = 0;
  for (int i = 0; i < STEPS; ++i) n += std::snprintf(line + n, sizeof line - n, "%s", i == lit ? "#" : ".");
  std::fprintf(stdout, "\r[%s] %s", line, lit >= 0 ? "" : "stopped");
  std::fflush(stdout);
}

// From a MIDI message's arrival to its note on the audio clock: one render quantum plus the
// output's buffer, the most the render can be ahead of the steady clock's reading of it.
double midiLatency(audio::AudioOutput& output) {
  double frames = static_cast<double>(audio::kRenderQuantumFrames);
  const unsigned buffer = output.deviceBufferFrames();
  frames += buffer > 0 ? static_cast<double>(buffer) : static_cast<double>(audio::kRenderQuantumFrames);
  return frames / output.sampleRate();
}

// MIDI in, when there is a MIDI system: "KELVANE in" and the port asked for. A port that is not
// there is said and play goes on without it.
std::unique_ptr<midi::MidiInput> openMidiInput(const std::string& connectTo, int channel) {
  const midi::MidiSystem system = midi::findMidiSystem();
  if (system == midi::MidiSystem::None) {
    if (!connectTo.empty()) std::fprintf(stderr, "kelvane play: %s; playing without MIDI\n", midi::kNoMidiSystem);
    return nullptr;
  }
  try {
    return std::make_unique<midi::MidiInput>(system, connectTo, channel);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvane play: %s; playing without it\n", e.what());
  }
  if (connectTo.empty()) return nullptr;
  try {
    return std::make_unique<midi::MidiInput>(system, std::string(), channel);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvane play: %s\n", e.what());
    return nullptr;
  }
}

// MIDI out, when asked for and there is a MIDI system: "KELVANE out" and the port named.
std::unique_ptr<midi::MidiOutput> openMidiOutput(const std::string& connectTo) {
  const midi::MidiSystem system = midi::findMidiSystem();
  if (system == midi::MidiSystem::None) {
    std::fprintf(stderr, "kelvane play: %s; playing without MIDI out\n", midi::kNoMidiSystem);
    return nullptr;
  }
  try {
    return std::make_unique<midi::MidiOutput>(system, connectTo == "KELVANE out" ? std::string() : connectTo);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvane play: %s; playing without MIDI out\n", e.what());
    return nullptr;
  }
}

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int runPlayCommand(int argc, char** argv) {
  CLI::App app{"Plays a song live through the sound device, without a window. After the run stops (--seconds, Ctrl-C)\n"
               "the notes already begun ring out, and the program ends once the sound has died away.\n"
               "`kelvane render --help` says how a song file is read.",
               "kelvane play"};
  std::string songPath, capturePath;
  std::optional<double> seconds;
  app.add_option("--song", songPath, "song file (JSON), - for standard input; the demonstration song when not given");
  app.add_option("--seconds", seconds, "stop after this many seconds of sound (default: until interrupted)")
      ->check(realOption({0, kLongestRunSeconds, false, "a number of seconds above 0, at most 31536000 (a year)"}));
  bool listDevices = false;
  std::string deviceName;
  std::optional<unsigned> bufferFrames, wantedRate;
  app.add_flag("--list-devices", listDevices,
               "list the sound outputs (system:device, channels, rates, the default) and exit");
  app.add_option("--device", deviceName, "play through this output: a name from --list-devices (pulse:NAME, "
                 "jack:system, alsa:default), or a system alone (pulse, jack, alsa) for its default");
  app.add_option("--buffer", bufferFrames, "the device's buffer, 64 to 4096 frames (default 128; PulseAudio then "
                 "keeps 40 ms, else two buffers)")
      ->check(CLI::Range(audio::kLeastBufferFrames, audio::kMostBufferFrames));
  app.add_option("--rate", wantedRate, "the device's sample rate when it offers it, in Hz (default 48000); the song "
                 "plays at the rate the device runs at")
      ->check(CLI::Range(8000u, 384000u));
  app.add_option("--capture", capturePath, "write what goes to the device, from START on, to this file: WAV, or FLAC or Ogg "
                 "by the extension (.flac, .ogg); - for standard output (WAV)");
  std::string midiIn;
  int midiChannel = midi::kOmni;
  app.add_option("--midi-in", midiIn, "also read MIDI from this port, by its full name (`kelvane midi --list`); "
                 "\"KELVANE in\" is always there for others to connect to. Note-ons of the General MIDI drum map "
                 "play the voices");
  std::string midiOut;
  app.add_option("--midi-out", midiOut, "send MIDI clock, Start / Stop and the notes the steps play to this port, by its "
                 "full name, or to \"KELVANE out\" alone for others to connect to");
  std::string sync = "internal";
  app.add_option("--sync", sync, "internal: the song's tempo drives the run (the default); external: the MIDI clock "
                 "coming in (24 a quarter note) does, with its Start, Continue, Stop and Song Position Pointer")
      ->check(CLI::IsMember({"internal", "external"}));
  app.add_option("--midi-channel", midiChannel, "the MIDI channel read, 1 to 16 (default: all), and the one notes are "
                 "sent on (default: 10)")
      ->check(CLI::Range(1, 16));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }

  if (listDevices) {
    const audio::OutputDeviceList list = audio::listOutputDevices();
    for (const auto& device : list.devices) std::printf("%s\n", audio::describeOutputDevice(device).c_str());
    for (const auto& problem : list.problems) std::fprintf(stderr, "kelvane play: %s\n", problem.c_str());
    return 0;
  }
  audio::DeviceOutputOptions deviceOptions;
  if (!deviceName.empty()) {
    // Named as --list-devices prints it; looked up so that a name that is not there is said with
    // what is, before anything plays.
    const audio::OutputDeviceList list = audio::listOutputDevices();
    const auto found = audio::findOutputDevice(list, deviceName);
    if (!found) {
      std::string known;
      for (const auto& device : list.devices) known += "\n  " + device.stableName();
      std::fprintf(stderr, "kelvane play: --device %s: no such output; the outputs here are:%s\n", deviceName.c_str(),
                   known.empty() ? " none" : known.c_str());
      for (const auto& problem : list.problems) std::fprintf(stderr, "kelvane play: %s\n", problem.c_str());
      return 1;
    }
    deviceOptions.system = found->system;
    deviceOptions.device = found->device;
  }
  if (bufferFrames) deviceOptions.bufferFrames = *bufferFrames;
  if (wantedRate) deviceOptions.sampleRate = *wantedRate;

  std::unique_ptr<WavCapture> capture;
  Song song;
  std::vector<InputIdentity> inputs;
  try {
    song = songPath.empty() ? demoSong() : loadSong(songPath, inputs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvane play: %s\n", e.what());
    return 1;
  }
  try {
    checkSongPlays(song);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvane play: the song cannot be played: %s\n", e.what());
    return 1;
  }

  try {
    // Opened before anything plays, so that a path that cannot be written fails at once.
    if (!capturePath.empty())
      capture = std::make_unique<WavCapture>(capturePath, static_cast<int>(deviceOptions.sampleRate), inputs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvane play: %s\n", e.what());
    return 1;
  }
  // Set before the output starts and dropped only after it has stopped.
  SilenceWatch silence;
  deviceOptions.tap = [&capture, &silence](const float* samples, std::size_t count) {
    silence.observe(samples, count);
    if (capture) capture->tap(samples, count);
  };
  // The live context is made by the first START, on the device; a device that stops later gives way
  // to the null output while it is tried again.
  audio::ReconnectingOutput* reconnecting = nullptr;
  auto makeContext = [&] {
    auto output = std::make_unique<audio::ReconnectingOutput>(deviceOptions);
    reconnecting = output.get();
    if (!output->openProblem().empty())
      std::fprintf(stderr, "kelvane: %s; playing to the null output instead (no sound)\n", output->openProblem().c_str());
    std::fprintf(stderr, "kelvane play: output: %s\n", output->description().c_str());
    const int rate = static_cast<int>(output->sampleRate());
    if (capture && rate != static_cast<int>(deviceOptions.sampleRate)) {
      capture.reset();  // lets go of the file (and its lock) before it is begun again
      capture = std::make_unique<WavCapture>(capturePath, rate, inputs);  // the device chose its own rate
    }
    return audio::AudioContext::create({std::move(output)});
  };

  stopRequested.store(false);
  // A closed terminal (SIGHUP) stops the run as Ctrl-C does: the notes ring out and the capture
  // is finished.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, requestStop);

  TimerQueue timers;
  const bool terminal = isatty(STDOUT_FILENO);
  Transport transport(song, timers, {.lightStep = [terminal](int step, double) { if (terminal) drawSteps(step); },
                                     .showRunning = {}},
                      makeContext);

  std::unique_ptr<midi::MidiOutput> midiOutput = midiOut.empty() ? nullptr : openMidiOutput(midiOut);
  std::optional<midi::TransportMidiOut> midiOutFollower;
  if (midiOutput) {
    // Audio time t leaves the output when the render reaches it plus the device's buffer.
    midiOutFollower.emplace(*midiOutput, [&transport](double audioTime) -> std::optional<double> {
      const auto& context = transport.liveContext();
      if (!context) return std::nullopt;
      const double now = midi::steadySeconds();
      // Before the first quantum the clock stands where the output is about to begin.
      const double rendered = context->audioTimeAtSteady(now).value_or(context->currentTime());
      const double buffer = static_cast<double>(context->output().deviceBufferFrames()) / context->sampleRate();
      return audioTime - (rendered - now) + buffer;
    }, midiChannel == midi::kOmni ? 10 : midiChannel);
    transport.setListener(&*midiOutFollower);
    std::string names;
    for (const auto& name : midiOutput->portNames()) names += (names.empty() ? "\"" : ", \"") + name + "\"";
    std::fprintf(stderr, "kelvane play: MIDI out: %s\n", names.c_str());
  }

  int status = 0;
  const auto begin = Clock::now();
  auto nowMs = [&] { return secondsSince(begin) * 1000; };
  try {
    const bool external = sync == "external";
    if (midiOutput || external) {
      // MIDI out places its first messages by the audio clock: the output is to be rendering
      // before START (a run under external sync waits for the sender's Start anyway).
      transport.prepareLiveContext();
      const auto asked = Clock::now();
      while (!transport.liveContext()->audioTimeAtSteady(midi::steadySeconds()) && secondsSince(asked) < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!external) transport.toggleTransport();  // START
    const auto started = Clock::now();
    const audio::DeviceOutput* device = reconnecting->device();
    bool latencyReported = false, schedulingReported = false;
    // The output is looked after as the run goes: a device lost or back is said at once.
    auto watchOutput = [&] {
      for (const auto& event : reconnecting->poll())
        std::fprintf(stderr, "%skelvane play: %s\n", terminal ? "\n" : "", event.text.c_str());
    };
    std::unique_ptr<midi::MidiInput> midiInput = openMidiInput(midiIn, midiChannel);
    if (external && !midiInput) throw std::runtime_error("--sync external needs MIDI in, and there is none");
    std::optional<midi::ExternalClock> externalClock;
    std::optional<midi::IncomingNotes> midiNotes;
    bool midiDropsReported = false;
    if (midiInput) {
      midiNotes.emplace(transport, midiLatency(transport.liveContext()->output()));
      if (external) externalClock.emplace(transport, [&song](double bpm) { song.bpm = bpm; }, midiNotes->latency());
      std::string names;
      for (const auto& name : midiInput->portNames()) names += (names.empty() ? "\"" : ", \"") + name + "\"";
      std::fprintf(stderr, "kelvane play: MIDI in: %s; notes sound %.1f ms after they arrive\n", names.c_str(),
                   midiNotes->latency() * 1000);
    }
    std::uint64_t midiReceivedBefore = 0, midiDroppedBefore = 0;  // by an input closed on the way
    auto takeMidi = [&] {
      if (midiInput && midiInput->systemGone()) {
        std::fprintf(stderr, "%skelvane play: %s; MIDI in and out are closed for this run\n", terminal ? "\n" : "",
                     midi::MidiInput::kSystemGone);
        midiReceivedBefore = midiInput->received();
        midiDroppedBefore = midiInput->dropped();
        midiInput.reset();
        if (midiOutput) {
          transport.setListener(nullptr);
          midiOutFollower.reset();
          midiOutput.reset();
        }
      }
      if (!midiInput) return;
      midiInput->drain([&](const midi::StampedMessage& item) {
        midiNotes->take(item);
        if (externalClock) externalClock->take(item);
      });
      if (externalClock)
        if (const std::string lost = externalClock->check(midi::steadySeconds()); !lost.empty())
          std::fprintf(stderr, "%skelvane play: %s\n", terminal ? "\n" : "", lost.c_str());
      if (!midiDropsReported && midiInput->dropped() > 0) {
        midiDropsReported = true;
        std::fprintf(stderr, "%skelvane play: MIDI in: messages come faster than they are read; those beyond %zu "
                     "waiting are dropped (counted at the end)\n", terminal ? "\n" : "", midi::MidiInput::kQueueCapacity);
      }
    };
    auto& output = transport.liveContext()->output();
    auto warnIfMadeSafe = [&] {
      if (const std::string warning = output.takeSafetyWarning(); !warning.empty())
        std::fprintf(stderr, "%skelvane play: %s\n", terminal ? "\n" : "", warning.c_str());
    };
    // --seconds counts the audio played, on the output's clock: a starved machine that renders late
    // still plays the whole length. The wall clock ends a run whose output has stalled.
    const double startedAt = transport.liveContext()->currentTime();
    // Where the capture (which begins with the output) has the run's first step.
    if (external)
      std::fprintf(stderr, "kelvane play: following the MIDI clock; waiting for the sender's Start\n");
    else
      std::fprintf(stderr, "kelvane play: playing; the first step sounds at %.6f s on the output's clock\n",
                   transport.runStartTime());
    auto runIsOver = [&] {
      if (!seconds) return false;
      return transport.liveContext()->currentTime() - startedAt >= *seconds ||
             secondsSince(started) >= *seconds + std::max(10.0, *seconds);
    };
    while (!stopRequested.load() && !runIsOver()) {
      timers.advanceTo(nowMs());
      if (capture) capture->drain();
      warnIfMadeSafe();
      watchOutput();
      if (!schedulingReported) {
        if (const std::string scheduling = output.schedulingReport(); !scheduling.empty()) {
          schedulingReported = true;
          std::fprintf(stderr, "%skelvane play: render thread: %s\n", terminal ? "\n" : "", scheduling.c_str());
        }
      }
      if (!latencyReported && device && device == reconnecting->device() && secondsSince(started) > 1.5) {
        latencyReported = true;
        const double bufferedMs = device->bufferedSecondsEstimate() * 1000;
        std::fprintf(stderr,
                     "kelvane play: output latency about %.0f ms (audio handed to the device ahead of its pace); "
                     "a run's first step sounds about %.0f ms after START\n",
                     bufferedMs, START_LEAD * 1000 + bufferedMs);
      }
      takeMidi();
      const double next = timers.nextDue().value_or(nowMs() + 10);
      const double waitMs = std::clamp(next - nowMs(), 0.0, 10.0);
      if (midiInput) {
        // Woken at once by a MIDI message: its note is due a few milliseconds later.
        pollfd wake{.fd = midiInput->wakeDescriptor(), .events = POLLIN, .revents = 0};
        poll(&wake, 1, static_cast<int>(std::ceil(waitMs)));
      } else {
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(waitMs));
      }
    }
    const std::uint64_t midiReceived = midiReceivedBefore + (midiInput ? midiInput->received() : 0);
    const std::uint64_t midiDropped = midiDroppedBefore + (midiInput ? midiInput->dropped() : 0);
    midiInput.reset();  // no more notes once the run stops
    if (transport.running()) transport.toggleTransport();  // STOP: what was scheduled rings out
    transport.setListener(nullptr);
    const auto stopped = Clock::now();
    auto& context = *transport.liveContext();
    // Every scheduled note has begun (and come through the look-ahead) once the clock passes this.
    const double allBegun = transport.liveCursor().time + kSilenceSeconds;
    const auto quietEnough = static_cast<std::uint64_t>(kSilenceSeconds * context.sampleRate());
    // A choked open hat keeps its oscillators running, silent, until their stop time: the end is
    // told by listening to the output, not by the nodes still awake.
    while (secondsSince(stopped) < kRingOutLimitSeconds &&
           !(context.currentTime() >= allBegun && silence.quietFrames() >= quietEnough)) {
      context.collectGarbage();
      if (capture) capture->drain();
      warnIfMadeSafe();
      watchOutput();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    warnIfMadeSafe();
    context.close();  // plays out what the device holds, then closes it
    // How the render kept up: its CPU time per quantum and waits are ours to answer for; underruns
    // without them are the machine's.
    std::fprintf(stderr, "kelvane play: %s\n", output.renderTiming().describe().c_str());
    if (externalClock)
      std::fprintf(stderr, "kelvane play: MIDI clock in: %llu clocks, the last at %.2f bpm\n",
                   static_cast<unsigned long long>(externalClock->clocks()), externalClock->bpm());
    if (midiOutput)
      std::fprintf(stderr, "kelvane play: MIDI out: %llu messages sent, %llu dropped (queue full)\n",
                   static_cast<unsigned long long>(midiOutput->sent()),
                   static_cast<unsigned long long>(midiOutput->dropped()));
    std::fprintf(stderr, "kelvane play: %s\n", transport.timing().describe().c_str());
    if (midiNotes) {
      std::fprintf(stderr, "kelvane play: MIDI in: %llu messages, %llu dropped (queue full); %llu notes played, %llu "
                   "after their time, %llu refused%s%s\n",
                   static_cast<unsigned long long>(midiReceived), static_cast<unsigned long long>(midiDropped),
                   static_cast<unsigned long long>(midiNotes->played()),
                   static_cast<unsigned long long>(midiNotes->late()),
                   static_cast<unsigned long long>(midiNotes->failed()),
                   midiNotes->failed() ? " (the first: " : "", midiNotes->failed() ? (midiNotes->firstFailure() + ")").c_str() : "");
    }
    if (capture) {
      capture->finish();
      std::fprintf(stderr, "kelvane play: captured %.3f s to %s\n",
                   static_cast<double>(capture->framesWritten()) / context.sampleRate(),
                   capturePath == "-" ? "standard output" : capturePath.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%skelvane play: %s\n", terminal ? "\n" : "", e.what());
    status = 1;
  }
  if (terminal) std::fprintf(stdout, "\n");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
  return status;
}

}  // namespace kelvane::cli
