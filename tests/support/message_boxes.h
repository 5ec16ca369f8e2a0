// Windows only: catches the dialog boxes this thread opens, so that tests run without a person.
// Message boxes are recorded (caption and text) and confirmed with OK at once; any other dialog
// box (a file picker) is queued for the test to handle.
#pragma once

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

namespace rurarior::test {

struct SeenMessageBox {
  std::string caption;
  std::string text;
  HWND owner = nullptr;  // not compared: the tests that care look at it themselves
  bool operator==(const SeenMessageBox& other) const {
    return caption == other.caption && text == other.text;
  }
};

inline std::ostream& operator<<(std::ostream& out, const SeenMessageBox& box) {
  return out << "[" << box.caption << ": " << box.text << "]";
}

inline std::string windowText(HWND window) {
  const int length = GetWindowTextLengthA(window);
  std::string text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, '\0');
  text.resize(static_cast<std::size_t>(GetWindowTextA(window, &text[0], length + 1)));
  return text;
}

// A message box's text is the static control with ID 0xFFFF; the file picker is told apart by
// its file-name box (cmb13, 0x47C), since its own template also has statics numbered 0xFFFF.
class MessageBoxCatcher {
 public:
  MessageBoxCatcher() {
    instance_ = this;
    hook_ = SetWindowsHookExA(WH_CBT, &MessageBoxCatcher::onCbt, nullptr, GetCurrentThreadId());
  }
  ~MessageBoxCatcher() {
    if (hook_) UnhookWindowsHookEx(hook_);
    instance_ = nullptr;
  }
  MessageBoxCatcher(const MessageBoxCatcher&) = delete;
  MessageBoxCatcher& operator=(const MessageBoxCatcher&) = delete;

  bool installed() const { return hook_ != nullptr; }
  // A window of the test's own (the dialog under test), never caught; read when a box opens.
  void ignore(const HWND* window) { ignored_ = window; }

  std::vector<SeenMessageBox> messageBoxes;
  std::vector<HWND> otherDialogs;  // opened, not yet taken by the test

 private:
  static LRESULT CALLBACK onCbt(int code, WPARAM wParam, LPARAM lParam) {
    MessageBoxCatcher* self = instance_;
    if (self && code == HCBT_ACTIVATE) self->onActivate(reinterpret_cast<HWND>(wParam));
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }

  void onActivate(HWND window) {
    char className[16] = {};
    GetClassNameA(window, className, sizeof className);
    if (std::string(className) != "#32770" || (ignored_ && window == *ignored_)) return;
    // A box is activated again when a box it owns closes; each is caught once. A property dies
    // with its window, so a recycled handle is not mistaken for an old box.
    if (GetPropA(window, kCaughtMark)) return;
    SetPropA(window, kCaughtMark, reinterpret_cast<HANDLE>(1));
    HWND text = GetDlgItem(window, 0xFFFF);
    if (GetDlgItem(window, 0x47C) == nullptr && text != nullptr) {
      messageBoxes.push_back({windowText(window), windowText(text), GetWindow(window, GW_OWNER)});
      PostMessageA(window, WM_COMMAND, IDOK, 0);
    } else {
      otherDialogs.push_back(window);
    }
  }

  static constexpr const char* kCaughtMark = "rurarior.test.caught";
  static inline MessageBoxCatcher* instance_ = nullptr;
  HHOOK hook_ = nullptr;
  const HWND* ignored_ = nullptr;
};

}  // namespace rurarior::test
