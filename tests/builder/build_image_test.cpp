// The build routine: byte-exact images, and failures that leave every existing file as it was.
#include "build_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "payload.h"
#include "test_files.h"

#ifdef _WIN32
#include <windows.h>

#include "message_boxes.h"
#else
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rurarior {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TempDir;

BuildResult build(const fs::path& output, const fs::path& rom) {
  return buildImage(kPayload, kPayloadSize, output.string().c_str(), rom.string().c_str());
}

Bytes image(const Bytes& rom) {
  return test::concat(kPayload, kPayloadSize, rom);
}

TEST(BuildImage, ImageIsPayloadFollowedByTheWholeRom) {
  // 510 is a multiple of the 255-byte reads: the last read returns nothing.
  const std::size_t sizes[] = {0, 1, 254, 255, 256, 510, 32768, 1 << 20};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    TempDir dir;
    const Bytes rom = test::randomBytes(size, static_cast<std::uint32_t>(size));
    test::writeFile(dir / "game.sms", rom);
    const BuildResult result = build(dir / "game.gba", dir / "game.sms");
    ASSERT_TRUE(result.ok()) << result.message << " " << result.detail;
    EXPECT_EQ(result.message, "Binary image created - have fun!");
    EXPECT_EQ(result.caption, "Image Created");
    EXPECT_EQ(result.imageSize, kPayloadSize + size);
    EXPECT_EQ(test::readFile(dir / "game.gba"), image(rom));
    EXPECT_EQ(test::readFile(dir / "game.sms"), rom);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"game.gba", "game.sms"}));
  }
}

TEST(BuildImage, ReplacesAnExistingLongerOutputAndRepeatsIdentically) {
  TempDir dir;
  const Bytes rom = test::randomBytes(1000, 7);
  test::writeFile(dir / "rom.sms", rom);
  test::writeFile(dir / "out.gba", test::randomBytes(kPayloadSize + 5000, 8));
  ASSERT_TRUE(build(dir / "out.gba", dir / "rom.sms").ok());
  const Bytes first = test::readFile(dir / "out.gba");
  EXPECT_EQ(first, image(rom));
  ASSERT_TRUE(build(dir / "out.gba", dir / "rom.sms").ok());
  EXPECT_EQ(test::readFile(dir / "out.gba"), first);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"out.gba", "rom.sms"}));
}

TEST(BuildImage, UsesTheGivenPayload) {
  TempDir dir;
  const Bytes payload = test::randomBytes(333, 1);
  const Bytes rom = test::randomBytes(44, 2);
  test::writeFile(dir / "rom.sms", rom);
  const std::string out = (dir / "out.gba").string();
  ASSERT_TRUE(
      buildImage(payload.data(), payload.size(), out.c_str(), (dir / "rom.sms").string().c_str())
          .ok());
  EXPECT_EQ(test::readFile(out), test::concat(payload.data(), payload.size(), rom));
}

TEST(BuildImage, MissingRomLeavesTheOutputAsItWas) {
  TempDir dir;
  const Bytes old = test::randomBytes(100, 3);
  test::writeFile(dir / "old.gba", old);
  for (const char* name : {"old.gba", "new.gba"}) {
    SCOPED_TRACE(name);
    const BuildResult result = build(dir / name, dir / "missing.sms");
    EXPECT_EQ(result.status, BuildStatus::romOpenFailed);
    EXPECT_EQ(result.message, "SMS Rom could not be opened");
    EXPECT_EQ(result.caption, "Error");
  }
  EXPECT_EQ(test::readFile(dir / "old.gba"), old);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"old.gba"}));
}

TEST(BuildImage, OutputInAMissingFolderIsReported) {
  TempDir dir;
  test::writeFile(dir / "rom.sms", test::randomBytes(10, 4));
  const BuildResult result = build(dir / "no-such-folder" / "out.gba", dir / "rom.sms");
  EXPECT_EQ(result.status, BuildStatus::outputCreateFailed);
  EXPECT_EQ(result.caption, "Error");
  EXPECT_NE(result.message.find("could not be created"), std::string::npos);
  EXPECT_NE(result.message.find("out.gba"), std::string::npos);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"rom.sms"}));
}

TEST(BuildImage, OutputThatIsAFolderIsReported) {
  TempDir dir;
  test::writeFile(dir / "rom.sms", test::randomBytes(10, 4));
  fs::create_directory(dir / "folder");
  EXPECT_EQ(build(dir / "folder", dir / "rom.sms").status, BuildStatus::outputCreateFailed);
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

TEST(BuildImage, OutputNamingTheRomIsRefused) {
  TempDir dir;
  const Bytes rom = test::randomBytes(5000, 5);
  fs::create_directory(dir / "sub");
  test::writeFile(dir / "rom.sms", rom);
  struct Case {
    const char* what;
    fs::path output;
  };
  std::vector<Case> cases = {
      {"same path", dir / "rom.sms"},
      {"another spelling", dir / "sub" / ".." / "." / "rom.sms"},
  };
  std::error_code linkError;
  fs::create_hard_link(dir / "rom.sms", dir / "hard.gba", linkError);
  if (!linkError) cases.push_back({"hard link", dir / "hard.gba"});
  fs::create_symlink(dir / "rom.sms", dir / "soft.gba", linkError);
  if (!linkError) cases.push_back({"symbolic link", dir / "soft.gba"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BuildResult result = build(c.output, dir / "rom.sms");
    EXPECT_EQ(result.status, BuildStatus::sameFile);
    EXPECT_EQ(result.caption, "Error");
    EXPECT_EQ(test::readFile(dir / "rom.sms"), rom);
  }
#ifndef _WIN32
  // And the other way round: the ROM reached through a link to the output.
  fs::create_symlink(dir / "out.gba", dir / "rom-link.sms");
  test::writeFile(dir / "out.gba", rom);
  EXPECT_EQ(build(dir / "out.gba", dir / "rom-link.sms").status, BuildStatus::sameFile);
  EXPECT_EQ(test::readFile(dir / "out.gba"), rom);
#endif
}

TEST(BuildImageEntry, ReturnsZeroOrMinusOne) {
#ifdef _WIN32
  // Each outcome is a message box; the catcher reads and confirms it.
  test::MessageBoxCatcher boxes;
  ASSERT_TRUE(boxes.installed());
#endif
  TempDir dir;
  test::writeFile(dir / "rom.sms", test::randomBytes(64, 6));
  EXPECT_EQ(BuildImage((dir / "out.gba").string().c_str(), (dir / "rom.sms").string().c_str()), 0);
  EXPECT_EQ(test::readFile(dir / "out.gba"), image(test::readFile(dir / "rom.sms")));
  EXPECT_EQ(BuildImage((dir / "out.gba").string().c_str(), (dir / "none.sms").string().c_str()),
            -1);
  EXPECT_EQ(BuildImage((dir / "out.gba").string().c_str(), (dir / "out.gba").string().c_str()), -1);
#ifdef _WIN32
  ASSERT_EQ(boxes.messageBoxes.size(), 3u);
  EXPECT_EQ(boxes.messageBoxes[0],
            (test::SeenMessageBox{"Image Created", "Binary image created - have fun!"}));
  EXPECT_EQ(boxes.messageBoxes[1], (test::SeenMessageBox{"Error", "SMS Rom could not be opened"}));
  EXPECT_EQ(boxes.messageBoxes[2].caption, "Error");
  EXPECT_NE(boxes.messageBoxes[2].text.find("is the SMS Rom itself"), std::string::npos);
#endif
}

#ifndef _WIN32

TEST(BuildImagePosix, SymbolicLinkOutputIsWrittenThrough) {
  TempDir dir;
  const Bytes rom = test::randomBytes(300, 9);
  test::writeFile(dir / "rom.sms", rom);
  fs::create_directory(dir / "real");
  test::writeFile(dir / "real" / "target.gba", test::randomBytes(10, 10));
  fs::create_symlink("real/target.gba", dir / "link.gba");  // relative, as users make them
  fs::create_symlink(dir / "real" / "new.gba", dir / "dangling.gba");
  for (const char* link : {"link.gba", "dangling.gba"}) {
    SCOPED_TRACE(link);
    ASSERT_TRUE(build(dir / link, dir / "rom.sms").ok());
    EXPECT_TRUE(fs::is_symlink(dir / link));
    EXPECT_EQ(test::readFile(dir / link), image(rom));
  }
  EXPECT_EQ(test::readFile(dir / "real" / "target.gba"), image(rom));
  EXPECT_EQ(test::readFile(dir / "real" / "new.gba"), image(rom));
}

TEST(BuildImagePosix, OutputWithTheLongestNameAFolderAllows) {
  TempDir dir;
  const Bytes rom = test::randomBytes(20, 20);
  test::writeFile(dir / "rom.sms", rom);
  const std::string name(255, 'n');
  for (int round = 0; round < 2; ++round) {  // once new, once replacing
    ASSERT_TRUE(build(dir / name, dir / "rom.sms").ok());
    EXPECT_EQ(test::readFile(dir / name), image(rom));
  }
  EXPECT_EQ(dir.names(), (std::vector<std::string>{name, "rom.sms"}));
}

TEST(BuildImagePosix, ReplacedOutputKeepsItsPermissions) {
  TempDir dir;
  test::writeFile(dir / "rom.sms", test::randomBytes(30, 11));
  test::writeFile(dir / "out.gba", {});
  ASSERT_EQ(chmod((dir / "out.gba").c_str(), 0640), 0);
  ASSERT_TRUE(build(dir / "out.gba", dir / "rom.sms").ok());
  struct stat info;
  ASSERT_EQ(stat((dir / "out.gba").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(BuildImagePosix, DevicesAreWrittenInPlaceAndStayDevices) {
  TempDir dir;
  test::writeFile(dir / "rom.sms", test::randomBytes(70000, 12));
  struct Case {
    const char* device;
    BuildStatus expected;
  };
  for (const Case& c :
       {Case{"/dev/null", BuildStatus::ok}, Case{"/dev/full", BuildStatus::writeFailed}}) {
    SCOPED_TRACE(c.device);
    if (!fs::exists(c.device)) GTEST_SKIP() << c.device << " is missing";
    const BuildResult result = build(c.device, dir / "rom.sms");
    EXPECT_EQ(result.status, c.expected) << result.detail;
    struct stat info;
    ASSERT_EQ(stat(c.device, &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
  }
}

TEST(BuildImagePosix, RomThatIsAFolderIsAReadError) {
  TempDir dir;
  fs::create_directory(dir / "rom.sms");
  const Bytes old = test::randomBytes(40, 13);
  test::writeFile(dir / "out.gba", old);
  const BuildResult result = build(dir / "out.gba", dir / "rom.sms");
  EXPECT_EQ(result.status, BuildStatus::readFailed);
  EXPECT_EQ(result.caption, "Error");
  EXPECT_EQ(test::readFile(dir / "out.gba"), old);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"out.gba", "rom.sms"}));
}

// A small tmpfs of the test's own, where the system lets the test mount one (root in CI).
class SmallDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    mountPoint_ = dir_ / "disk";
    fs::create_directory(mountPoint_);
    if (mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=256k") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here";
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount(mountPoint_.c_str());
  }
  void remountReadOnly() {
    ASSERT_EQ(mount("tmpfs", mountPoint_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=256k"), 0);
  }
  TempDir dir_;
  fs::path mountPoint_;
  bool mounted_ = false;
};

TEST_F(SmallDisk, FullDiskLeavesTheOldOutputAndNoTemporaryFile) {
  const Bytes old = test::randomBytes(1000, 14);
  test::writeFile(mountPoint_ / "out.gba", old);
  test::writeFile(dir_ / "rom.sms", test::randomBytes(400 * 1024, 15));
  const BuildResult result = build(mountPoint_ / "out.gba", dir_ / "rom.sms");
  EXPECT_EQ(result.status, BuildStatus::writeFailed);
  EXPECT_EQ(result.caption, "Error");
  EXPECT_NE(result.message.find("could not be written"), std::string::npos);
  EXPECT_EQ(test::readFile(mountPoint_ / "out.gba"), old);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(mountPoint_))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"out.gba"}));
}

TEST_F(SmallDisk, UnwritableOutputIsRefusedUntouched) {
  const Bytes old = test::randomBytes(100, 16);
  test::writeFile(mountPoint_ / "out.gba", old);
  test::writeFile(dir_ / "rom.sms", test::randomBytes(100, 17));
  remountReadOnly();
  const BuildResult result = build(mountPoint_ / "out.gba", dir_ / "rom.sms");
  EXPECT_EQ(result.status, BuildStatus::outputCreateFailed);
  EXPECT_NE(result.message.find("could not be created"), std::string::npos);
  EXPECT_EQ(test::readFile(mountPoint_ / "out.gba"), old);
}

TEST(BuildImagePosix, ReadOnlyOutputIsRefusedForOrdinaryUsers) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file; the read-only mount covers this";
  TempDir dir;
  const Bytes old = test::randomBytes(100, 18);
  test::writeFile(dir / "out.gba", old);
  test::writeFile(dir / "rom.sms", test::randomBytes(100, 19));
  ASSERT_EQ(chmod((dir / "out.gba").c_str(), 0444), 0);
  EXPECT_EQ(build(dir / "out.gba", dir / "rom.sms").status, BuildStatus::outputCreateFailed);
  EXPECT_EQ(test::readFile(dir / "out.gba"), old);
}

#endif  // !_WIN32

#ifdef _WIN32

TEST(BuildImageWin32, OutputNamingTheRomInAnotherSpellingIsRefused) {
  TempDir dir;
  const Bytes rom = test::randomBytes(3000, 20);
  test::writeFile(dir / "Game.sms", rom);
  const std::string folder = dir.path().string();
  std::string upper = folder;
  CharUpperA(&upper[0]);
  std::string forward = folder;
  for (char& c : forward)
    if (c == '\\') c = '/';
  const std::string cases[] = {
      upper + "\\GAME.SMS",               // names are not case-sensitive
      forward + "/game.sms",              // forward slashes
      folder + "\\.\\sub\\..\\Game.sms",  // dots, through a folder that does not exist
  };
  for (const std::string& output : cases) {
    SCOPED_TRACE(output);
    const BuildResult result =
        buildImage(kPayload, kPayloadSize, output.c_str(), (dir / "Game.sms").string().c_str());
    EXPECT_EQ(result.status, BuildStatus::sameFile);
    EXPECT_EQ(test::readFile(dir / "Game.sms"), rom);
  }
  EXPECT_EQ(dir.names(), std::vector<std::string>{"Game.sms"});
}

TEST(BuildImageWin32, ReadOnlyOutputIsRefusedUntouched) {
  TempDir dir;
  const Bytes old = test::randomBytes(100, 21);
  test::writeFile(dir / "out.gba", old);
  test::writeFile(dir / "rom.sms", test::randomBytes(100, 22));
  const std::string output = (dir / "out.gba").string();
  ASSERT_TRUE(SetFileAttributesA(output.c_str(), FILE_ATTRIBUTE_READONLY));
  const BuildResult result = build(output, dir / "rom.sms");
  SetFileAttributesA(output.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(result.status, BuildStatus::outputCreateFailed);
  EXPECT_NE(result.message.find("could not be created"), std::string::npos);
  EXPECT_EQ(test::readFile(dir / "out.gba"), old);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"out.gba", "rom.sms"}));
}

TEST(BuildImageWin32, OutputOpenWithoutSharingIsRefusedUntouched) {
  TempDir dir;
  const Bytes old = test::randomBytes(100, 23);
  test::writeFile(dir / "out.gba", old);
  test::writeFile(dir / "rom.sms", test::randomBytes(100, 24));
  // As another program holding the file open for itself would.
  HANDLE held = CreateFileA((dir / "out.gba").string().c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const BuildResult result = build(dir / "out.gba", dir / "rom.sms");
  CloseHandle(held);
  EXPECT_EQ(result.status, BuildStatus::outputCreateFailed);
  EXPECT_EQ(test::readFile(dir / "out.gba"), old);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"out.gba", "rom.sms"}));
}

// 259 characters is the longest path the classic file functions take.
TEST(BuildImageWin32, LongestPathsWork) {
  TempDir dir;
  const std::string folder = dir.path().string() + "\\";
  ASSERT_LT(folder.size(), 200u);
  const std::string rom = folder + std::string(259 - folder.size() - 4, 'r') + ".sms";
  const std::string output = folder + std::string(259 - folder.size() - 4, 'o') + ".gba";
  const Bytes bytes = test::randomBytes(1000, 25);
  test::writeFile(rom, bytes);
  for (int run = 0; run < 2; ++run) {  // a new output, then one replaced
    SCOPED_TRACE(run);
    const BuildResult result = build(output, rom);
    ASSERT_TRUE(result.ok()) << result.message << " " << result.detail;
    EXPECT_EQ(test::readFile(output), image(bytes));
  }
  EXPECT_EQ(dir.names().size(), 2u);
}

TEST(BuildImageWin32, NulDeviceIsWrittenInPlace) {
  TempDir dir;
  test::writeFile(dir / "rom.sms", test::randomBytes(1000, 26));
  const BuildResult result = build("NUL", dir / "rom.sms");
  EXPECT_TRUE(result.ok()) << result.message << " " << result.detail;
  EXPECT_EQ(dir.names(), std::vector<std::string>{"rom.sms"});
}

#endif  // _WIN32

}  // namespace
}  // namespace rurarior
