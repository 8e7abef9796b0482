#pragma once
// Hands a task to the GTK main loop from any thread; it runs there later, after the transport's timers.
#include <functional>

namespace kelvane::shell::gtk {

void postToMainLoop(std::function<void()> task);

}  // namespace kelvane::shell::gtk
