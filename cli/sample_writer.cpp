/*
 * Encodes one channel of float samples into a temporary file and moves or copies it to its
 * destination on commit. The constructor chooses the kind of destination and opens the temporary
 * through libsndfile or stdio; write() measures each block and then encodes it through whichever
 * handle is open. commit() closes that handle before delivering the file, so all writing must come
 * before it. A writer destroyed without a successful commit deletes its temporary.
 */
#include "cli/sample_writer.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "cli/wav_header.h"

namespace kelvane::cli {

namespace {

// Float samples are written straight from memory, so the host's byte order becomes the file's. The
// integer path builds its bytes by shifting and does not depend on it.
static_assert(std::endian::native == std::endian::little, "WAV and raw output are little-endian");

// The default argument reads errno at the moment of the call. Where other calls come first, save
// errno and pass it in, as finishEncoding() does.
std::string reason(int error = errno) { return std::strerror(error); }

// A new file made only for this run (mkstemp), with the permissions an ordinary new file gets.
int makeTemporary(const std::filesystem::path& pattern, std::filesystem::path& made) {
  // mkstemp fills in the X characters in place and creates the file readable by its owner only.
  // The umask can be read only by setting it, hence the two calls; a mask of 022 gives mode 0644.
  std::string name = pattern.string() + "XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return fd;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  made = name;
  return fd;
}

// The integer nearest x × full, within the format's range.
std::int32_t toPcm(float x, double full) {
  // The positive end is one step short: with full at 32768, 1.0 becomes 32767 while -1.0 becomes
  // -32768. Clamping comes before the cast, which could not hold a far larger value.
  return static_cast<std::int32_t>(std::clamp(std::nearbyint(static_cast<double>(x) * full), -full, full - 1));
}

}  // namespace

SampleWriter::SampleWriter(const OutputSettings& settings) : settings_(settings) {
  std::filesystem::path pattern;
  std::error_code ignored;
  if (settings.path == "-") {
    target_ = Target::StandardOutput;
    pattern = std::filesystem::temp_directory_path() / ".kelvane-output.partial-";
  } else {
    const auto status = std::filesystem::status(settings.path, ignored);
    if (std::filesystem::is_directory(status))
      throw std::runtime_error("cannot write " + settings.path + ": " + reason(EISDIR));
    const std::filesystem::path target(settings.path);
    // Something like a device or a named pipe has to be written into; a rename would replace it
    // with a plain file.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
      target_ = Target::Other;
      pattern = std::filesystem::temp_directory_path() / ".kelvane-output.partial-";
    } else {
      // The temporary sits beside its target because rename cannot cross file systems. For
      // out/mix.wav it is out/.mix.wav.partial- plus six characters.
      pattern = target.parent_path() / ("." + target.filename().string() + ".partial-");
    }
  }
  const int fd = makeTemporary(pattern, temporary_);
  if (fd < 0) {
    const std::string where = target_ == Target::File ? settings.path : pattern.parent_path().string();
    throw std::runtime_error("cannot write " + where + ": " + reason());
  }
  const OutputFormat& format = settings.format;
  if (format.container == Container::Sndfile) {
    SF_INFO info{};
    info.samplerate = settings.sampleRate;
    info.channels = 1;
    info.format = format.sndfileFormat;
    sndfile_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!sndfile_) {
      // A constructor that throws gets no destructor call, so the temporary is removed here.
      const std::string why = sf_strerror(nullptr);
      std::filesystem::remove(temporary_, ignored);
      throw std::runtime_error("cannot write " + targetName() + " as " + format.description + ": " + why);
    }
    // A PEAK chunk carries the time it was written; the clip setting keeps integer samples in range.
    sf_command(sndfile_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    sf_command(sndfile_, SFC_SET_CLIPPING, nullptr, format.clips ? SF_TRUE : SF_FALSE);
    return;
  }
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    ::close(fd);
    throw std::runtime_error("cannot write " + targetName() + ": " + reason());
  }
  if (format.container == Container::Wav) {
    // This holds the place for the final header, which must have the same length or it would
    // overwrite samples.
    const auto header = wavHeader(settings.sampleRate, format.bits, 0);  // rewritten by commit()
    std::fwrite(header.data(), 1, header.size(), file_);
  }
}

SampleWriter::~SampleWriter() {
  if (sndfile_) sf_close(sndfile_);
  if (file_) std::fclose(file_);
  if (!committed_ && !temporary_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
  }
}

std::string SampleWriter::targetName() const {
  return target_ == Target::StandardOutput ? "standard output" : settings_.path;
}

// Levels are taken before any clipping, so peak_ can exceed 1. Exactly 1.0 does not count as
// beyond full scale; 1.5 does.
void SampleWriter::write(const float* samples, std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i) {
    const float magnitude = std::abs(samples[i]);
    peak_ = std::max(peak_, magnitude);
    beyond_ += magnitude > 1;
  }
  frames_ += frames;
  if (sndfile_) {
    if (sf_write_float(sndfile_, samples, static_cast<sf_count_t>(frames)) != static_cast<sf_count_t>(frames))
      throw std::runtime_error("cannot write " + targetName() + ": " + sf_strerror(sndfile_));
    return;
  }
  if (settings_.format.container == Container::Wav && settings_.format.bits != 32) return writeWavSamples(samples, frames);
  if (std::fwrite(samples, sizeof(float), frames, file_) != frames)
    throw std::runtime_error("cannot write " + targetName() + ": " + reason());
}

void SampleWriter::writeWavSamples(const float* samples, std::size_t frames) {
  const int bytes = settings_.format.bytesPerFrame();
  // Bytes go out lowest first from the two's complement value. At 16 bits, -0.5 becomes -16384, or
  // 0xFFFFC000, stored as 00 C0.
  const double full = bytes == 2 ? 32768.0 : 8388608.0;
  encoded_.resize(frames * static_cast<std::size_t>(bytes));
  for (std::size_t i = 0; i < frames; ++i) {
    const auto value = static_cast<std::uint32_t>(toPcm(samples[i], full));
    for (int b = 0; b < bytes; ++b) encoded_[i * bytes + b] = static_cast<std::uint8_t>(value >> (8 * b));
  }
  if (std::fwrite(encoded_.data(), 1, encoded_.size(), file_) != encoded_.size())
    throw std::runtime_error("cannot write " + targetName() + ": " + reason());
}

void SampleWriter::finishEncoding() {
  if (sndfile_) {
    const int status = sf_close(sndfile_);
    // Cleared before the status check, so that the destructor does not close the handle again if
    // this throws.
    sndfile_ = nullptr;
    if (status != 0) throw std::runtime_error("cannot finish " + targetName() + ": " + sf_error_number(status));
    return;
  }
  if (settings_.format.container == Container::Wav) {
    const OutputFormat& format = settings_.format;
    // RIFF pads chunks to an even size.
    if ((frames_ * static_cast<std::uint64_t>(format.bytesPerFrame())) % 2 == 1) std::fputc(0, file_);
    // The pad byte has to be written before the seek, while the position is still at the end. Five
    // 24-bit frames take 15 bytes and get one; the frame count passed here leaves it out.
    const auto header = wavHeader(settings_.sampleRate, format.bits, frames_);
    if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(header.data(), 1, header.size(), file_) != header.size())
      throw std::runtime_error("cannot finish " + targetName() + ": " + reason());
  }
  // ferror also reports earlier failures, such as that of the unchecked header write in the
  // constructor. errno is saved because fclose may change it.
  const bool failed = std::fflush(file_) != 0 || std::ferror(file_);
  const int error = errno;
  std::fclose(file_);
  file_ = nullptr;
  if (failed) throw std::runtime_error("cannot write " + targetName() + ": " + reason(error));
}

void SampleWriter::copyTemporaryTo(std::FILE* out, const std::string& name) {
  std::FILE* in = std::fopen(temporary_.c_str(), "rb");
  if (!in) throw std::runtime_error("cannot read back " + temporary_.string() + ": " + reason());
  std::vector<char> chunk(1 << 16);
  std::size_t n;
  bool failed = false;
  while (!failed && (n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0)
    failed = std::fwrite(chunk.data(), 1, n, out) != n;
  // Flushing brings out write errors still hidden in the buffer. The caller keeps ownership of
  // out.
  failed = failed || std::fflush(out) != 0;
  const int error = errno;
  std::fclose(in);
  if (failed) throw std::runtime_error("cannot write " + name + ": " + reason(error));
}

void SampleWriter::commit() {
  finishEncoding();
  std::error_code ignored;
  switch (target_) {
    case Target::File:
      // rename replaces an existing file in one step, so readers see the old file or the complete
      // new one. If it fails, committed_ stays false and the destructor removes the temporary.
      if (::rename(temporary_.c_str(), settings_.path.c_str()) != 0)
        throw std::runtime_error("cannot put " + settings_.path + " in place: " + reason());
      committed_ = true;
      return;
    case Target::StandardOutput:
      copyTemporaryTo(stdout, targetName());
      break;
    case Target::Other: {
      std::FILE* out = std::fopen(settings_.path.c_str(), "wb");
      if (!out) throw std::runtime_error("cannot write " + settings_.path + ": " + reason());
      try {
        copyTemporaryTo(out, settings_.path);
      } catch (...) {
        std::fclose(out);
        throw;
      }
      std::fclose(out);
      break;
    }
  }
  // Only the copied targets get here; after a rename there is no temporary left to remove.
  std::filesystem::remove(temporary_, ignored);
  temporary_.clear();
  committed_ = true;
}

}  // namespace kelvane::cli
