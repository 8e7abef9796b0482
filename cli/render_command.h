#pragma once

namespace kelvane::cli {

// "render": a note list, a song or the demonstration song to a WAV or raw float file.
// argv[0] is "render". Returns the exit status; errors go to standard error.
int runRenderCommand(int argc, char** argv);

}  // namespace kelvane::cli
