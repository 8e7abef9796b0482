#pragma once
// The sound outputs this machine can reach, by audio system (PulseAudio or PipeWire's PulseAudio
// server, JACK, ALSA) and device, each with a stable name ("pulse:speakers", "jack:system",
// "alsa:default") that DeviceOutputOptions and `kelvane play --device` take. Listing talks to the
// sound servers and may take a while when one is slow: call it off the window's main loop.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::audio {

struct OutputDeviceInfo {
  std::string system;       // "pulse", "jack" or "alsa"
  std::string device;       // the system's own name for it ("alsa_output.pci-0000_00_1f.3.analog-stereo")
  std::string description;  // for people ("Built-in Audio Analog Stereo"); may equal `device`
  unsigned channels = 0;
  std::vector<unsigned> sampleRates;  // the rates it opens at, ascending
  unsigned preferredRate = 0;         // its own rate (0: unknown)
  bool isDefault = false;             // the system's default output

  // "pulse:kelvane_test": what --device takes.
  std::string stableName() const { return system + ":" + device; }
};

// The systems in the order an output is tried when none is chosen.
inline constexpr std::string_view kOutputSystems[] = {"pulse", "alsa", "jack"};

// "PulseAudio", "JACK", "ALSA" (the name itself for one it does not know).
std::string outputSystemTitle(std::string_view system);

struct OutputDeviceList {
  std::vector<OutputDeviceInfo> devices;
  // One line for each system that could not be asked or offers no output ("JACK: no server running").
  std::vector<std::string> problems;
};

// Every output device of every system compiled in, systems in kOutputSystems' order; only those of
// `system` when one is named.
OutputDeviceList listOutputDevices(std::string_view system = {});

// The device a name given by a person stands for: "system:device", a system alone ("jack": its
// default device) or a device alone (the first system that has it). Empty when none matches.
std::optional<OutputDeviceInfo> findOutputDevice(const OutputDeviceList& list, std::string_view name);

// One line for `--list-devices`: `pulse:kelvane_test  2 channels  rates 8000,...,96000 (own 48000)
// default  "Null Output"`.
std::string describeOutputDevice(const OutputDeviceInfo& device);

}  // namespace kelvane::audio
