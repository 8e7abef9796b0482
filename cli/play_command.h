#pragma once
// `kelvane play [--song FILE] [--seconds S] [--capture FILE.wav]`: plays a song live through the
// sound device, without a window, for S seconds or until SIGINT / SIGTERM, then lets the notes ring
// out and ends once the output has stayed below -120 dBFS for 0.1 s; shows the running step on
// the terminal; with --capture writes exactly what goes to the device from START to the end.
namespace kelvane::cli {

// argv[0] is the subcommand's name. Returns the exit status.
int runPlayCommand(int argc, char** argv);

}  // namespace kelvane::cli
