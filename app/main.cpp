// The Win32 dialog program: WinMain runs the one modal dialog; its procedure hands the two
// paths to BuildImage.
#include <windows.h>
#include <commdlg.h>
#include <direct.h>

#include <cstddef>
#include <string>

#include "build_image.h"
#include "main_dialog.h"
#include "owner_window.h"
#include "resource.h"

namespace {

HINSTANCE g_instance = nullptr;
char g_startDirectory[1024];
// Shared by both pickers, so each opens with the path last picked in either.
char g_pickedPath[1024];
// The picked file's name without its folder; the picker wants somewhere to put it.
char g_pickedTitle[1024];

const char kOutputFilter[] =
    "GBA Roms (*.GBA)\0*.GBA\0Binaries (*.BIN)\0*.BIN\0All files (*.*)\0*.*\0";
const char kRomFilter[] = "SMS Binaries (SMS)\0*.SMS\0All files (*.*)\0*.*\0";

// The picker record without the members Windows 2000 added: what the classic dialog expects.
static_assert(offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(LPCSTR) == 76,
              "the classic record is 76 bytes in a 32-bit build");

// The whole text of a field. Never cut: a shortened path would name another file than the one
// the user sees.
std::string fieldText(HWND dialog, int id) {
  const int length = GetWindowTextLengthA(GetDlgItem(dialog, id));
  if (length <= 0) return std::string();
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const UINT copied = GetDlgItemTextA(dialog, id, &text[0], length + 1);
  text.resize(copied);
  return text;
}

void createImage(HWND dialog) {
  const std::string romPath = fieldText(dialog, IDC_ROM_PATH);
  if (romPath.empty()) {
    MessageBoxA(g_ownerWindow, "No SMS file specified!", "Error", MB_OK);
    return;
  }
  const std::string outputPath = fieldText(dialog, IDC_OUTPUT_PATH);
  if (outputPath.empty()) {
    MessageBoxA(g_ownerWindow, "No output file specified!", "Error", MB_OK);
    return;
  }
  // BuildImage reports the outcome itself; the dialog stays as it is either way.
  BuildImage(outputPath.c_str(), romPath.c_str());
}

// An open-file dialog for either field. Cancel or failure leaves everything as it was.
void pickFile(HWND dialog, const char* filter, const char* defaultExtension, int field) {
  OPENFILENAMEA request = {};
  request.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  request.hwndOwner = dialog;
  request.lpstrFilter = filter;
  request.nFilterIndex = 0;
  request.lpstrFile = g_pickedPath;
  request.nMaxFile = MAX_PATH;
  request.lpstrFileTitle = g_pickedTitle;
  request.nMaxFileTitle = 512;
  // In an open-file dialog this asks nothing; the picker may also move the working directory.
  request.Flags = OFN_OVERWRITEPROMPT;
  request.lpstrDefExt = defaultExtension;
  if (GetOpenFileNameA(&request)) SetDlgItemTextA(dialog, field, g_pickedPath);
}

}  // namespace

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      g_ownerWindow = window;
      return FALSE;
    case WM_CLOSE:
      EndDialog(window, 0);
      return TRUE;
    case WM_COMMAND:
      // Enter (IDOK) and Escape (IDCANCEL) do nothing: only the close command ends the dialog.
      switch (LOWORD(wParam)) {
        case IDC_CREATE:
          createImage(window);
          break;
        case IDC_BROWSE_OUTPUT:
          pickFile(window, kOutputFilter, "bin", IDC_OUTPUT_PATH);
          break;
        case IDC_BROWSE_ROM:
          pickFile(window, kRomFilter, "sms", IDC_ROM_PATH);
          break;
        default:
          break;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  g_instance = instance;
  _getcwd(g_startDirectory, sizeof g_startDirectory);
  DialogBoxParamA(g_instance, MAKEINTRESOURCEA(IDD_MAIN), nullptr, MainDialogProc, 0);
  // A picker may have moved the working directory; put it back as it was found.
  _chdir(g_startDirectory);
  return 0;
}
