/*
 * Names the stem files and stops a render whose main output would be one of them. Two tests work
 * together: file identity finds a hard link or a redirected standard output, but only for files
 * that exist, while comparing resolved paths also covers files yet to be made.
 */
#include "cli/stem_files.h"

#include <unistd.h>

#include <stdexcept>

#include "audiofile/file_identity.h"
#include "audiofile/output_target.h"
#include "sequencer/song.h"

namespace kelvane::cli {

namespace {

// Where writing `path` lands: the end of its symlinks, its folders resolved as far as they exist.
std::filesystem::path landing(const std::string& path) {
  std::error_code error;
  // Links are followed first, because the path's last part may be a link to a file that does not
  // exist yet. If resolving the folders fails, the path is only tidied as text.
  const std::filesystem::path absolute = std::filesystem::absolute(endOfLinks(path), error);
  const std::filesystem::path end = std::filesystem::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : end;
}

}  // namespace

std::filesystem::path stemFile(const std::filesystem::path& folder, std::string_view code, const OutputFormat& format) {
  return folder / (std::string(code) + "." + format.name);
}

void refuseStemAsOutput(const std::string& output, const std::filesystem::path& folder, const OutputFormat& format) {
  const bool standardOutput = output == "-";
  // Standard output has no name to compare, so a redirection into a stem is found through its
  // descriptor alone.
  const std::optional<FileIdentity> outputFile =
      standardOutput ? regularFileIdentity(STDOUT_FILENO) : regularFileIdentity(output);
  const std::filesystem::path outputLanding = standardOutput ? std::filesystem::path() : landing(output);
  for (const std::string_view code : sequencer::INSTRUMENTS) {
    const std::filesystem::path stem = stemFile(folder, code, format);
    const std::optional<FileIdentity> stemIdentity = regularFileIdentity(stem.string());
    // Both identities must be present: two missing files would otherwise compare as the same one.
    const bool clash = (outputFile && stemIdentity && *outputFile == *stemIdentity) ||
                       (!standardOutput && landing(stem.string()) == outputLanding);
    if (clash)
      throw std::runtime_error("cannot write " + (standardOutput ? std::string("standard output") : output) +
                               ": it is " + stem.string() + ", the stem of " + std::string(code) +
                               " that --stems " + folder.string() + " writes; give the output another name");
  }
}

}  // namespace kelvane::cli
