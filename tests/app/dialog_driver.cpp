// The in-process driver of the main dialog; see dialog_driver.h.
#include "dialog_driver.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "main_dialog.h"
#include "owner_window.h"
#include "resource.h"

namespace rurarior::test {
namespace {

// The open-file dialog's file-name box and file-type list.
const int kPickerFileName = 0x47C;
const int kPickerFileTypes = 0x470;
const int kPickerReadOnly = 0x410;
// A driven dialog that is still open after this long has hung; it is closed and the test fails.
const DWORD kRunLimitMs = 30000;

DialogDriver* g_driver = nullptr;

std::vector<std::string> comboItems(HWND combo) {
  std::vector<std::string> items;
  const LRESULT count = SendMessageA(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    const LRESULT length = SendMessageA(combo, CB_GETLBTEXTLEN, i, 0);
    std::string item(static_cast<std::size_t>(length > 0 ? length : 0) + 1, '\0');
    SendMessageA(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(&item[0]));
    item.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    items.push_back(item);
  }
  return items;
}

}  // namespace

DialogDriver::DialogDriver() {
  g_driver = this;
  catcher_.ignore(&g_ownerWindow);
  callHook_ =
      SetWindowsHookExA(WH_CALLWNDPROC, &DialogDriver::onCallWindow, nullptr, GetCurrentThreadId());
}

DialogDriver::~DialogDriver() {
  if (callHook_) UnhookWindowsHookEx(callHook_);
  g_driver = nullptr;
}

void DialogDriver::click(HWND dialog, int id) {
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

void DialogDriver::setField(HWND dialog, int id, const std::string& text) {
  SetDlgItemTextA(dialog, id, text.c_str());
}

std::string DialogDriver::field(HWND dialog, int id) {
  return windowText(GetDlgItem(dialog, id));
}

std::vector<int> DialogDriver::commands(std::initializer_list<int> ids) const {
  std::vector<int> wanted;
  for (int id : commands_)
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) wanted.push_back(id);
  return wanted;
}

void DialogDriver::forgetSeen() {
  catcher_.messageBoxes.clear();
  pickers_.clear();
  commands_.clear();
}

void DialogDriver::start(std::vector<Step> steps) {
  EXPECT_TRUE(catcher_.installed() && callHook_) << "the hooks could not be installed";
  steps_ = std::move(steps);
  nextStep_ = 0;
  closeSent_ = false;
  timedOut_ = false;
  startTime_ = GetTickCount();
  g_ownerWindow = nullptr;  // set again by the dialog when it opens
  timer_ = SetTimer(nullptr, 0, 10, &DialogDriver::onTimer);
}

void DialogDriver::stop() {
  KillTimer(nullptr, timer_);
  timer_ = 0;
  EXPECT_FALSE(timedOut_) << "the dialog did not finish in time";
  EXPECT_EQ(nextStep_, steps_.size()) << "the dialog ended before every step had run";
  EXPECT_TRUE(answers_.empty() && stillToType_.empty()) << "picker answers left unused";
  answers_.clear();
  stillToType_.clear();
  picker_ = nullptr;
}

INT_PTR DialogDriver::runDialog(std::vector<Step> steps) {
  start(std::move(steps));
  const INT_PTR result = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_MAIN),
                                         nullptr, MainDialogProc, 0);
  stop();
  return result;
}

int DialogDriver::runWinMain(std::vector<Step> steps) {
  start(std::move(steps));
  char commandLine[] = "";
  const int result = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine, SW_SHOWNORMAL);
  stop();
  return result;
}

void CALLBACK DialogDriver::onTimer(HWND, UINT, UINT_PTR, DWORD) {
  if (g_driver) g_driver->tick();
}

LRESULT CALLBACK DialogDriver::onCallWindow(int code, WPARAM wParam, LPARAM lParam) {
  const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
  if (code == HC_ACTION && g_driver && call->message == WM_COMMAND && call->hwnd == g_ownerWindow &&
      g_ownerWindow)
    g_driver->commands_.push_back(LOWORD(call->wParam));
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Runs on every timer tick, also inside the nested loops of boxes and pickers that a step opened.
void DialogDriver::tick() {
  answerPickers();
  HWND dialog = g_ownerWindow;
  if (!dialog || !IsWindow(dialog)) return;
  if (GetTickCount() - startTime_ > kRunLimitMs && !timedOut_) {
    timedOut_ = true;
    PostMessageA(dialog, WM_CLOSE, 0, 0);
    return;
  }
  if (inStep_) return;  // a step is waiting for its box; the next step comes after it
  if (!IsWindowVisible(dialog)) return;  // the modal loop shows it once it first goes idle
  if (nextStep_ < steps_.size()) {
    inStep_ = true;
    steps_[nextStep_++](dialog);
    inStep_ = false;
  } else if (!closeSent_) {
    closeSent_ = true;
    PostMessageA(dialog, WM_CLOSE, 0, 0);
  }
}

void DialogDriver::answerPickers() {
  if (picker_ && IsWindow(picker_) && !stillToType_.empty()) {
    SetWindowTextA(GetDlgItem(picker_, kPickerFileName), stillToType_.front().c_str());
    stillToType_.pop_front();
    PostMessageA(picker_, WM_COMMAND, IDOK, 0);
  }
  std::vector<HWND> opened;
  opened.swap(catcher_.otherDialogs);
  for (HWND picker : opened) {
    if (!IsWindow(picker)) continue;
    HWND readOnly = GetDlgItem(picker, kPickerReadOnly);
    pickers_.push_back({windowText(picker), windowText(GetDlgItem(picker, kPickerFileName)),
                        comboItems(GetDlgItem(picker, kPickerFileTypes)),
                        readOnly != nullptr && IsWindowVisible(readOnly) != FALSE});
    if (answers_.empty() || timedOut_) {
      ADD_FAILURE() << "a picker opened that the test did not expect";
      PostMessageA(picker, WM_COMMAND, IDCANCEL, 0);
      continue;
    }
    const PickerAnswer answer = answers_.front();
    answers_.pop_front();
    if (answer.fileType >= 0) {
      // What choosing in the list sends: the picker takes the new type from the notifications.
      HWND types = GetDlgItem(picker, kPickerFileTypes);
      SendMessageA(types, CB_SETCURSEL, static_cast<WPARAM>(answer.fileType), 0);
      for (const WORD notification : {WORD{CBN_SELCHANGE}, WORD{CBN_SELENDOK}})
        SendMessageA(picker, WM_COMMAND, MAKEWPARAM(kPickerFileTypes, notification),
                     reinterpret_cast<LPARAM>(types));
    }
    if (answer.cancel) {
      PostMessageA(picker, WM_COMMAND, IDCANCEL, 0);
    } else if (answer.typed.empty()) {
      PostMessageA(picker, WM_COMMAND, IDOK, 0);
    } else {
      picker_ = picker;
      stillToType_.assign(answer.typed.begin(), answer.typed.end());
      SetWindowTextA(GetDlgItem(picker, kPickerFileName), stillToType_.front().c_str());
      stillToType_.pop_front();
      PostMessageA(picker, WM_COMMAND, IDOK, 0);
    }
  }
}

}  // namespace rurarior::test
