#include "cli/sample_writer.h"

#include <sndfile.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace kelvane::cli {

namespace {

std::filesystem::path temporaryBeside(const std::filesystem::path& target) {
  std::random_device random;
  const auto name = "." + target.filename().string() + ".partial-" + std::to_string(random());
  return target.has_parent_path() ? target.parent_path() / name : std::filesystem::path(name);
}

int wavFormat(int bits) {
  switch (bits) {
    case 16: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case 24: return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    case 32: return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  }
  throw std::runtime_error("--bits must be 16, 24 or 32 (got " + std::to_string(bits) + ")");
}

std::string systemError(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

SampleWriter::SampleWriter(const OutputSettings& settings) : settings_(settings) {
  toStdout_ = settings.path == "-";
  if (settings.format == SampleFormat::F32 && settings.bits != 32)
    throw std::runtime_error("--bits applies to WAV only; f32 is always 32-bit float");
  // A WAV header is finished by seeking back, so standard output gets a finished temporary file.
  if (toStdout_ && settings.format == SampleFormat::F32) {
    raw_ = stdout;
    return;
  }
  temporary_ = temporaryBeside(toStdout_ ? std::filesystem::temp_directory_path() / "kelvane-render"
                                         : std::filesystem::path(settings.path));
  if (settings.format == SampleFormat::F32) {
    raw_ = std::fopen(temporary_.c_str(), "wb");
    if (!raw_) throw std::runtime_error(systemError("cannot write", temporary_.parent_path().empty() ? "." : temporary_.parent_path()));
    return;
  }
  SF_INFO info{};
  info.samplerate = settings.sampleRate;
  info.channels = 1;
  info.format = wavFormat(settings.bits);
  wav_ = sf_open(temporary_.c_str(), SFM_WRITE, &info);
  if (!wav_)
    throw std::runtime_error("cannot write " + temporary_.string() + ": " + sf_strerror(nullptr));
  if (settings.bits != 32) sf_command(wav_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

SampleWriter::~SampleWriter() {
  closeAll();
  if (!committed_ && !temporary_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
  }
}

void SampleWriter::closeAll() {
  if (wav_) sf_close(wav_);
  wav_ = nullptr;
  if (raw_ && raw_ != stdout) std::fclose(raw_);
  raw_ = nullptr;
}

void SampleWriter::write(const float* samples, std::size_t frames) {
  if (wav_) {
    if (settings_.bits != 32)
      for (std::size_t i = 0; i < frames; ++i) clipped_ += std::abs(samples[i]) > 1;
    if (sf_write_float(wav_, samples, static_cast<sf_count_t>(frames)) != static_cast<sf_count_t>(frames))
      throw std::runtime_error("cannot write the WAV file: " + std::string(sf_strerror(wav_)));
    return;
  }
  static_assert(std::endian::native == std::endian::little, "raw output is little-endian float32");
  if (std::fwrite(samples, sizeof(float), frames, raw_) != frames)
    throw std::runtime_error(std::string("cannot write the samples: ") + std::strerror(errno));
}

void SampleWriter::commit() {
  if (raw_ == stdout) {
    if (std::fflush(stdout) != 0) throw std::runtime_error(std::string("cannot write to standard output: ") + std::strerror(errno));
    committed_ = true;
    return;
  }
  if (wav_ && sf_close(wav_) != 0) {
    wav_ = nullptr;
    throw std::runtime_error("cannot finish the WAV file");
  }
  wav_ = nullptr;
  if (raw_ && std::fclose(raw_) != 0) {
    raw_ = nullptr;
    throw std::runtime_error(systemError("cannot finish", temporary_));
  }
  raw_ = nullptr;
  if (toStdout_) {
    std::FILE* in = std::fopen(temporary_.c_str(), "rb");
    if (!in) throw std::runtime_error(systemError("cannot read back", temporary_));
    std::vector<char> chunk(1 << 16);
    std::size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0)
      if (std::fwrite(chunk.data(), 1, n, stdout) != n) {
        std::fclose(in);
        throw std::runtime_error(std::string("cannot write to standard output: ") + std::strerror(errno));
      }
    std::fclose(in);
    std::fflush(stdout);
    return;  // the destructor removes the temporary file
  }
  std::filesystem::rename(temporary_, settings_.path);
  committed_ = true;
}

}  // namespace kelvane::cli
