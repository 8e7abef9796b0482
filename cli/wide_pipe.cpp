#include "cli/wide_pipe.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace kelvane::cli {

void widenPipe(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  // 1 MiB is what an unprivileged process may ask for by default (/proc/sys/fs/pipe-max-size);
  // a smaller limit leaves the pipe as it was, which only costs speed.
  ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

}  // namespace kelvane::cli
