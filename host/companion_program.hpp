#pragma once
// The programs `kelvane` hands a command to, so that each loads only the libraries it needs: the
// window (GTK, WebKit, the sound device) and `play` (the sound device) run in programs of their own.
#include <string_view>

namespace kelvane {

// Replaces this process with the companion program `name`, given the same arguments; returns only
// when it cannot be started, after saying why on standard error, with the status to exit with.
// The program is looked for only beside this executable's own file, never on PATH.
int runCompanion(std::string_view name, char** argv);

}  // namespace kelvane
