#pragma once
// A file made to replace a regular file whole: written aside, then put in place by one rename, so a
// reader finds the old file or the new one and never half of either. Sound files and MIDI files
// are both written this way.
#include <string>

#include "audiofile/output_target.h"
#include "audiofile/temporary_files.h"

namespace kelvane::cli {

// A hidden name beside `path` (".name.partial-PID-N") for a file about to replace it.
std::string partialNameBeside(const std::string& path);

// A new file in `folder`, read and written: nameless where the file system allows (the system drops
// it with its descriptor, even on SIGKILL), else under `hiddenName` plus a unique ending, registered
// in `name` so that it is removed on every way out. It has a new file's permissions (0666 less the
// umask). Returns the descriptor, or -1 with errno set.
int openUnfinishedFile(const std::string& folder, const std::string& hiddenName, TemporaryName& name);

// Gives the file behind `fd` the permissions (and, for root, the owner) of the file it replaces.
void keepPermissionsOf(const OutputTarget& target, int fd);

// Puts the file behind `fd` in place of `target` by one rename; a nameless one is first given a
// hidden name beside the target. Throws std::runtime_error naming the target.
void putInPlace(const OutputTarget& target, int fd, TemporaryName& name);

}  // namespace kelvane::cli
