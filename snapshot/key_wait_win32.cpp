// The key wait on the Windows console.
#include <windows.h>
#include <conio.h>

#include "key_wait.h"

namespace rurarior::platform {

void waitForKey() {
  // Decided by standard input, not by whether a console exists, as on POSIX: "probe < file" in a
  // console window returns at once, since input that was redirected means nobody is there to
  // press a key. GetConsoleMode succeeds only for a real console; _isatty would also take NUL.
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (input == nullptr || input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) return;
  _getch();
}

}  // namespace rurarior::platform
