// Waiting for one key press, the one thing of the snapshot module that differs per system:
// key_wait_posix.cpp and key_wait_win32.cpp.
#pragma once

namespace rurarior::platform {

// Waits for one key on the console. Returns at once when standard input is not a console (a
// pipe, a file, no console at all), so that nothing unattended ever hangs here.
void waitForKey();

}  // namespace rurarior::platform
