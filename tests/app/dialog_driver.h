// Drives the real main dialog from inside its own process: the test's steps run one by one from a
// thread timer inside the dialog's modal loop, message boxes are read and confirmed, and file
// pickers are answered like a person would answer them.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "message_boxes.h"

namespace rurarior::test {

// What a picker showed when it opened.
struct SeenPicker {
  std::string caption;
  std::string fileName;              // the file-name box's text
  std::vector<std::string> filters;  // the labels of its file-type list
  bool readOnlyBoxShown = false;     // the "Open as read-only" check box
};

// How to answer the next picker: type each entry into its file-name box and press Open, one
// entry a tick (a folder makes the picker go there, as for a person); with no entries, press
// Open on what it shows; or cancel it. A file type may be chosen first.
struct PickerAnswer {
  std::vector<std::string> typed;
  bool cancel = false;
  int fileType = -1;  // the file-type list's entry to choose first (0 is the first), or none
  static PickerAnswer type(std::string path) { return {{std::move(path)}, false}; }
  static PickerAnswer confirm() { return {{}, false}; }
  static PickerAnswer dismiss() { return {{}, true}; }
  // Chooses the file type, as a person would in its list, then types `path`.
  static PickerAnswer typeAs(int fileType, std::string path) {
    return {{std::move(path)}, false, fileType};
  }
};

class DialogDriver {
 public:
  using Step = std::function<void(HWND dialog)>;

  DialogDriver();
  ~DialogDriver();
  DialogDriver(const DialogDriver&) = delete;
  DialogDriver& operator=(const DialogDriver&) = delete;

  // Opens IDD_MAIN with MainDialogProc and, once it is shown, runs each step on its own timer
  // tick, with the modal loop running between them. After the last step the dialog is sent WM_CLOSE
  // unless a step ended it. Returns what DialogBoxParamA returned.
  INT_PTR runDialog(std::vector<Step> steps);
  // The same through WinMain, which saves and restores the working directory. Returns its result.
  int runWinMain(std::vector<Step> steps);

  void answerNextPicker(PickerAnswer answer) { answers_.push_back(std::move(answer)); }

  // Presses a button: returns when its command handler (and any box it showed) is done.
  static void click(HWND dialog, int id);
  static void setField(HWND dialog, int id, const std::string& text);
  static std::string field(HWND dialog, int id);

  const std::vector<SeenMessageBox>& messageBoxes() const { return catcher_.messageBoxes; }
  const std::vector<SeenPicker>& pickers() const { return pickers_; }
  // The WM_COMMAND IDs the dialog was sent, in order, of those in `ids`.
  std::vector<int> commands(std::initializer_list<int> ids) const;
  void forgetSeen();

 private:
  static void CALLBACK onTimer(HWND, UINT, UINT_PTR, DWORD);
  static LRESULT CALLBACK onCallWindow(int code, WPARAM wParam, LPARAM lParam);
  void tick();
  void answerPickers();
  void start(std::vector<Step> steps);
  void stop();

  MessageBoxCatcher catcher_;
  HHOOK callHook_ = nullptr;
  UINT_PTR timer_ = 0;
  std::vector<Step> steps_;
  std::size_t nextStep_ = 0;
  bool inStep_ = false;
  bool closeSent_ = false;
  DWORD startTime_ = 0;
  bool timedOut_ = false;
  std::deque<PickerAnswer> answers_;
  HWND picker_ = nullptr;                // the picker being answered
  std::deque<std::string> stillToType_;  // its entries not typed yet
  std::vector<SeenPicker> pickers_;
  std::vector<int> commands_;
};

}  // namespace rurarior::test
