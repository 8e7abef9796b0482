#pragma once
// Reading the text a command is given: a file, or standard input for "-".
#include <string>

namespace kelvane::cli {

// The whole of `path` ("-" for standard input). Throws std::runtime_error with the system's reason,
// e.g. "cannot read song.json: No such file or directory".
std::string readInputFile(const std::string& path);

}  // namespace kelvane::cli
