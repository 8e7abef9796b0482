/*
 * Turns a format name or an output path, with optional bits and a rate, into an OutputFormat, or
 * throws with what would work. Both public ways in end at lookUp, which answers "wav" and "f32"
 * itself and searches a table built once from the installed libsndfile for the rest. sndfileFormat
 * then picks a subtype and has an encoder really start at the rate, so an impossible choice fails
 * here and not while writing. refuseTooLongFor works later on the finished OutputFormat.
 */
#include "audiofile/output_format.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

namespace kelvane::cli {

namespace {

// One format libsndfile writes, by the name it is asked for.
struct SndfileEntry {
  std::string name;
  // Only the container bits of libsndfile's format code; a subtype is or-ed in before it is
  // checked or used.
  int major = 0;
  // The subtype a ready-made format names (ogg: Vorbis, opus: Opus, mp3: MPEG layer III, aifc:
  // float), taken when --bits asks for nothing; 0 for a major format that holds plain samples.
  int codec = 0;
  // libsndfile's own name for the container, whose first word begins the description people see.
  std::string majorName;
};

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

SF_FORMAT_INFO formatInfo(int command, int index) {
  SF_FORMAT_INFO info{};
  // The same field carries the question and the answer: the index goes in, and libsndfile
  // overwrites it with the format code.
  info.format = index;
  sf_command(nullptr, command, &info, sizeof info);
  return info;
}

int count(int command) {
  int n = 0;
  sf_command(nullptr, command, &n, sizeof n);
  return n;
}

// Asks libsndfile whether the combination is valid for one channel, without starting an encoder;
// encodes makes the stricter test.
bool writable(int format, int sampleRate) {
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = 1;
  info.format = format;
  return sf_format_check(&info) == SF_TRUE;
}

// Bytes counted and dropped: somewhere for an encoder to start in, to learn whether it can.
struct Discard {
  sf_count_t position = 0, length = 0;
  static Discard& of(void* self) { return *static_cast<Discard*>(self); }
  static sf_count_t size(void* self) { return of(self).length; }
  static sf_count_t seek(sf_count_t offset, int whence, void* self) {
    Discard& d = of(self);
    // The offset counts from the current position, the end, or else the start, as with lseek.
    d.position = (whence == SEEK_CUR ? d.position : whence == SEEK_END ? d.length : 0) + offset;
    return d.position;
  }
  static sf_count_t read(void*, sf_count_t, void*) { return 0; }
  static sf_count_t write(const void*, sf_count_t count, void* self) {
    Discard& d = of(self);
    d.position += count;
    // Going back to rewrite a header must not shrink the length: after 100 bytes, a seek to 4 and
    // a write of 4 leave position 8 and length 100.
    d.length = std::max(d.length, d.position);
    return count;
  }
  static sf_count_t tell(void* self) { return of(self).position; }
};

// Whether libsndfile's encoder starts and takes a sample in `format` at `sampleRate`: some check
// the rate only then (Vorbis at 768 kHz fails its first write with "Format not recognised").
bool encodes(int format, int sampleRate) {
  SF_VIRTUAL_IO io{&Discard::size, &Discard::seek, &Discard::read, &Discard::write, &Discard::tell};
  Discard discard;
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = 1;
  info.format = format;
  SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &discard);
  if (!file) return false;
  const float silence = 0;
  const bool wrote = sf_write_float(file, &silence, 1) == 1;
  // sf_close stands first so that && cannot skip it after a failed write; the file is released
  // either way, and an error on closing also counts as a refusal.
  return sf_close(file) == 0 && wrote;
}

// The rate problem of a format that cannot be encoded at `sampleRate`, naming rates it takes.
std::string rateRefusal(const std::string& name, const std::string& description, int format, int sampleRate) {
  std::string takes;
  // Starts an encoder for each rate in the list, work done only once a refusal is certain. The
  // list is a sample of usual rates, hence "rates such as" in the message.
  for (const int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000,
                         352800, 384000, 768000})
    if (encodes(format, rate)) takes += (takes.empty() ? "" : ", ") + std::to_string(rate);
  return "--rate " + std::to_string(sampleRate) + " is too high or unusual for " + name + " (" + description + ")" +
         (takes.empty() ? std::string(", which takes none of the usual rates")
                        : ", which takes rates such as " + takes + " Hz") +
         ": give one of those with --rate, or write another format (wav takes any rate)";
}

// Anything but 16 and 24 means float, so 32 never selects 32-bit integers.
int subtypeFor(int bits) { return bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT; }

// libsndfile's formats under the extensions it reports: its major formats (the first of each
// extension; "wav" stays ours), then its ready-made formats under their own extensions ("ogg",
// "opus", "mp3"), whose subtype is kept for formats without plain samples.
const std::vector<SndfileEntry>& sndfileEntries() {
  // A function-local static: the table is built at first use, once even with several threads, and
  // the returned reference stays valid until the program ends.
  static const std::vector<SndfileEntry> entries = [] {
    std::vector<SndfileEntry> all;
    // Makes the first entry for an extension win, and keeps "wav" and "f32" for the formats lookUp
    // handles itself.
    auto known = [&all](const std::string& name) {
      return name == "wav" || name == "f32" ||
             std::any_of(all.begin(), all.end(), [&](const SndfileEntry& e) { return e.name == name; });
    };
    auto nameOfMajor = [](int major) {
      for (int i = 0, n = count(SFC_GET_FORMAT_MAJOR_COUNT); i < n; ++i) {
        const SF_FORMAT_INFO info = formatInfo(SFC_GET_FORMAT_MAJOR, i);
        if (info.format == major) return std::string(info.name);
      }
      return std::string();
    };
    // Major formats go first, so a ready-made format adds an entry only for an extension no major
    // format has reported.
    for (int i = 0, n = count(SFC_GET_FORMAT_MAJOR_COUNT); i < n; ++i) {
      const SF_FORMAT_INFO info = formatInfo(SFC_GET_FORMAT_MAJOR, i);
      if (info.extension && !known(info.extension)) all.push_back({info.extension, info.format, 0, info.name});
    }
    for (int i = 0, n = count(SFC_GET_SIMPLE_FORMAT_COUNT); i < n; ++i) {
      const SF_FORMAT_INFO info = formatInfo(SFC_GET_SIMPLE_FORMAT, i);
      // A ready-made code such as SF_FORMAT_OGG | SF_FORMAT_VORBIS is split so that the container
      // can later be paired with another subtype.
      const int major = info.format & SF_FORMAT_TYPEMASK, subtype = info.format & SF_FORMAT_SUBMASK;
      if (!info.extension || known(info.extension)) continue;
      all.push_back({info.extension, major, subtype, nameOfMajor(major)});
    }
    // A major format without plain samples plays its ready-made format's codec (OGG: Vorbis).
    for (SndfileEntry& entry : all) {
      // 48000 Hz is only a probe rate here; the rate asked for is checked in sndfileFormat.
      // Accepting either 16-bit or float is enough to count as holding plain samples.
      const bool holdsSamples =
          writable(entry.major | SF_FORMAT_PCM_16, 48000) || writable(entry.major | SF_FORMAT_FLOAT, 48000);
      if (entry.codec != 0 || holdsSamples) continue;
      // Stops at the first ready-made format with this container. If there is none, codec stays 0
      // and sndfileFormat falls back to trying every subtype.
      for (int i = 0, n = count(SFC_GET_SIMPLE_FORMAT_COUNT); i < n && entry.codec == 0; ++i) {
        const SF_FORMAT_INFO info = formatInfo(SFC_GET_SIMPLE_FORMAT, i);
        if ((info.format & SF_FORMAT_TYPEMASK) == entry.major) entry.codec = info.format & SF_FORMAT_SUBMASK;
      }
    }
    return all;
  }();
  return entries;
}

std::string subtypeName(int subtype) {
  SF_FORMAT_INFO info{};
  info.format = subtype;
  // sf_command returns 0 on success here; a subtype libsndfile cannot name still gets a usable
  // word for the description.
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || !info.name) return "samples";
  return info.name;
}

// Integer samples, which libsndfile clips to full scale (SFC_SET_CLIPPING); floats and coded
// formats (Vorbis, Opus, MP3, ADPCM) are handed the samples as they are.
bool holdsIntegers(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_PCM_16: case SF_FORMAT_PCM_24: case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_16: case SF_FORMAT_ALAC_20: case SF_FORMAT_ALAC_24: case SF_FORMAT_ALAC_32:
      return true;
    default:
      return false;
  }
}

// Without a space, find gives npos and substr returns the whole text.
std::string firstWord(const std::string& text) { return text.substr(0, text.find(' ')); }

OutputFormat sndfileFormat(const SndfileEntry& entry, std::optional<int> bits, int sampleRate) {
  int subtype = 0;
  if (bits) {
    subtype = subtypeFor(*bits);
    // An explicit --bits is never swapped for another size: it fits or it is an error. The message
    // lists the sizes that do fit, and leaves the advice out when none does.
    if (!writable(entry.major | subtype, sampleRate)) {
      if (entry.codec != 0) throw std::runtime_error("--bits does not apply to " + entry.name + ", which is compressed");
      std::string fits;
      for (int b : {16, 24, 32})
        if (writable(entry.major | subtypeFor(b), sampleRate)) fits += (fits.empty() ? "" : " or ") + std::to_string(b);
      throw std::runtime_error(entry.name + " cannot hold " + std::to_string(*bits) + "-bit samples" +
                               (fits.empty() ? std::string() : "; use --bits " + fits));
    }
  } else {
    // The first accepted candidate wins, since later ones need subtype to be 0 still. FLAC takes
    // no float, so it ends up with 24-bit. Entries with a codec skip this loop and take the codec
    // below.
    for (int candidate : {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16})
      if (subtype == 0 && entry.codec == 0 && writable(entry.major | candidate, sampleRate)) subtype = candidate;
    if (subtype == 0 && entry.codec != 0 && writable(entry.major | entry.codec, sampleRate)) subtype = entry.codec;
    // Otherwise the first kind of sample the format can hold at this rate.
    for (int i = 0, n = count(SFC_GET_FORMAT_SUBTYPE_COUNT); i < n && subtype == 0; ++i) {
      const int candidate = formatInfo(SFC_GET_FORMAT_SUBTYPE, i).format;
      if (writable(entry.major | candidate, sampleRate)) subtype = candidate;
    }
    if (subtype == 0)
      throw std::runtime_error(entry.name + " cannot be written in mono at " + std::to_string(sampleRate) + " Hz");
  }
  // From here subtype is not 0: both branches above either set it or threw.
  OutputFormat format;
  format.name = entry.name;
  format.container = Container::Sndfile;
  format.sndfileFormat = entry.major | subtype;
  format.description = firstWord(entry.majorName) + ", " +
                       (subtype == SF_FORMAT_PCM_16   ? "16-bit"
                        : subtype == SF_FORMAT_PCM_24 ? "24-bit"
                        : subtype == SF_FORMAT_FLOAT  ? "32-bit float"
                                                      : subtypeName(subtype));
  format.clips = holdsIntegers(subtype);
  // Subtypes other than 16- and 24-bit PCM count as 32, compressed ones included, so
  // refuseTooLongFor reckons 4 bytes a frame for them.
  format.bits = subtype == SF_FORMAT_PCM_16 ? 16 : subtype == SF_FORMAT_PCM_24 ? 24 : 32;
  // Comes last because sf_format_check can accept a rate the encoder then refuses, and because the
  // message needs the description.
  if (!encodes(format.sndfileFormat, sampleRate))
    throw std::runtime_error(rateRefusal(entry.name, format.description, format.sndfileFormat, sampleRate));
  return format;
}

// The format called `name` (lower case), or nothing when no format has that name.
std::optional<OutputFormat> lookUp(const std::string& name, std::optional<int> bits, int sampleRate) {
  if (name == "wav") {
    OutputFormat wav{.name = "wav", .container = Container::Wav, .bits = bits.value_or(32)};
    // 16 and 24 bits are integers here and clip; 32 is float and does not.
    wav.clips = wav.bits != 32;
    wav.description = wav.bits == 32 ? "32-bit float WAV" : std::to_string(wav.bits) + "-bit WAV";
    return wav;
  }
  if (name == "f32") {
    if (bits && *bits != 32) throw std::runtime_error("--bits does not apply to f32, which is always 32-bit float");
    return OutputFormat{.name = "f32", .description = "raw 32-bit float", .container = Container::RawFloat, .bits = 32};
  }
  // A name that is found but does not suit the bits or rate throws inside sndfileFormat, so an
  // empty result means just one thing: no such name.
  for (const SndfileEntry& entry : sndfileEntries())
    if (entry.name == name) return sndfileFormat(entry, bits, sampleRate);
  return std::nullopt;
}

std::string formatList() {
  std::string names;
  for (const std::string& known : outputFormatNames()) names += (names.empty() ? "" : " ") + known;
  return names;
}

}  // namespace

std::vector<std::string> outputFormatNames() {
  std::vector<std::string> names = {"wav", "f32"};
  // Entry names are unique and never "wav" or "f32", so the list has no duplicates.
  for (const SndfileEntry& entry : sndfileEntries()) names.push_back(entry.name);
  return names;
}

OutputFormat outputFormatNamed(std::string_view name, std::optional<int> bits, int sampleRate) {
  if (auto format = lookUp(lower(name), bits, sampleRate)) return *format;
  throw std::runtime_error("--format: no sound-file format is called \"" + std::string(name) +
                           "\"; the formats are: " + formatList());
}

OutputFormat outputFormatFor(const std::string& path, const std::optional<std::string>& format,
                             std::optional<int> bits, int sampleRate) {
  if (format) return outputFormatNamed(*format, bits, sampleRate);
  const std::filesystem::path file(path);
  std::error_code ignored;
  // The error_code overload keeps a path that does not exist yet from throwing; such a path is
  // judged by its extension.
  const auto status = std::filesystem::status(file, ignored);
  const bool otherThanRegular = std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
  const std::string extension = file.extension().string();
  // The extension includes its dot, so "song." gives "." and counts as none, and so does the
  // hidden file ".flac", whose extension is empty. Both become WAV.
  if (path == "-" || otherThanRegular || extension.size() <= 1) return outputFormatNamed("wav", bits, sampleRate);
  // The dot is dropped and the case ignored: "song.FLAC" looks up "flac".
  if (auto byExtension = lookUp(lower(extension.substr(1)), bits, sampleRate)) return *byExtension;
  throw std::runtime_error("cannot tell the format of " + path + " from its extension \"" + extension +
                           "\": end the name in one of " + formatList() + ", or say --format");
}

void refuseTooLongFor(const OutputFormat& format, std::uint64_t frames) {
  if (format.container != Container::Sndfile) return;
  const int major = format.sndfileFormat & SF_FORMAT_TYPEMASK;
  for (const int unlimited : {SF_FORMAT_FLAC, SF_FORMAT_OGG, SF_FORMAT_MPEG, SF_FORMAT_CAF, SF_FORMAT_W64, SF_FORMAT_RF64})
    if (major == unlimited) return;
  const double bytes = static_cast<double>(frames) * format.bits / 8;
  // The limit is 64 KiB below the largest 32-bit count, as the estimate covers samples and no
  // header. At 24 bits, 1,431,633,919 frames pass and one more is refused, a little over 8 hours
  // at 48000 Hz.
  if (bytes < static_cast<double>(0xFFFFFFFFull - (1 << 16))) return;
  throw std::runtime_error(format.name + " files hold less than 4 GiB, and this render makes " +
                           std::to_string(static_cast<long long>(bytes / (1 << 20))) +
                           " MiB: write WAV (RF64 past 4 GiB), FLAC or W64 instead (--format), or render less");
}

}  // namespace kelvane::cli
