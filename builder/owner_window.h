// The main dialog's window: owner of every message box. Null until the dialog opens.
#pragma once

#include <windows.h>

extern HWND g_ownerWindow;
