#pragma once

namespace kelvane::cli {

// "song": prints a song as a JSON template to edit: the empty song, the demonstration song
// (--demo), or a song file as the program reads it (--song FILE). argv[0] is "song". Returns the
// exit status; errors and warnings go to standard error.
int runSongCommand(int argc, char** argv);

}  // namespace kelvane::cli
