/*
 * Runs live play by feeding the song to scheduleSteps against the audio clock. A run is driven
 * either by a repeating timer, whose ticks schedule up to a look-ahead, or by externalStep, one
 * step per call; both end in scheduleUpTo, which records each step, tells the listener and queues
 * a one-shot to light it. The output chain is made on first use and kept until renewContext
 * replaces it. liveCursor_ holds the position, and its shared pointer also serves as the run's
 * identity, so replacing it silences highlights still pending.
 */
#include "sequencer/transport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>

#include "instruments/primitives.h"
#include "instruments/voices.h"
#include "sequencer/errors.h"

namespace kelvane::sequencer {

Transport::Transport(Song& song, Timers& timers, TransportDisplay display, ContextFactory makeContext,
                     const audio::MetalList* metalList)
    : song_(song),
      timers_(timers),
      display_(std::move(display)),
      makeContext_(std::move(makeContext)),
      metalList_(metalList) {
  if (!makeContext_) makeContext_ = [] { return audio::AudioContext::create(); };
}

Transport::~Transport() {
  // The timers outlive us; nothing they hold may call back into a dead transport.
  if (transportTimer_) timers_.cancel(*transportTimer_);
  for (Timers::Id id : pendingHighlights_) timers_.cancel(id);
}

void Transport::toggleTransport() {
  if (!running()) startTransport();
  else stopTransport();
}

void Transport::startExternal(bool fromTheTop) {
  ensureOutputChain();
  if (transportTimer_) timers_.cancel(*transportTimer_);
  transportTimer_.reset();
  // Resuming a run that is already external keeps its cursor record, so pending highlights still
  // light; otherwise the position goes into a new record.
  if (fromTheTop || !externalRun_) {
    const StepCursor at = *liveCursor_;
    liveCursor_ = std::make_shared<StepCursor>(fromTheTop ? StepCursor{} : at);
  }
  externalRun_ = true;
  stepsSinceNoteFailure_ = STEPS;
  if (display_.showRunning) display_.showRunning(true);
}

void Transport::externalStep(double time) {
  if (!externalRun_) return;
  if (liveCursor_->step == 0 && liveCursor_->bar == 0) runStartTime_ = time;
  liveCursor_->time = time;
  // The next double above `time` as the horizon lets exactly one step through: checkTempo makes
  // sure the following step starts no earlier than that.
  scheduleUpTo(std::nextafter(time, INFINITY));
}

void Transport::moveCursor(long position) {
  const StepCursor at = *liveCursor_;
  // Position 37 gives step 5 of bar 2, as 37 = 2 * 16 + 5. The time is carried over; in an
  // external run externalStep overwrites it before scheduling.
  liveCursor_ = std::make_shared<StepCursor>(
      StepCursor{.step = static_cast<int>(position % STEPS), .bar = position / STEPS, .time = at.time});
}

void Transport::createOutputChain() {
  liveContext_ = makeContext_();
  if (metalList_) audio::followMetalList(*liveContext_, *metalList_);
  // The gain starts at the stored volume, so one set before the context existed, or on an earlier
  // context, carries over.
  masterGain_ = liveContext_->createGain({.gain = static_cast<float>(masterVolume_)});
  compressor_ = liveContext_->createDynamicsCompressor(MASTER_COMPRESSOR);
  masterGain_->connect(compressor_)->connect(liveContext_->destination());
}

void Transport::ensureOutputChain() {
  if (!liveContext_) createOutputChain();
  liveContext_->resume();
}

void Transport::startTransport() {
  ensureOutputChain();
  externalRun_ = false;
  runStartTime_ = liveContext_->currentTime() + START_LEAD;
  scheduledSteps_.clear();
  liveCursor_ = std::make_shared<StepCursor>(StepCursor{.step = 0, .bar = 0, .time = runStartTime_});
  stepsSinceNoteFailure_ = STEPS;
  if (listener_) listener_->runStarted(runStartTime_);
  // The first tick runs at once: the first step lies 0.05 s ahead, within the 0.1 s look-ahead. If
  // the tick throws, no timer has been made, and a transport that was stopped stays stopped.
  transportTick();
  // Only toggleTransport calls this while stopped; a direct call while running must not leave a
  // second timer ticking.
  if (transportTimer_) timers_.cancel(*transportTimer_);
  transportTimer_ = timers_.every(static_cast<double>(TICK_INTERVAL.count()), [this] { transportTick(); });
  if (display_.showRunning) display_.showRunning(true);
}

void Transport::stopTransport() {
  if (transportTimer_) timers_.cancel(*transportTimer_);
  // Read before externalRun_ and the timer id are cleared; cancelling the timer leaves the id set,
  // so running() still reports the run being ended.
  const bool wasRunning = running();
  externalRun_ = false;
  transportTimer_.reset();
  if (listener_ && wasRunning && liveContext_) listener_->runStopped(liveContext_->currentTime());
  if (display_.showRunning) display_.showRunning(false);
  if (display_.lightStep) display_.lightStep(-1, liveContext_ ? liveContext_->currentTime() : 0.0);
}

namespace {

// CPU time of the calling thread, which does not grow while the thread waits or is preempted.
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

std::string TransportTiming::describe() const {
  char line[200];
  std::snprintf(line, sizeof line, "transport: %llu ticks, CPU time per tick worst %.3f ms, %llu steps scheduled after their time",
                static_cast<unsigned long long>(ticks), worstTickCpuSeconds * 1000,
                static_cast<unsigned long long>(lateSteps));
  std::string text = line;
  if (lateSteps > 0) {
    std::snprintf(line, sizeof line, " (the latest %.1f ms after it)", worstLateness * 1000);
    text += line;
  }
  return text;
}

void Transport::transportTick() { scheduleUpTo(liveContext_->currentTime() + LOOKAHEAD); }

void Transport::scheduleUpTo(double horizon) {
  const double cpuBefore = threadCpuSeconds();
  const double now = liveContext_->currentTime();
  scheduleSteps(
      *liveContext_, masterGain_, song_, *liveCursor_, horizon,
      [this, now](int step, double time) {
        if (time < now) {
          ++timing_.lateSteps;
          timing_.worstLateness = std::max(timing_.worstLateness, now - time);
        }
        if (stepsSinceNoteFailure_ < STEPS) ++stepsSinceNoteFailure_;
        // The cursor has just moved one step past `step`; past the last step it began a new bar.
        const long bar = step == STEPS - 1 ? liveCursor_->bar - 1 : liveCursor_->bar;
        scheduledSteps_.push_back({.step = step, .bar = bar, .time = time});
        if (listener_) tellListener(step, bar, time);
        showStep(step, time, static_cast<int>(patternIndexAt(song_, bar)));
      },
      [this](std::string_view voice, int step, const std::exception& error) {
        if (stepsSinceNoteFailure_ >= STEPS)
          std::fprintf(stderr, "kelvane: skipping notes that cannot be built (%.*s on step %d: %s); playing on\n",
                       static_cast<int>(voice.size()), voice.data(), step + 1, error.what());
        // Further failures in the same step, or soon after it, find the count below STEPS and
        // print nothing.
        stepsSinceNoteFailure_ = 0;
      });
  // Kept while a swung or slow step may still be to come; a second is more than the look-ahead.
  while (!scheduledSteps_.empty() && scheduledSteps_.front().time < now - 1) scheduledSteps_.pop_front();
  ++timing_.ticks;
  timing_.worstTickCpuSeconds = std::max(timing_.worstTickCpuSeconds, threadCpuSeconds() - cpuBefore);
}

// `time` includes the swing, which is taken off for stepScheduled and added back for each note: at
// 120 bpm and swing 60, step 1 at 1.150 s has its straight place at 1.125 s.
void Transport::tellListener(int step, long bar, double time) {
  // The step has just been scheduled from the song as it stands: read again, it gives the same notes.
  const double straight = time - swingDelay(song_.swing, song_.bpm, step);
  const double duration = stepDuration(song_.bpm);
  listener_->stepScheduled(step, straight, duration);
  // A cursor of its own, because readStep advances the one it is given and the live one has
  // already moved on.
  StepCursor again{.step = step, .bar = bar, .time = straight};
  try {
    readStep(song_, again, [&](const StepNote& note) {
      listener_->notePlayed(note.voice, straight + note.delay, note.accented, duration);
    });
  } catch (const std::exception&) {
    // Read once already without fault; nothing here can fail that did not then.
  }
}

void Transport::showStep(int step, double time, int pattern) {
  if (!liveContext_) return;  // no run has started: nothing to light
  std::shared_ptr<StepCursor> run = liveCursor_;
  const double delayMs = std::max(0.0, (time - liveContext_->currentTime()) * 1000);
  // The id is known only after the timer is made; the callback finds it through this cell.
  auto id = std::make_shared<Timers::Id>(0);
  *id = timers_.once(delayMs, [this, run, step, time, pattern, id] {
    pendingHighlights_.erase(*id);
    // Both tests are needed: a restart, a move or a renewed context replaces the record, while
    // STOP leaves it in place and shows in running() alone.
    if (run != liveCursor_ || !running()) return;
    if (display_.showPattern) display_.showPattern(pattern);
    if (display_.lightStep) display_.lightStep(step, time);
  });
  pendingHighlights_.insert(*id);
}

std::string_view Transport::audition(std::string_view instrument) {
  const auto known = std::find(INSTRUMENTS.begin(), INSTRUMENTS.end(), instrument);
  if (known == INSTRUMENTS.end())
    throw std::invalid_argument("not an instrument: " + std::string(instrument));
  const auto params = song_.kit.find(instrument);
  if (params == song_.kit.end())
    throw SongError("the kit has no entry for " + std::string(instrument));
  // The table's own entry, so the returned view does not depend on the lifetime of the caller's
  // string.
  std::string_view voice = *known;
  if (const auto on = song_.alt.find(instrument); on != song_.alt.end() && on->second && !altVoiceOf(instrument).empty())
    voice = altVoiceOf(instrument);
  // Comes after the checks above, so a refused code opens no output.
  ensureOutputChain();
  // Started a little ahead, as START's first step is, so the note's onset is never in the past.
  audio::playVoice(*liveContext_, masterGain_, voice, liveContext_->currentTime() + AUDITION_LEAD, params->second);
  return voice;
}

void Transport::renewContext() {
  if (!liveContext_) return;
  const double now = liveContext_->currentTime();
  // The first step scheduled that has not begun: it and those after it are scheduled again.
  StepCursor from = *liveCursor_;
  for (const StepCursor& scheduled : scheduledSteps_) {
    // Steps are stored in the order they were scheduled, so the first match is the next to come;
    // with no match, the cursor's own step is next.
    if (scheduled.time >= now) {
      from = scheduled;
      break;
    }
  }
  const double ahead = from.time - now;
  liveContext_->close();
  liveContext_.reset();
  createOutputChain();
  scheduledSteps_.clear();
  if (!running()) return;
  // Keeps the gap the step had on the old clock, but at least START_LEAD: 0.08 s ahead stays 0.08,
  // while 0.02 becomes 0.05.
  from.time = liveContext_->currentTime() + std::max(ahead, START_LEAD);
  // A new record: the highlights pending for the old clock's steps do not light.
  liveCursor_ = std::make_shared<StepCursor>(from);
  runStartTime_ = from.time;
  transportTick();
}

void Transport::playNote(std::string_view voice, double time, double gain) {
  // Kit entries go by instrument, so "LC" is looked up under "LT"; a name that maps to nothing in
  // INSTRUMENTS is refused.
  const std::string_view instrument = instrumentOf(voice);
  if (std::find(INSTRUMENTS.begin(), INSTRUMENTS.end(), instrument) == INSTRUMENTS.end())
    throw std::invalid_argument("not a voice: " + std::string(voice));
  const auto params = song_.kit.find(instrument);
  if (params == song_.kit.end())
    throw SongError("the kit has no entry for " + std::string(instrument));
  ensureOutputChain();
  audio::playVoice(*liveContext_, masterGain_, voice, time, params->second, gain);
}

void Transport::setMasterVolume(double volume) {
  if (!std::isfinite(volume) || volume < 0 || volume > 1) {
    throw std::invalid_argument("master volume must be a number from 0 to 1, not " + std::to_string(volume));
  }
  masterVolume_ = volume;
  if (masterGain_) {
    // A glide, because a sudden jump in gain can click. Going from 0.8 to 0.2, the gain is near
    // 0.42 after one time constant (10 ms) and about 0.03 from the target after 30 ms.
    masterGain_->gain().setTargetAtTime(static_cast<float>(volume), liveContext_->currentTime(),
                                        MASTER_VOLUME_GLIDE);
  }
}

}  // namespace kelvane::sequencer
