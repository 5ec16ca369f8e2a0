// The dialog template and the icon as they are compiled into the program, compared with the
// layout the dialog must have; and the running dialog's tab order and size.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dialog_driver.h"
#include "resource.h"
#include "test_files.h"

namespace rurarior::test {
namespace {

const WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// The classes of a classic template, by their atoms.
const WORD kButton = 0x0080;
const WORD kEdit = 0x0081;
const WORD kStatic = 0x0082;

const DWORD kChild = WS_CHILD | WS_VISIBLE;
const DWORD kLabel = kChild | WS_GROUP | SS_LEFT | SS_CENTERIMAGE;
const DWORD kField = kChild | WS_BORDER | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL;
const DWORD kPushButton = kChild | WS_TABSTOP | BS_PUSHBUTTON;  // not BS_DEFPUSHBUTTON
const DWORD kHint = kChild | WS_GROUP | SS_CENTER;

struct Control {
  WORD id;
  WORD classAtom;
  std::string text;
  short x, y, width, height;
  DWORD style;
  DWORD extendedStyle;
  bool operator==(const Control& o) const {
    return id == o.id && classAtom == o.classAtom && text == o.text && x == o.x && y == o.y &&
           width == o.width && height == o.height && style == o.style &&
           extendedStyle == o.extendedStyle;
  }
};

std::ostream& operator<<(std::ostream& out, const Control& c) {
  return out << "{id " << c.id << ", class 0x" << std::hex << c.classAtom << std::dec << ", \""
             << c.text << "\", " << c.x << "," << c.y << " " << c.width << "x" << c.height
             << ", style 0x" << std::hex << c.style << ", ex 0x" << c.extendedStyle << std::dec
             << "}";
}

const WORD kNoId = 0xFFFF;

// Template order, which is also the tab order.
const std::vector<Control> kControls = {
    {kNoId, kStatic, "Output file:", 7, 24, 37, 14, kLabel, 0},
    {IDC_OUTPUT_PATH, kEdit, "", 52, 24, 186, 14, kField, 0},
    {IDC_BROWSE_OUTPUT, kButton, "Browse...", 243, 24, 50, 14, kPushButton, 0},
    {IDC_CREATE, kButton, "Create Image!", 129, 66, 50, 14, kPushButton, 0},
    {kNoId, kStatic, "Select SMS rom image to rurari", 7, 43, 291, 8, kHint, 0},
    {kNoId, kStatic, "Select the output file to create", 7, 54, 290, 8, kHint, 0},
    {IDC_ROM_PATH, kEdit, "", 52, 7, 186, 14, kField, 0},
    {kNoId, kStatic, "SMS Rom:", 7, 7, 37, 14, kLabel, 0},
    {IDC_BROWSE_ROM, kButton, "Browse...", 243, 8, 50, 14, kPushButton, 0},
};

// Reads a classic (not extended) dialog template, little-endian words as the format lays them.
class TemplateReader {
 public:
  TemplateReader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  bool ok() const { return ok_; }
  WORD word() {
    if (at_ + 2 > size_) {
      ok_ = false;
      return 0;
    }
    const WORD value = static_cast<WORD>(data_[at_] | data_[at_ + 1] << 8);
    at_ += 2;
    return value;
  }
  DWORD dword() {
    const DWORD low = word();
    return low | static_cast<DWORD>(word()) << 16;
  }
  short shortValue() { return static_cast<short>(word()); }
  // A string that is absent (0), an ordinal (0xFFFF, n) or UTF-16 text; ASCII here.
  std::string stringOrOrdinal(WORD* ordinal) {
    *ordinal = 0;
    WORD first = word();
    if (first == 0xFFFF) {
      *ordinal = word();
      return std::string();
    }
    std::string text;
    for (WORD c = first; c != 0 && ok_; c = word()) text += static_cast<char>(c);
    return text;
  }
  std::string text() {
    WORD ignored;
    return stringOrOrdinal(&ignored);
  }
  void alignToDword() { at_ = (at_ + 3) & ~static_cast<std::size_t>(3); }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

std::vector<unsigned char> resourceBytes(LPCSTR type, WORD id) {
  HMODULE module = GetModuleHandleA(nullptr);
  HRSRC found = FindResourceExA(module, type, MAKEINTRESOURCEA(id), kEnglishUs);
  if (!found) return {};
  const auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(module, found)));
  return std::vector<unsigned char>(data, data + SizeofResource(module, found));
}

TEST(MainDialogTemplate, MatchesTheLayout) {
  const std::vector<unsigned char> bytes = resourceBytes(RT_DIALOG, IDD_MAIN);
  ASSERT_FALSE(bytes.empty()) << "no English (US) dialog 101";
  TemplateReader in(bytes.data(), bytes.size());
  const DWORD style = in.dword();
  ASSERT_NE(style >> 16, 0xFFFFu) << "an extended template, not a classic one";
  EXPECT_EQ(style, 0x80C800C0u);
  EXPECT_EQ(style,
            static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT));
  EXPECT_EQ(in.dword(), 0u) << "extended style";
  const WORD count = in.word();
  const short x = in.shortValue(), y = in.shortValue();
  const short width = in.shortValue(), height = in.shortValue();
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(width, 305);
  EXPECT_EQ(height, 90);
  WORD menuOrdinal, classOrdinal;
  EXPECT_EQ(in.stringOrOrdinal(&menuOrdinal), "") << "no menu";
  EXPECT_EQ(menuOrdinal, 0);
  EXPECT_EQ(in.stringOrOrdinal(&classOrdinal), "") << "no window class of its own";
  EXPECT_EQ(classOrdinal, 0);
  EXPECT_EQ(in.text(), "Tavrin Rurarior");
  EXPECT_EQ(in.word(), 8) << "point size";
  EXPECT_EQ(in.text(), "MS Sans Serif");

  std::vector<Control> controls;
  for (WORD i = 0; i < count && in.ok(); ++i) {
    in.alignToDword();
    Control c;
    c.style = in.dword();
    c.extendedStyle = in.dword();
    c.x = in.shortValue();
    c.y = in.shortValue();
    c.width = in.shortValue();
    c.height = in.shortValue();
    c.id = in.word();
    EXPECT_EQ(in.stringOrOrdinal(&c.classAtom), "") << "a class by name";
    WORD textOrdinal;
    c.text = in.stringOrOrdinal(&textOrdinal);
    EXPECT_EQ(textOrdinal, 0);
    const WORD extra = in.word();
    for (WORD b = 0; b < extra; b += 2) in.word();
    controls.push_back(c);
  }
  ASSERT_TRUE(in.ok()) << "the template ends early";
  ASSERT_EQ(controls.size(), kControls.size());
  for (std::size_t i = 0; i < kControls.size(); ++i) EXPECT_EQ(controls[i], kControls[i]) << i;
}

TEST(MainDialogTemplate, IconIsOne32By32ImageIn16ColoursDrawnByTheProject) {
  const std::vector<unsigned char> group = resourceBytes(RT_GROUP_ICON, IDI_MAIN);
  ASSERT_EQ(group.size(), 6u + 14u) << "group icon 103 with exactly one image";
  EXPECT_EQ(group[2] | group[3] << 8, 1) << "an icon";
  EXPECT_EQ(group[4] | group[5] << 8, 1) << "one image";
  EXPECT_EQ(group[6], 32);
  EXPECT_EQ(group[7], 32);
  EXPECT_EQ(group[8], 16) << "colours";
  EXPECT_EQ(group[12] | group[13] << 8, 4) << "bits a pixel";
  const WORD imageId = static_cast<WORD>(group[18] | group[19] << 8);
  const std::vector<unsigned char> compiled = resourceBytes(RT_ICON, imageId);
  // The image is the generator's, byte for byte (the .ico's image starts after its directory).
  const Bytes ico = readFile(RURARIOR_ICON_FILE);
  ASSERT_GT(ico.size(), 22u) << RURARIOR_ICON_FILE;
  EXPECT_EQ(compiled, Bytes(ico.begin() + 22, ico.end()));
  EXPECT_NE(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_MAIN)), nullptr);
}

TEST(MainDialogTemplate, RunningDialogHasTheTabOrderAndSizeOfTheTemplate) {
  DialogDriver driver;
  driver.runDialog({[&](HWND dialog) {
    std::vector<int> order;
    HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
    HWND item = first;
    do {
      order.push_back(GetDlgCtrlID(item));
      item = GetNextDlgTabItem(dialog, item, FALSE);
    } while (item && item != first && order.size() < 20);
    EXPECT_EQ(order, (std::vector<int>{IDC_OUTPUT_PATH, IDC_BROWSE_OUTPUT, IDC_CREATE, IDC_ROM_PATH,
                                       IDC_BROWSE_ROM}));
    // The dialog manager starts with the focus on the first tab stop.
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, IDC_OUTPUT_PATH));

    RECT expected = {0, 0, 305, 90};
    MapDialogRect(dialog, &expected);
    RECT client;
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, expected.right);
    EXPECT_EQ(client.bottom, expected.bottom);
    RECT window;
    GetWindowRect(dialog, &window);
    EXPECT_EQ(window.left, 0) << "no centring";
    EXPECT_EQ(window.top, 0);
    for (const Control& c : kControls) {
      if (c.id == kNoId) continue;
      SCOPED_TRACE(c.id);
      RECT want = {c.x, c.y, c.x + c.width, c.y + c.height};
      MapDialogRect(dialog, &want);
      RECT got;
      GetWindowRect(GetDlgItem(dialog, c.id), &got);
      MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&got), 2);
      EXPECT_EQ(got.left, want.left);
      EXPECT_EQ(got.top, want.top);
      EXPECT_EQ(got.right, want.right);
      EXPECT_EQ(got.bottom, want.bottom);
    }
  }});
}

}  // namespace
}  // namespace rurarior::test
