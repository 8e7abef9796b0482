#pragma once
// Where `--stems DIR` puts each instrument's file, and the mix's output refused when it is one of
// them: the stem would be written over by the mix (or the mix by the stem), and one of the two lost.
#include <filesystem>
#include <string>
#include <string_view>

#include "audiofile/output_format.h"

namespace kelvane::cli {

// DIR/CODE.EXT, e.g. stems/BD.flac.
std::filesystem::path stemFile(const std::filesystem::path& folder, std::string_view code, const OutputFormat& format);

// Throws std::runtime_error when `output` (-o; "-" for standard output) is the file any
// instrument's stem would go to, by name, through symlinks or as a hard link, before anything is
// rendered: which instruments sound is known only afterwards.
void refuseStemAsOutput(const std::string& output, const std::filesystem::path& folder, const OutputFormat& format);

}  // namespace kelvane::cli
