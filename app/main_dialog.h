// The main dialog's procedure, for WinMain and for the tests that drive the real dialog.
#pragma once

#include <windows.h>

// Dialog procedure of IDD_MAIN: the two pickers, "Create Image!" and the close command.
INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
