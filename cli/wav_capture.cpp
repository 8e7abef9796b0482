#include "cli/wav_capture.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "audiofile/file_identity.h"

#include "audiofile/output_format.h"

namespace kelvane::cli {

namespace {
// How stale the header of a capture may be: what a kill can take from it.
constexpr auto kHeaderInterval = std::chrono::seconds(1);

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The format `path` names, as `kelvane render -o` reads it; a file that must not be written is
// refused first, with its own reason.
OutputFormat captureFormat(const std::string& path, int sampleRate, const std::vector<InputIdentity>& inputs) {
  resolveOutputTarget(path, inputs);
  const std::string extension = std::filesystem::path(path).extension().string();
  const std::vector<std::string> names = outputFormatNames();
  if (regularFileIdentity(path) || !std::filesystem::exists(path))
    if (extension.size() > 1 && std::find(names.begin(), names.end(), lower(extension.substr(1))) == names.end())
      throw std::runtime_error("--capture " + path + ": no sound-file format has the extension \"" + extension +
                               "\"; end the name in .wav, .flac or .ogg (or give it no extension, for WAV)");
  return outputFormatFor(path, std::nullopt, std::nullopt, sampleRate);
}

}  // namespace

// Four seconds of slack: the control thread drains every few milliseconds.
WavCapture::WavCapture(const std::string& path, int sampleRate, const std::vector<InputIdentity>& inputs)
    : path_(path),
      ring_(4 * static_cast<std::size_t>(sampleRate)),
      file_(OutputSettings{.path = path,
                           .format = captureFormat(path, sampleRate, inputs),
                           .sampleRate = sampleRate,
                           .inputs = inputs,
                           .growing = true}),
      headerWritten_(std::chrono::steady_clock::now()) {}

void WavCapture::drain() {
  ring_.drain([this](const float* samples, std::size_t count) { file_.write(samples, count); });
  const auto now = std::chrono::steady_clock::now();
  if (now - headerWritten_ >= kHeaderInterval) {
    file_.refreshHeader();
    headerWritten_ = now;
  }
}

void WavCapture::finish() {
  ring_.drain([this](const float* samples, std::size_t count) { file_.write(samples, count); });
  file_.commit();
  if (ring_.dropped() > 0) {
    throw std::runtime_error("the capture file " + file_.targetName() + " misses " + std::to_string(ring_.dropped()) +
                             " samples (the program fell behind writing it)");
  }
}

}  // namespace kelvane::cli
