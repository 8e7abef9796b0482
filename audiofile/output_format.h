#pragma once
// The sound-file formats the program writes, and which one a file gets: --format when given, else
// the file name's extension. WAV and raw float32 are written here; every other format is whatever
// the installed libsndfile writes, under the extensions it reports (flac, ogg, aiff, ...).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::cli {

enum class Container {
  Wav,       // RIFF WAVE written by this program: 16- or 24-bit PCM or 32-bit float
  RawFloat,  // headerless little-endian float32
  Sndfile,   // anything else, through libsndfile
};

struct OutputFormat {
  std::string name;         // as --format takes it, and the extension of stem files
  std::string description;  // for people: "32-bit float WAV", "FLAC, 24-bit", "OGG, Vorbis"
  Container container = Container::Wav;
  int bits = 32;            // Wav and RawFloat: bits per sample (32 is float)
  int sndfileFormat = 0;    // Sndfile: libsndfile's major format | subtype
  bool clips = false;       // integer samples: what lies beyond full scale is clipped
  int bytesPerFrame() const { return bits / 8; }
};

// Every name --format takes (and extensions map to), WAV first.
std::vector<std::string> outputFormatNames();

// The format called `name` (any case), with `bits` (16, 24 or 32; the format's own choice when
// absent), for mono at `sampleRate`. Throws std::runtime_error saying what would work instead.
OutputFormat outputFormatNamed(std::string_view name, std::optional<int> bits, int sampleRate);

// The format of output `path`: `format` when given; else WAV for "-", a name without an extension
// or anything that exists and is not a regular file; else the extension's format, and an
// extension that names none is an error.
OutputFormat outputFormatFor(const std::string& path, const std::optional<std::string>& format,
                             std::optional<int> bits, int sampleRate);

// Throws std::runtime_error, before anything is rendered, when `frames` samples do not fit the
// format: those whose header counts bytes in 32 bits stop short of 4 GiB. WAV becomes RF64 past
// that; FLAC, Ogg, MP3, CAF, W64, RF64 and raw float have no such limit.
void refuseTooLongFor(const OutputFormat& format, std::uint64_t frames);

}  // namespace kelvane::cli
