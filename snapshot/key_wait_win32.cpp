// The key wait on the Windows console.
#include <windows.h>
#include <conio.h>

#include "key_wait.h"

namespace rurarior::platform {

void waitForKey() {
  // GetConsoleMode succeeds only for a real console; _isatty would also take the NUL device.
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (input == nullptr || input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) return;
  _getch();
}

}  // namespace rurarior::platform
