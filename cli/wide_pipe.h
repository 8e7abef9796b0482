#pragma once
// A pipe the render writes into is given room for 1 MiB instead of the system's 64 KiB: with
// 64 KiB the render and the program reading it take turns, each waiting while the other runs.
namespace kelvane::cli {

// Widens `fd` when it is a pipe (a FIFO); does nothing otherwise, or when the system refuses.
void widenPipe(int fd);

}  // namespace kelvane::cli
