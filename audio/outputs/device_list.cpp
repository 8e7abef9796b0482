/*
 * Gathers sound outputs into one OutputDeviceList and turns a person's device name into one of its
 * entries. PulseAudio's sinks come from its server through a libpulse main loop run on the calling
 * thread; ALSA's and JACK's devices come from RtAudio. A system that cannot be asked leaves a line
 * in the problems and the next one is still tried, so a listing can hold both devices and
 * problems. findOutputDevice then searches that list without asking any server, and its order
 * breaks ties.
 */
#include "audio/outputs/device_list.h"

#include <RtAudio.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "audio/outputs/alsa_messages.h"

namespace kelvane::audio {

namespace {

// The rates RtAudio's PulseAudio stream opens at (the server resamples to its sink's own).
constexpr unsigned kPulseRates[] = {8000, 16000, 22050, 32000, 44100, 48000, 96000};
// A server that takes longer than this to answer is reported, not waited for.
constexpr auto kPulseAnswerLimit = std::chrono::seconds(3);

// Filled by the libpulse callbacks, which run on this same thread while the loop is turned, so it
// needs no lock. It must outlive the context that holds its address.
struct PulseQuery {
  pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
  bool sinksDone = false, serverDone = false;
  std::string defaultSink;
  std::vector<OutputDeviceInfo> sinks;
};

// PulseAudio's sinks, asked of the server directly: RtAudio 5 offers only the default one.
void listPulseSinks(OutputDeviceList& list) {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) {
    list.problems.push_back("PulseAudio: could not start a main loop");
    return;
  }
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "KELVANE device list");
  PulseQuery query;
  std::string problem;
  // One deadline covers both waits below: a connection that takes 2 s leaves 1 s for the sinks.
  const auto deadline = std::chrono::steady_clock::now() + kPulseAnswerLimit;
  // Turns the loop until done() holds; false means the deadline passed or the loop failed. done()
  // is tested first, so an answer already in counts even at the deadline.
  auto runUntil = [&](auto done) {
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (pa_mainloop_iterate(loop, 0, nullptr) < 0) return false;
      // Sleeps at most 20 ms for the server's answer, so the deadline is kept.
      if (pa_mainloop_prepare(loop, 20000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
        return false;
    }
    return true;
  };
  // NOAUTOSPAWN keeps a mere listing from launching a PulseAudio server.
  if (!context || pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    problem = "no server running";
  } else {
    pa_context_set_state_callback(
        context, [](pa_context* c, void* q) { static_cast<PulseQuery*>(q)->state = pa_context_get_state(c); }, &query);
    // Failure and termination end the wait too, so a refused connection is reported at once
    // instead of after the full limit.
    const bool settled = runUntil([&] {
      return query.state == PA_CONTEXT_READY || query.state == PA_CONTEXT_FAILED || query.state == PA_CONTEXT_TERMINATED;
    });
    if (!settled) problem = "the server did not answer within 3 s";
    else if (query.state != PA_CONTEXT_READY) problem = std::string("no server running (") + pa_strerror(pa_context_errno(context)) + ")";
    else {
      // Dropping our reference does not cancel the request: the callback still runs when the
      // answer comes.
      pa_operation_unref(pa_context_get_server_info(
          context,
          [](pa_context*, const pa_server_info* info, void* q) {
            auto& answer = *static_cast<PulseQuery*>(q);
            if (info && info->default_sink_name) answer.defaultSink = info->default_sink_name;
            answer.serverDone = true;
          },
          &query));
      pa_operation_unref(pa_context_get_sink_info_list(
          context,
          [](pa_context*, const pa_sink_info* sink, int eol, void* q) {
            auto& answer = *static_cast<PulseQuery*>(q);
            // A nonzero eol marks the end of the list or an error and comes without a sink, so
            // this must return before sink is read.
            if (eol != 0) {
              answer.sinksDone = true;
              return;
            }
            OutputDeviceInfo info;
            info.system = "pulse";
            info.device = sink->name ? sink->name : "";
            info.description = sink->description ? sink->description : info.device;
            info.channels = sink->sample_spec.channels;
            info.sampleRates.assign(std::begin(kPulseRates), std::end(kPulseRates));
            info.preferredRate = sink->sample_spec.rate;
            answer.sinks.push_back(std::move(info));
          },
          &query));
      // The two answers may come in either order, so the default is matched to the sinks only
      // after both are in.
      if (!runUntil([&] { return query.sinksDone && query.serverDone; })) problem = "the server did not list its sinks within 3 s";
    }
  }
  // The context uses the loop's API, so it is released before the loop is freed.
  if (context) {
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
  pa_mainloop_free(loop);
  // Sinks that arrived before a failure are dropped with the query: the list gets all of them or
  // none.
  if (!problem.empty()) {
    list.problems.push_back("PulseAudio: " + problem);
    return;
  }
  if (query.sinks.empty()) list.problems.push_back("PulseAudio: the server has no outputs");
  for (auto& sink : query.sinks) {
    sink.isDefault = sink.device == query.defaultSink;
    list.devices.push_back(std::move(sink));
  }
}

void listRtAudioDevices(RtAudio::Api api, const std::string& system, OutputDeviceList& list) {
  std::vector<RtAudio::Api> compiled;
  RtAudio::getCompiledApi(compiled);
  const std::string title = outputSystemTitle(system);
  // RtAudio falls back to another API when asked for one it lacks, which would list that system's
  // devices under this name.
  if (std::find(compiled.begin(), compiled.end(), api) == compiled.end()) {
    list.problems.push_back(title + ": not built into RtAudio");
    return;
  }
  try {
    RtAudio audio(api);
    audio.showWarnings(false);
    const unsigned count = audio.getDeviceCount();
    const unsigned fallback = count ? audio.getDefaultOutputDevice() : 0;
    std::size_t found = 0;
    for (unsigned id = 0; id < count; ++id) {
      const RtAudio::DeviceInfo info = audio.getDeviceInfo(id);
      // An unprobed device's other fields are not valid, and one with no output channels can only
      // record.
      if (!info.probed || info.outputChannels == 0) continue;
      OutputDeviceInfo device;
      device.system = system;
      device.device = info.name;
      device.description = info.name;
      device.channels = info.outputChannels;
      device.sampleRates = info.sampleRates;
      std::sort(device.sampleRates.begin(), device.sampleRates.end());
      device.preferredRate = info.preferredSampleRate;
      // Either source can mark a default, so two devices may carry the flag; findOutputDevice
      // takes the first.
      device.isDefault = info.isDefaultOutput || id == fallback;
      list.devices.push_back(std::move(device));
      ++found;
    }
    // Counted per call, because the list may already hold another system's devices.
    if (found == 0) list.problems.push_back(title + (api == RtAudio::UNIX_JACK ? ": no server running" : ": no outputs"));
  } catch (const RtAudioError& e) {
    // Devices added before the exception stay in the list beside this problem.
    list.problems.push_back(title + ": " + e.getMessage());
  }
}

}  // namespace

std::string outputSystemTitle(std::string_view system) {
  if (system == "pulse") return "PulseAudio";
  if (system == "jack") return "JACK";
  if (system == "alsa") return "ALSA";
  return std::string(system);
}

// ALSA is silenced before any probe can print. A system name that matches none of the three gives
// an empty list with no problem line.
OutputDeviceList listOutputDevices(std::string_view system) {
  OutputDeviceList list;
  silenceAlsaMessages();
  if (system.empty() || system == "pulse") listPulseSinks(list);
  if (system.empty() || system == "alsa") listRtAudioDevices(RtAudio::LINUX_ALSA, "alsa", list);
  if (system.empty() || system == "jack") listRtAudioDevices(RtAudio::UNIX_JACK, "jack", list);
  return list;
}

// Splits at the first colon: "alsa:hw:0,0" gives "alsa" and "hw:0,0". A bare "hw:0,0" gives "hw"
// and "0,0", matches no system, and falls through to the last loop, which compares the whole name.
std::optional<OutputDeviceInfo> findOutputDevice(const OutputDeviceList& list, std::string_view name) {
  const auto colon = name.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view system = name.substr(0, colon), device = name.substr(colon + 1);
    for (const auto& info : list.devices)
      if (info.system == system && info.device == device) return info;
  }
  // A system alone: its default device.
  for (const auto& info : list.devices)
    if (info.system == name && info.isDefault) return info;
  // Reached when the system has devices but none is marked default: its first one stands in.
  for (const auto& info : list.devices)
    if (info.system == name) return info;
  // A device alone (ALSA's names hold colons themselves: "hw:0,0").
  for (const auto& info : list.devices)
    if (info.device == name) return info;
  return std::nullopt;
}

std::string describeOutputDevice(const OutputDeviceInfo& device) {
  std::ostringstream s;
  s << device.stableName() << "  " << device.channels << (device.channels == 1 ? " channel" : " channels") << "  rates ";
  for (std::size_t i = 0; i < device.sampleRates.size(); ++i) s << (i ? "," : "") << device.sampleRates[i];
  if (device.sampleRates.empty()) s << "unknown";
  if (device.preferredRate) s << " (own " << device.preferredRate << ")";
  if (device.isDefault) s << "  default";
  s << "  \"" << device.description << "\"";
  return s.str();
}

}  // namespace kelvane::audio
