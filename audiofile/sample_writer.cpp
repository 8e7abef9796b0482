/*
 * Encodes mono float samples into one output by a route the constructor settles: straight into the
 * target, into an unfinished file beside it, or into a temporary file copied over at the end. Each
 * block passed to write() is counted for peak, overs and length, then goes either through
 * libsndfile and its byte callbacks or through an FdWriter, as WAV or raw float. commit() must
 * come last: it completes the encoding first and only then delivers the result. An object
 * destroyed without it leaves a regular target as it was, except for a growing one, which keeps
 * what was captured.
 */
#include "audiofile/sample_writer.h"

#include "audiofile/replacement_file.h"
#include "audiofile/sample_levels.h"
#include "audiofile/temporary_files.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace kelvane::cli {

namespace {

static_assert(std::endian::native == std::endian::little, "WAV and raw output are little-endian");

// The default argument is evaluated at each call, so it takes errno as it stands at that moment; a
// caller holding an earlier error passes it in.
std::string reason(int error = errno) { return std::strerror(error); }

// The integer nearest x × full, within the format's range.
std::int32_t toPcm(float x, double full) {
  // The range is lopsided: with full = 32768, 0.5 gives 16384 and -1 gives -32768, but 1 gives
  // 32768, one too many, and is clamped to 32767.
  return static_cast<std::int32_t>(std::clamp(std::nearbyint(static_cast<double>(x) * full), -full, full - 1));
}

}  // namespace

SampleWriter::SampleWriter(const OutputSettings& settings) : settings_(settings) {
  target_ = resolveOutputTarget(settings.path, settings.inputs);
  const bool sndfile = settings.format.container == Container::Sndfile;
  // WAV and raw float from this class can go out in one forward pass; only libsndfile's formats
  // have to be asked about.
  const bool streams = !sndfile || streamsWhole(settings.format.sndfileFormat);
  if (settings.growing && !streams)
    throw std::runtime_error("cannot capture into " + target_.name + " as " + settings.format.description +
                             ": its header must hold the length, which a capture does not know until it ends; "
                             "capture to wav, flac or ogg and convert it afterwards");
  if (target_.kind == OutputKind::StandardOutput && ::isatty(STDOUT_FILENO))
    throw std::runtime_error("standard output is a terminal, which cannot show a sound file: send it to a file or a "
                             "program (... -o - > out.wav, ... -o - | aplay)");
  // FLAC to a pipe goes in place, AIFF to a pipe goes through the temporary folder, and either one
  // to a regular file is made beside it unless it is a capture.
  if (settings.growing || (target_.kind != OutputKind::RegularFile && streams)) {
    openInPlace();
  } else if (target_.kind == OutputKind::RegularFile) {
    // The unfinished file must share the target's folder, since a rename cannot cross file
    // systems. A bare "out.wav" has an empty parent path, which stands for the current folder.
    const std::filesystem::path folder = std::filesystem::path(target_.path).parent_path();
    openTemporary(folder.empty() ? "." : folder.string());
  } else {
    openTemporary(temporaryFolder());
  }
  // Comes after the opening because it needs out_ or temporaryFd_ to be ready: it may write a
  // header at once.
  startEncoding();
}

SampleWriter::~SampleWriter() {
  // Closing can still write through bytes_, so it happens while the descriptors are open. After
  // finishEncoding() the handle is null and this is skipped.
  if (sndfile_) sf_close(sndfile_);
  // A growing file keeps what it holds, readable: its header brought up to date once more.
  if (!committed_ && settings_.growing && out_) {
    // refreshHeader() throws when the disk fails, and an exception leaving a destructor would end
    // the program.
    try {
      refreshHeader();
    } catch (const std::exception&) {
      // The file keeps the header of its last refresh.
    }
  }
  // The writer may have been built on temporaryFd_, so it goes before that descriptor is closed.
  out_.reset();
  if (temporaryFd_ >= 0) ::close(temporaryFd_);  // a nameless file goes with it
  // temporaryName_ removes a named one unless it was put in place.
}

void SampleWriter::openInPlace() {
  inPlace_ = true;
  if (target_.kind == OutputKind::StandardOutput) {
    out_ = std::make_unique<FdWriter>(STDOUT_FILENO, target_.name, false);
    return;
  }
  // Only a regular file may be created here: if a device or FIFO has vanished since it was
  // resolved, opening must fail rather than leave an ordinary file under its name.
  const bool regular = target_.kind == OutputKind::RegularFile;
  // Not truncated until it is locked, so a second writer finds the first one's file as it was.
  const int fd = ::open(target_.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (regular ? O_CREAT : 0), 0666);
  if (fd < 0) throw std::runtime_error("cannot write " + target_.name + ": " + reason());
  out_ = std::make_unique<FdWriter>(fd, target_.name, true);
  if (!regular) return;
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for the other
  // capture to end. The lock lasts as long as the open file does, so nothing has to release it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      throw std::runtime_error("cannot write " + target_.name +
                               ": another program is writing it (another `kelvane play --capture` into the same file?); "
                               "give another name");
    throw std::runtime_error("cannot lock " + target_.name + " against a second writer: " + reason());
  }
  if (::ftruncate(fd, 0) != 0) throw std::runtime_error("cannot write " + target_.name + ": " + reason());
}

void SampleWriter::openTemporary(const std::string& folder) {
  const bool beside = target_.kind == OutputKind::RegularFile;
  auto cannot = [&](int error) {
    return std::runtime_error(beside ? "cannot write " + target_.name + ": " + reason(error)
                                     : "cannot make a temporary file in " + folder + " to write " + target_.name +
                                           " from: " + reason(error) + " (TMPDIR names the folder)");
  };
  // Nameless where the file system allows; else a hidden name, removed on every way out.
  temporaryFd_ = openUnfinishedFile(folder, beside ? partialNameBeside(target_.path) : folder + "/.kelvane-output.partial",
                                    temporaryName_);
  if (temporaryFd_ < 0) throw cannot(errno);
  // A file that is replaced keeps its permissions (and, for root, its owner).
  keepPermissionsOf(target_, temporaryFd_);
}

// Works out the header's form from settings fixed at construction, so later calls agree with the
// first and the header keeps its size. A capture into a regular file gets room for RF64; a render
// of unknown length into a pipe gets unknownLength; one of known length into a pipe gets neither,
// as its first header is already right.
WavLayout SampleWriter::wavLayout() const {
  const bool canGoBack = !inPlace_ || (settings_.growing && target_.kind == OutputKind::RegularFile);
  return {.sampleRate = settings_.sampleRate,
          .bits = settings_.format.bits,
          .roomForRf64 = settings_.growing && canGoBack,
          .unknownLength = !settings_.frames && !canGoBack};
}

void SampleWriter::startEncoding() {
  const OutputFormat& format = settings_.format;
  if (format.container == Container::Sndfile) {
    SF_INFO info{};
    info.samplerate = settings_.sampleRate;
    info.channels = 1;
    info.format = format.sndfileFormat;
    // On this route the encoder's bytes go to the descriptor directly and bypass out_'s buffer, so
    // that libsndfile can seek back and correct its header.
    if (inPlace_ && target_.kind == OutputKind::RegularFile)
      bytes_ = std::make_unique<SndfileBytes>(out_->fd(), target_.name);  // a capture: it can go back at the end
    else if (inPlace_)
      bytes_ = std::make_unique<SndfileBytes>(*out_);
    else if (target_.kind == OutputKind::RegularFile)
      bytes_ = std::make_unique<SndfileBytes>(temporaryFd_, target_.name);
    else
      bytes_ = std::make_unique<SndfileBytes>(temporaryFd_, "the temporary copy of " + target_.name + " in " +
                                                                temporaryFolder() + " (TMPDIR names the folder)");
    // libsndfile keeps the last argument and hands it to every callback, so bytes_ must stay at
    // one address and outlive the handle. Opening may already write, which is why a failure
    // recorded there is preferred to the library's own message.
    sndfile_ = sf_open_virtual(&bytes_->io(), SFM_WRITE, &info, bytes_.get());
    if (!sndfile_)
      throw std::runtime_error(bytes_->failure().value_or("cannot write " + target_.name + " as " + format.description +
                                                          ": " + sf_strerror(nullptr)));
    // A PEAK chunk carries the time it was written; the clip setting keeps integer samples in range.
    sf_command(sndfile_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    sf_command(sndfile_, SFC_SET_CLIPPING, nullptr, format.clips ? SF_TRUE : SF_FALSE);
    return;
  }
  // In place, out_ already exists; otherwise WAV and raw float are buffered on their way into the
  // temporary file.
  if (!out_) out_ = std::make_unique<FdWriter>(temporaryFd_, target_.name, false);
  if (format.container == Container::Wav) {
    // Without a known length the header starts at 0 frames, to be rewritten later or marked as
    // unknown, as wavLayout() decides. Its size is kept because a rewrite has to cover exactly
    // these bytes.
    const auto header = wavHeader(wavLayout(), settings_.frames.value_or(0));
    headerBytes_ = header.size();
    out_->write(header.data(), header.size());
  }
}

void SampleWriter::write(const float* samples, std::size_t frames) { write(samples, frames, levelsOf(samples, frames)); }

void SampleWriter::write(const float* samples, std::size_t frames, const SampleLevels& levels) {
  // A block holding a NaN or an infinity counts as an infinite peak. A NaN passed to std::max
  // could vanish in the comparison, whereas infinity stays the maximum to the end.
  peak_ = std::max(peak_, levels.allFinite ? levels.peak : std::numeric_limits<float>::infinity());
  beyond_ += levels.beyondFull;
  frames_ += frames;
  if (sndfile_) {
    // With one channel, the items libsndfile counts are frames. A short count means failure, and
    // the reason noted by the callbacks says more than the library's.
    if (sf_write_float(sndfile_, samples, static_cast<sf_count_t>(frames)) != static_cast<sf_count_t>(frames))
      throw std::runtime_error(bytes_->failure().value_or("cannot write " + target_.name + ": " + sf_strerror(sndfile_)));
    return;
  }
  // Raw output and 32-bit WAV take the floats as they lie in memory, which the little-endian check
  // above makes valid.
  if (settings_.format.container == Container::Wav && settings_.format.bits != 32) return writeWavSamples(samples, frames);
  out_->write(samples, frames * sizeof(float));
}

void SampleWriter::writeWavSamples(const float* samples, std::size_t frames) {
  const int bytes = settings_.format.bytesPerFrame();
  // Two bytes mean 16-bit samples, with full scale at 2^15; otherwise they are 24-bit, with full
  // scale at 2^23.
  const double full = bytes == 2 ? 32768.0 : 8388608.0;
  encoded_.resize(frames * static_cast<std::size_t>(bytes));
  for (std::size_t i = 0; i < frames; ++i) {
    const auto value = static_cast<std::uint32_t>(toPcm(samples[i], full));
    // Lowest byte first. At 16 bits, -0.5 becomes -16384, or 0xffffc000 unsigned, and goes out as
    // 00 c0; the dropped upper bytes only repeat the sign.
    for (int b = 0; b < bytes; ++b) encoded_[i * bytes + b] = static_cast<std::uint8_t>(value >> (8 * b));
  }
  out_->write(encoded_.data(), encoded_.size());
}

void SampleWriter::refreshHeader() {
  if (!settings_.growing || !out_) return;
  // Samples go out before the header that counts them: if the program dies in between, the old
  // header still describes frames that are in the file.
  out_->flush();
  if (settings_.format.container != Container::Wav) return;  // a stream whose header never changes
  if (!wavLayout().roomForRf64) return;  // a stream: its header went out with unknown lengths
  const auto header = wavHeader(wavLayout(), frames_);
  out_->writeAt(0, header.data(), header.size());
}

void SampleWriter::finishEncoding() {
  if (sndfile_) {
    // sf_close writes the encoder's last bytes, so failures are checked only afterwards. The
    // handle is cleared before anything can throw, or the destructor would close it twice.
    const int status = sf_close(sndfile_);
    sndfile_ = nullptr;
    if (bytes_->failure()) throw std::runtime_error(*bytes_->failure());
    if (status != 0) throw std::runtime_error("cannot finish " + target_.name + ": " + sf_error_number(status));
    if (out_) out_->flush();
    return;
  }
  const OutputFormat& format = settings_.format;
  // Only 24-bit samples can need the padding below: 5 frames make 15 bytes and get one more, while
  // 16-bit and 32-bit data is even for any count.
  if (format.container == Container::Wav) {
    // RIFF pads chunks to an even size.
    if ((frames_ * static_cast<std::uint64_t>(format.bytesPerFrame())) % 2 == 1) out_->write("", 1);
    out_->flush();
    const WavLayout layout = wavLayout();
    const bool canGoBack = layout.roomForRf64 || !inPlace_;
    if (canGoBack) {
      const auto header = wavHeader(layout, frames_);
      // A longer header would overwrite the first samples, and a shorter one would leave old
      // header bytes in front of them.
      if (header.size() != headerBytes_) throw std::logic_error("the WAV header changed size");
      out_->writeAt(0, header.data(), header.size());
    } else if (settings_.frames && frames_ != *settings_.frames) {
      // The header has already left and cannot be corrected: with 48000 frames promised and 47000
      // written, a reader would wait for samples that never come.
      throw std::runtime_error("cannot finish " + target_.name + ": its header promised " +
                               std::to_string(*settings_.frames) + " frames and " + std::to_string(frames_) +
                               " were written");
    }
  }
  out_->flush();
}

// Copies the finished temporary file from its first byte, whatever offset the writing left. `fd`
// stays the caller's to close, so the buffer must be flushed before returning.
void SampleWriter::copyTemporaryInto(int fd) {
  FdWriter into(fd, target_.name, false);
  if (::lseek(temporaryFd_, 0, SEEK_SET) != 0)
    throw std::runtime_error("cannot read back what was made for " + target_.name + ": " + reason());
  std::vector<char> chunk(1 << 16);
  for (;;) {
    const ssize_t n = ::read(temporaryFd_, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("cannot read back what was made for " + target_.name + ": " + reason());
    if (n == 0) break;
    into.write(chunk.data(), static_cast<std::size_t>(n));
  }
  into.flush();
}

void SampleWriter::commit() {
  finishEncoding();
  if (inPlace_) {
    out_->close();
  } else if (target_.kind == OutputKind::RegularFile) {
    putInPlace(target_, temporaryFd_, temporaryName_);
  } else if (target_.kind == OutputKind::StandardOutput) {
    copyTemporaryInto(STDOUT_FILENO);
  } else {
    // Opened only now that the encoding has succeeded, so a failed render sends nothing to the
    // device or FIFO. Opening a FIFO waits here until it has a reader.
    const int fd = ::open(target_.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot write " + target_.name + ": " + reason());
    try {
      copyTemporaryInto(fd);
    } catch (...) {
      ::close(fd);
      throw;
    }
    // A close can report a write error that was held back until then, so it counts as a failed
    // write.
    if (::close(fd) != 0) throw std::runtime_error("cannot write " + target_.name + ": " + reason());
  }
  // Reached only when each step above succeeded; it stops the destructor from refreshing the
  // header of a finished capture.
  committed_ = true;
}

}  // namespace kelvane::cli
