#include "cli/input_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kelvane::cli {

std::string readInputFile(const std::string& path) {
  const bool standardInput = path == "-";
  const std::string name = standardInput ? "standard input" : path;
  std::FILE* in = standardInput ? stdin : std::fopen(path.c_str(), "rb");
  if (!in) throw std::runtime_error("cannot read " + name + ": " + std::strerror(errno));
  std::string text;
  char chunk[1 << 16];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, n);
  // A folder opens but cannot be read (EISDIR): the reason comes with the failed read.
  const int readError = std::ferror(in) ? errno : 0;
  if (!standardInput) std::fclose(in);
  if (readError != 0) throw std::runtime_error("cannot read " + name + ": " + std::strerror(readError));
  return text;
}

}  // namespace kelvane::cli
