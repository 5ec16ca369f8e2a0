// The real main dialog on its real template, driven in-process: the checks of the two fields,
// the build and its boxes, the pickers, long paths, Enter and Escape, and the close command.
#include <windows.h>
#include <direct.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dialog_driver.h"
#include "payload.h"
#include "resource.h"
#include "test_files.h"

namespace rurarior::test {
namespace {

namespace fs = std::filesystem;

const SeenMessageBox kNoRom{"Error", "No SMS file specified!"};
const SeenMessageBox kNoOutput{"Error", "No output file specified!"};
const SeenMessageBox kCreated{"Image Created", "Binary image created - have fun!"};
const SeenMessageBox kRomNotOpened{"Error", "SMS Rom could not be opened"};

using Boxes = std::vector<SeenMessageBox>;

Bytes image(const Bytes& rom) {
  return concat(kPayload, kPayloadSize, rom);
}

std::string currentDirectory() {
  char buffer[1024] = {};
  return _getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// Folder names compare without case and without a trailing backslash.
bool sameFolder(std::string a, const fs::path& b) {
  std::string other = b.string();
  for (std::string* s : {&a, &other}) {
    while (!s->empty() && (s->back() == '\\' || s->back() == '/')) s->pop_back();
    CharLowerA(&(*s)[0]);
  }
  return a == other;
}

// Runs the test with the working directory in `dir`, and puts the old one back afterwards.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path& dir) : old_(currentDirectory()) {
    EXPECT_EQ(_chdir(dir.string().c_str()), 0);
  }
  ~WorkingDirectory() { _chdir(old_.c_str()); }

 private:
  std::string old_;
};

// --- The two fields and "Create Image!" -------------------------------------------------------

struct FieldCase {
  const char* what;
  const char* rom;     // typed into "SMS Rom:"
  const char* output;  // typed into "Output file:"
  Boxes boxes;
  const char* builtFrom;  // the file whose bytes follow the payload in out.gba, or none
};

TEST(MainDialog, ChecksTheRomFieldFirstAndPassesFieldsUnchanged) {
  const FieldCase cases[] = {
      {"both empty: only the ROM is asked for", "", "", {kNoRom}, nullptr},
      {"the output field is not looked at first", "", "out.gba", {kNoRom}, nullptr},
      {"ROM only", "rom.sms", "", {kNoOutput}, nullptr},
      {"spaces count as a ROM path and reach the builder",
       "   ",
       "out.gba",
       {kRomNotOpened},
       nullptr},
      // A trimmed field would build from "rom.sms" instead.
      {"leading spaces are kept", " rom.sms", "out.gba", {kCreated}, " rom.sms"},
      {"relative paths are taken against the working directory",
       "rom.sms",
       "out.gba",
       {kCreated},
       "rom.sms"},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFile(dir / "rom.sms", randomBytes(700, 1));
    writeFile(dir / " rom.sms", randomBytes(900, 2));
    WorkingDirectory cwd(dir.path());
    DialogDriver driver;
    driver.runDialog({[&](HWND dialog) {
      DialogDriver::setField(dialog, IDC_ROM_PATH, c.rom);
      DialogDriver::setField(dialog, IDC_OUTPUT_PATH, c.output);
      DialogDriver::click(dialog, IDC_CREATE);
      EXPECT_EQ(driver.messageBoxes(), c.boxes);
      // Owned by the dialog, so that it cannot be used while a box is up.
      for (const SeenMessageBox& box : driver.messageBoxes()) EXPECT_EQ(box.owner, dialog);
      EXPECT_EQ(DialogDriver::field(dialog, IDC_ROM_PATH), c.rom);
      EXPECT_EQ(DialogDriver::field(dialog, IDC_OUTPUT_PATH), c.output);
    }});
    if (c.builtFrom)
      EXPECT_EQ(readFile(dir / "out.gba"), image(readFile(dir / c.builtFrom)));
    else
      EXPECT_FALSE(fs::exists(dir / "out.gba"));
  }
}

TEST(MainDialog, GoodBuildReportsAndStaysOpenForAnother) {
  TempDir dir;
  const Bytes rom = randomBytes(32768, 3);
  writeFile(dir / "game.sms", rom);
  const std::string romPath = (dir / "game.sms").string();
  const std::string outputPath = (dir / "game.gba").string();
  DialogDriver driver;
  const INT_PTR result = driver.runDialog({
      [&](HWND dialog) {
        DialogDriver::setField(dialog, IDC_ROM_PATH, romPath);
        DialogDriver::setField(dialog, IDC_OUTPUT_PATH, outputPath);
        DialogDriver::click(dialog, IDC_CREATE);
        EXPECT_EQ(driver.messageBoxes(), Boxes{kCreated});
        EXPECT_EQ(readFile(outputPath), image(rom));
        // The image is rebuilt from the ROM as it is now.
        writeFile(romPath, randomBytes(5000, 4));
      },
      [&](HWND dialog) {
        EXPECT_TRUE(IsWindowVisible(dialog));
        EXPECT_EQ(DialogDriver::field(dialog, IDC_ROM_PATH), romPath);
        EXPECT_EQ(DialogDriver::field(dialog, IDC_OUTPUT_PATH), outputPath);
        DialogDriver::click(dialog, IDC_CREATE);
        EXPECT_EQ(driver.messageBoxes(), (Boxes{kCreated, kCreated}));
        EXPECT_EQ(readFile(outputPath), image(randomBytes(5000, 4)));
      },
  });
  EXPECT_EQ(result, 0);
}

TEST(MainDialog, MissingRomIsReportedAndLeavesTheOutputUntouched) {
  TempDir dir;
  const Bytes old = randomBytes(1234, 5);
  writeFile(dir / "old.gba", old);
  DialogDriver driver;
  driver.runDialog({[&](HWND dialog) {
    DialogDriver::setField(dialog, IDC_ROM_PATH, (dir / "missing.sms").string());
    DialogDriver::setField(dialog, IDC_OUTPUT_PATH, (dir / "old.gba").string());
    DialogDriver::click(dialog, IDC_CREATE);
    EXPECT_EQ(driver.messageBoxes(), Boxes{kRomNotOpened});
    EXPECT_TRUE(IsWindowVisible(dialog));
  }});
  EXPECT_EQ(readFile(dir / "old.gba"), old);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"old.gba"});
}

// --- The pickers -------------------------------------------------------------------------------

const std::vector<std::string> kRomFilters = {"SMS Binaries (SMS)", "All files (*.*)"};
const std::vector<std::string> kOutputFilters = {"GBA Roms (*.GBA)", "Binaries (*.BIN)",
                                                 "All files (*.*)"};

TEST(MainDialog, PickersFillTheirOwnFieldAndOpenWithTheLastPick) {
  TempDir dir;
  const Bytes rom = randomBytes(3000, 6);
  writeFile(dir / "game.sms", rom);
  const std::string romPath = (dir / "game.sms").string();
  DialogDriver driver;
  driver.answerNextPicker(PickerAnswer::type(romPath));
  driver.answerNextPicker(PickerAnswer::type((dir / "new.gba").string()));
  driver.answerNextPicker(PickerAnswer::dismiss());
  driver.answerNextPicker(PickerAnswer::dismiss());
  driver.runDialog({
      [&](HWND dialog) {
        DialogDriver::click(dialog, IDC_BROWSE_ROM);
        EXPECT_EQ(DialogDriver::field(dialog, IDC_ROM_PATH), romPath);
        EXPECT_EQ(DialogDriver::field(dialog, IDC_OUTPUT_PATH), "");
      },
      [&](HWND dialog) {
        // A name that does not exist yet is accepted: the output is usually a new file.
        DialogDriver::click(dialog, IDC_BROWSE_OUTPUT);
        EXPECT_EQ(DialogDriver::field(dialog, IDC_OUTPUT_PATH), (dir / "new.gba").string());
        EXPECT_EQ(DialogDriver::field(dialog, IDC_ROM_PATH), romPath);
      },
      [&](HWND dialog) {
        DialogDriver::click(dialog, IDC_BROWSE_ROM);
        DialogDriver::click(dialog, IDC_BROWSE_OUTPUT);
        EXPECT_EQ(DialogDriver::field(dialog, IDC_ROM_PATH), romPath);
        EXPECT_EQ(DialogDriver::field(dialog, IDC_OUTPUT_PATH), (dir / "new.gba").string());
      },
  });
  ASSERT_EQ(driver.pickers().size(), 4u);
  const std::vector<SeenPicker>& seen = driver.pickers();
  EXPECT_EQ(seen[0].filters, kRomFilters);
  EXPECT_EQ(seen[1].filters, kOutputFilters);
  EXPECT_EQ(seen[2].filters, kRomFilters);
  EXPECT_EQ(seen[3].filters, kOutputFilters);
  // Each opens with the path last picked in either.
  EXPECT_EQ(seen[1].fileName, "game.sms");
  EXPECT_EQ(seen[2].fileName, "new.gba");
  EXPECT_EQ(seen[3].fileName, "new.gba");
  for (const SeenPicker& picker : seen) {
    EXPECT_EQ(picker.caption, "Open");
    EXPECT_TRUE(picker.readOnlyBoxShown);  // not asked to hide it
  }
  EXPECT_TRUE(driver.messageBoxes().empty());
  EXPECT_EQ(readFile(romPath), rom);
}

TEST(MainDialog, OutputPickerConfirmedWithTheRomPathLeavesTheRomAlone) {
  TempDir dir;
  const Bytes rom = randomBytes(4000, 7);
  writeFile(dir / "game.sms", rom);
  const std::string romPath = (dir / "game.sms").string();
  DialogDriver driver;
  driver.answerNextPicker(PickerAnswer::type(romPath));
  driver.answerNextPicker(PickerAnswer::confirm());
  driver.runDialog({[&](HWND dialog) {
    DialogDriver::click(dialog, IDC_BROWSE_ROM);
    DialogDriver::click(dialog, IDC_BROWSE_OUTPUT);
    EXPECT_EQ(DialogDriver::field(dialog, IDC_OUTPUT_PATH), romPath);
    DialogDriver::click(dialog, IDC_CREATE);
    ASSERT_EQ(driver.messageBoxes().size(), 1u);
    EXPECT_EQ(driver.messageBoxes()[0].caption, "Error");
    EXPECT_NE(driver.messageBoxes()[0].text.find("is the SMS Rom itself"), std::string::npos);
  }});
  EXPECT_EQ(readFile(romPath), rom);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"game.sms"});
}

// A name typed without an extension, with "All files" chosen, gets the picker's default one:
// "sms" for the ROM, "bin" for the output. Both names exist with both extensions, so a swapped
// default would pick the other file.
TEST(MainDialog, PickersAppendTheirOwnDefaultExtension) {
  TempDir dir;
  for (const char* name : {"game.sms", "game.bin", "cart.sms", "cart.bin"})
    writeFile(dir / name, randomBytes(10, 11));
  DialogDriver driver;
  driver.answerNextPicker(PickerAnswer::typeAs(1, (dir / "game").string()));  // "All files"
  driver.answerNextPicker(PickerAnswer::typeAs(2, (dir / "cart").string()));  // "All files"
  driver.runDialog({[&](HWND dialog) {
    DialogDriver::click(dialog, IDC_BROWSE_ROM);
    DialogDriver::click(dialog, IDC_BROWSE_OUTPUT);
    EXPECT_EQ(DialogDriver::field(dialog, IDC_ROM_PATH), (dir / "game.sms").string());
    EXPECT_EQ(DialogDriver::field(dialog, IDC_OUTPUT_PATH), (dir / "cart.bin").string());
  }});
  ASSERT_EQ(driver.pickers().size(), 2u);
  EXPECT_TRUE(driver.messageBoxes().empty());
}

// A 259-character path is the longest a picker can hand over. Files at the first 254 characters
// of each path are decoys: a field cut to that length would read or write them instead.
TEST(MainDialog, LongestPickedPathsReachTheBuilderWhole) {
  TempDir dir;
  const std::string folder = dir.path().string() + "\\";
  ASSERT_LT(folder.size(), 200u);
  auto pathOf = [&](char letter, const char* extension) {
    return folder + std::string(259 - folder.size() - 4, letter) + extension;
  };
  const std::string romPath = pathOf('r', ".sms");
  const std::string outputPath = pathOf('o', ".gba");
  ASSERT_EQ(romPath.size(), 259u);
  const Bytes rom = randomBytes(2000, 8);
  const Bytes decoy = randomBytes(100, 9);
  writeFile(romPath, rom);
  writeFile(romPath.substr(0, 254), decoy);
  DialogDriver driver;
  driver.answerNextPicker(PickerAnswer::type(romPath));
  driver.answerNextPicker(PickerAnswer::type(outputPath));
  driver.runDialog({[&](HWND dialog) {
    DialogDriver::click(dialog, IDC_BROWSE_ROM);
    DialogDriver::click(dialog, IDC_BROWSE_OUTPUT);
    EXPECT_EQ(DialogDriver::field(dialog, IDC_ROM_PATH), romPath);
    EXPECT_EQ(DialogDriver::field(dialog, IDC_OUTPUT_PATH), outputPath);
    DialogDriver::click(dialog, IDC_CREATE);
    EXPECT_EQ(driver.messageBoxes(), Boxes{kCreated});
  }});
  EXPECT_EQ(readFile(outputPath), image(rom));
  EXPECT_FALSE(fs::exists(outputPath.substr(0, 254)));
  EXPECT_EQ(readFile(romPath.substr(0, 254)), decoy);
}

// --- Enter, Escape and the close command
// ----------------------------------------------------------

void pressKey(HWND window, WPARAM key) {
  SetFocus(window);
  PostMessageA(window, WM_KEYDOWN, key, 1);
  PostMessageA(window, WM_KEYUP, key, 1 | (1u << 30) | (1u << 31));
}

TEST(MainDialog, EnterAndEscapeLeaveTheDialogOpen) {
  TempDir dir;
  DialogDriver driver;
  bool stillOpen = false;
  const INT_PTR result = driver.runDialog({
      [&](HWND dialog) {
        // Filled fields, so that Enter would build if it pressed "Create Image!".
        DialogDriver::setField(dialog, IDC_ROM_PATH, (dir / "missing.sms").string());
        DialogDriver::setField(dialog, IDC_OUTPUT_PATH, (dir / "out.gba").string());
        pressKey(GetDlgItem(dialog, IDC_ROM_PATH), VK_RETURN);
        pressKey(GetDlgItem(dialog, IDC_OUTPUT_PATH), VK_ESCAPE);
      },
      [&](HWND dialog) { stillOpen = IsWindowVisible(dialog) != FALSE; },
  });
  // The dialog manager turned the keys into IDOK and IDCANCEL, and the dialog ignored both.
  EXPECT_EQ(driver.commands({IDOK, IDCANCEL}), (std::vector<int>{IDOK, IDCANCEL}));
  EXPECT_TRUE(stillOpen);
  EXPECT_TRUE(driver.messageBoxes().empty());
  EXPECT_EQ(result, 0);
}

TEST(MainDialog, CloseCommandEndsWithZeroAndSetsNoIcon) {
  DialogDriver driver;
  HWND closed = nullptr;
  const INT_PTR result = driver.runDialog({
      [&](HWND dialog) {
        closed = dialog;
        EXPECT_EQ(SendMessageA(dialog, WM_GETICON, ICON_BIG, 0), 0);
        EXPECT_EQ(SendMessageA(dialog, WM_GETICON, ICON_SMALL, 0), 0);
        // What the caption's close box sends.
        PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
      },
  });
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(IsWindow(closed));
}

TEST(MainDialog, WinMainRestoresTheWorkingDirectoryAPickerMoved) {
  TempDir start;
  TempDir elsewhere;
  writeFile(elsewhere / "game.sms", randomBytes(10, 10));
  WorkingDirectory cwd(start.path());
  DialogDriver driver;
  // Going to the folder first, as a person would: that is what moves the working directory.
  driver.answerNextPicker({{elsewhere.path().string(), "game.sms"}});
  std::string duringDialog;
  const int result = driver.runWinMain({[&](HWND dialog) {
    DialogDriver::click(dialog, IDC_BROWSE_ROM);
    duringDialog = currentDirectory();
    PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  }});
  EXPECT_EQ(result, 0);
  // The picker did move it, or this test would prove nothing.
  EXPECT_TRUE(sameFolder(duringDialog, elsewhere.path()))
      << duringDialog << " " << elsewhere.path();
  EXPECT_TRUE(sameFolder(currentDirectory(), start.path())) << currentDirectory();
}

}  // namespace
}  // namespace rurarior::test
