// The build routine: byte-exact images, and failures that leave every existing file as it was.
#include "build_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "payload.h"
#include "test_files.h"

#ifdef _WIN32
#include <windows.h>

#include "message_boxes.h"
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pipe_feeder.h"
#endif
#ifdef __linux__
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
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

// The text the user reads when the output cannot be made, whatever the reason.
std::string cannotCreate(const fs::path& output) {
  return "The output file could not be created:\n" + output.string();
}

TEST(BuildImage, OutputInAMissingFolderIsReported) {
  TempDir dir;
  test::writeFile(dir / "rom.sms", test::randomBytes(10, 4));
  const BuildResult result = build(dir / "no-such-folder" / "out.gba", dir / "rom.sms");
  EXPECT_EQ(result.status, BuildStatus::outputCreateFailed);
  EXPECT_EQ(result.caption, "Error");
  EXPECT_EQ(result.message, cannotCreate(dir / "no-such-folder" / "out.gba"));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"rom.sms"}));
}

// Where the ROM's size is known up front, an image larger than the size to pad to is refused
// before a byte is copied (the ROM is not even read); from a pipe, once it has been read.
TEST(BuildImage, PadSizeBelowTheImageIsRefusedBeforeCopyingAKnownRom) {
  TempDir dir;
  const Bytes rom = test::randomBytes(70000, 40);
  test::writeFile(dir / "rom.sms", rom);
  const Bytes old = test::randomBytes(50, 41);
  test::writeFile(dir / "out.gba", old);
  BuildOptions options;
  options.padding = BuildOptions::Padding::toSize;
  options.padSize = 65536;
  options.keepRomStart = 16;
  const std::vector<unsigned char> archived = rom;
  struct Case {
    const char* what;
    const std::vector<unsigned char>* romBytes;
  };
  for (const Case& c :
       {Case{"a regular file", nullptr}, Case{"bytes out of an archive", &archived}}) {
    SCOPED_TRACE(c.what);
    options.romBytes = c.romBytes;
    const BuildResult result =
        buildImage(kPayload, kPayloadSize, (dir / "out.gba").string().c_str(),
                   (dir / "rom.sms").string().c_str(), options);
    EXPECT_EQ(result.status, BuildStatus::tooLarge);
    EXPECT_EQ(result.message, "The image (" + std::to_string(kPayloadSize + rom.size()) +
                                  " bytes) is larger than the size to pad it to (65536 bytes).");
    EXPECT_TRUE(result.romStart.empty()) << "the ROM was read";
    EXPECT_EQ(test::readFile(dir / "out.gba"), old);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"out.gba", "rom.sms"}));
  }
#ifndef _WIN32
  options.romBytes = nullptr;
  test::PipeFeeder pipe(rom);
  const BuildResult result = buildImage(kPayload, kPayloadSize, (dir / "out.gba").string().c_str(),
                                        pipe.path().c_str(), options);
  EXPECT_EQ(result.status, BuildStatus::tooLarge);
  EXPECT_EQ(result.romStart, Bytes(rom.begin(), rom.begin() + 16));
  EXPECT_EQ(test::readFile(dir / "out.gba"), old);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"out.gba", "rom.sms"}));
#endif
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
  const fs::path unreachable = dir / "no-such-folder" / "out.gba";
  EXPECT_EQ(BuildImage(unreachable.string().c_str(), (dir / "rom.sms").string().c_str()), -1);
#ifdef _WIN32
  ASSERT_EQ(boxes.messageBoxes.size(), 4u);
  EXPECT_EQ(boxes.messageBoxes[0],
            (test::SeenMessageBox{"Image Created", "Binary image created - have fun!"}));
  EXPECT_EQ(boxes.messageBoxes[1], (test::SeenMessageBox{"Error", "SMS Rom could not be opened"}));
  EXPECT_EQ(boxes.messageBoxes[2],
            (test::SeenMessageBox{"Error",
                                  "The output file is the SMS Rom itself.\nChoose another output "
                                  "file; the SMS Rom was left as it is."}));
  // The message whole, then the system's own reason after a blank line.
  char reason[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 ERROR_PATH_NOT_FOUND, 0, reason, sizeof reason, nullptr);
  std::string systemText = reason;
  while (!systemText.empty() &&
         (systemText.back() == '\n' || systemText.back() == '\r' || systemText.back() == ' '))
    systemText.pop_back();
  EXPECT_EQ(boxes.messageBoxes[3],
            (test::SeenMessageBox{"Error", cannotCreate(unreachable) + "\n\n" + systemText}));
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

// The permission bits stay, as cp keeps them; set-user-ID, set-group-ID and sticky bits do not:
// the new bytes are not what whoever set them trusted.
TEST(BuildImagePosix, ReplacedOutputKeepsItsPermissionBitsOnly) {
  TempDir dir;
  test::writeFile(dir / "rom.sms", test::randomBytes(30, 11));
  const std::pair<mode_t, mode_t> cases[] = {
      {0640, 0640}, {0604, 0604}, {04751, 0751}, {02755, 0755}, {06711, 0711}, {01777, 0777},
  };
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before);
    test::writeFile(dir / "out.gba", {});
    ASSERT_EQ(chmod((dir / "out.gba").c_str(), before), 0);
    ASSERT_TRUE(build(dir / "out.gba", dir / "rom.sms").ok());
    struct stat info;
    ASSERT_EQ(stat((dir / "out.gba").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, after);
  }
}

TEST(BuildImagePosix, RomFromAPipeIsReadOnceAndWhole) {
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{100}, std::size_t{32768}, std::size_t{160 * 1024}}) {
    SCOPED_TRACE(size);
    TempDir dir;
    const Bytes rom = test::randomBytes(size, 42);
    test::PipeFeeder pipe(rom);
    BuildOptions options;
    options.keepRomStart = 32768;
    const BuildResult result = buildImage(
        kPayload, kPayloadSize, (dir / "out.gba").string().c_str(), pipe.path().c_str(), options);
    ASSERT_TRUE(result.ok()) << result.message << " " << result.detail;
    EXPECT_EQ(test::readFile(dir / "out.gba"), image(rom));
    EXPECT_TRUE(result.romStartRead);
    EXPECT_EQ(result.romStart,
              Bytes(rom.begin(), rom.begin() + std::min<std::size_t>(size, 32768)));
  }
}

// Pipes and sockets have no name that a link could be followed to: /dev/stdout leads to
// "pipe:[1234]". The path is opened as it stands and the bytes arrive at the other end.
TEST(BuildImagePosix, PipesAndSocketsBehindLinksAreWrittenInPlace) {
  TempDir dir;
  const Bytes rom = test::randomBytes(100000, 43);
  test::writeFile(dir / "rom.sms", rom);
  enum class Kind { pipe, socket };
  struct Case {
    const char* what;
    Kind kind;
    std::string (*path)(int descriptor, const TempDir& dir);
  };
  const Case cases[] = {
      {"pipe as /dev/fd/N", Kind::pipe,
       [](int fd, const TempDir&) { return "/dev/fd/" + std::to_string(fd); }},
      {"pipe as /proc/self/fd/N", Kind::pipe,
       [](int fd, const TempDir&) { return "/proc/self/fd/" + std::to_string(fd); }},
      {"pipe behind a link of the user's", Kind::pipe,
       [](int fd, const TempDir& dir) {
         const fs::path link = dir / "to-pipe.gba";
         fs::remove(link);
         fs::create_symlink("/dev/fd/" + std::to_string(fd), link);
         return link.string();
       }},
      {"socket as /dev/fd/N", Kind::socket,
       [](int fd, const TempDir&) { return "/dev/fd/" + std::to_string(fd); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int ends[2];
    ASSERT_EQ(c.kind == Kind::pipe ? pipe(ends) : socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    // ends[1] is written, ends[0] read: a pipe's own order; either end of a socket pair will do.
    if (c.kind == Kind::pipe) std::swap(ends[0], ends[1]);
    test::PipeDrain drain(ends[1]);
    const BuildResult result = build(c.path(ends[0], dir), dir / "rom.sms");
    close(ends[0]);
    EXPECT_TRUE(result.ok()) << result.message << " " << result.detail;
    EXPECT_EQ(drain.bytes(), image(rom));
  }

  // A socket in the file system, behind a link: it is connected to, the link and socket stay.
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (dir / "listening").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  fs::create_symlink("listening", dir / "to-socket.gba");
  Bytes received;
  std::thread server([&] {
    const int connection = accept(listener, nullptr, nullptr);
    test::PipeDrain drain(connection);
    received = drain.bytes();
  });
  const BuildResult result = build(dir / "to-socket.gba", dir / "rom.sms");
  if (!result.ok()) shutdown(listener, SHUT_RDWR);  // no connection will come
  server.join();
  close(listener);
  EXPECT_TRUE(result.ok()) << result.message << " " << result.detail;
  EXPECT_EQ(received, image(rom));
  EXPECT_TRUE(fs::is_symlink(dir / "to-socket.gba"));
  EXPECT_TRUE(fs::is_socket(dir / "listening"));
  EXPECT_EQ(dir.names(),
            (std::vector<std::string>{"listening", "rom.sms", "to-pipe.gba", "to-socket.gba"}));
}

// /dev/stdout redirected to a file names the descriptor the shell opened: it is written as it
// stands, so that a ">>" appends, and the file is never replaced behind the shell's back.
TEST(BuildImagePosix, OwnDescriptorOfAFileIsWrittenWhereItStands) {
  TempDir dir;
  const Bytes rom = test::randomBytes(5000, 44);
  test::writeFile(dir / "rom.sms", rom);
  test::writeFile(dir / "log.bin", {'H', 'E', 'A', 'D'});
  const int fd = open((dir / "log.bin").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  struct stat before;
  ASSERT_EQ(fstat(fd, &before), 0);
  const BuildResult result = build("/dev/fd/" + std::to_string(fd), dir / "rom.sms");
  close(fd);
  ASSERT_TRUE(result.ok()) << result.message << " " << result.detail;
  Bytes expected = {'H', 'E', 'A', 'D'};
  const Bytes built = image(rom);
  expected.insert(expected.end(), built.begin(), built.end());
  EXPECT_EQ(test::readFile(dir / "log.bin"), expected);
  struct stat after;
  ASSERT_EQ(stat((dir / "log.bin").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"log.bin", "rom.sms"}));
}

#ifdef __linux__
// Makes this process's file systems refuse unnamed files (EOPNOTSUPP), as some do, so that the
// build falls back to a named temporary. For a forked child only: it cannot be undone.
bool refuseUnnamedFiles() {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr unsigned kUnnamedBit = O_TMPFILE & ~O_DIRECTORY;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),  // the flags' low word
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kUnnamedBit, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  return false;
#endif
}

// A build killed in the middle of its copy: the old output stays and no file is left. The
// temporary has no name, so even SIGKILL leaves nothing; where the file system refuses that, the
// named one is removed on SIGINT, SIGTERM and SIGHUP.
TEST(BuildImagePosix, KilledBuildLeavesTheOldOutputAndNothingElse) {
  struct Case {
    int signal;
    bool named;
  };
  signal(SIGPIPE, SIG_IGN);
  // What this machine allows: unnamed files where the tests' folders are (not on every file
  // system), and a child's refusing them (not in every sandbox).
  bool unnamedHere = false;
  {
    TempDir probe;
    const int fd = open(probe.path().c_str(), O_TMPFILE | O_WRONLY, 0600);
    unnamedHere = fd >= 0;
    if (fd >= 0) close(fd);
  }
  const pid_t prober = fork();
  ASSERT_GE(prober, 0);
  if (prober == 0) _exit(refuseUnnamedFiles() ? 0 : 1);
  int probed = 0;
  waitpid(prober, &probed, 0);
  const bool canRefuse = WIFEXITED(probed) && WEXITSTATUS(probed) == 0;
  std::string notRun;
  for (const Case& c : {Case{SIGKILL, false}, Case{SIGTERM, false}, Case{SIGTERM, true},
                        Case{SIGINT, true}, Case{SIGHUP, true}}) {
    const std::string what =
        std::string(strsignal(c.signal)) + (c.named ? ", named temporary" : ", unnamed temporary");
    SCOPED_TRACE(what);
    if (c.named ? !canRefuse : !unnamedHere) {
      notRun += " [" + what + "]";
      continue;
    }
    TempDir dir;
    const Bytes old = test::randomBytes(300, 45);
    test::writeFile(dir / "out.gba", old);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ends[1]);
      if (c.named && !refuseUnnamedFiles()) _exit(3);
      const std::string rom = "/dev/fd/" + std::to_string(ends[0]);
      _exit(build(dir / "out.gba", rom).ok() ? 0 : 1);
    }
    close(ends[0]);
    // A megabyte more than a pipe holds: once it is written, the child is deep in its copy.
    const Bytes part = test::randomBytes(1 << 20, 46);
    std::size_t sent = 0;
    while (sent < part.size()) {
      const ssize_t count = write(ends[1], part.data() + sent, part.size() - sent);
      if (count <= 0) break;
      sent += static_cast<std::size_t>(count);
    }
    const std::vector<std::string> during = dir.names();
    kill(child, c.signal);
    int status = 0;
    waitpid(child, &status, 0);
    close(ends[1]);
    EXPECT_EQ(sent, part.size());
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    // The named temporary was really there, or this would prove nothing about removing it.
    EXPECT_EQ(during.size(), c.named ? 2u : 1u) << ::testing::PrintToString(during);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"out.gba"}));
    EXPECT_EQ(test::readFile(dir / "out.gba"), old);
  }
  if (!notRun.empty()) GTEST_SKIP() << "cannot be shown on this machine:" << notRun;
}

// A folder that takes no new file, with a writable output in it: the reason names the folder,
// since the file itself could be written. Root may write into any folder, so the build runs as
// nobody in a child then.
TEST(BuildImagePosix, FolderThatTakesNoNewFileIsTheReasonGiven) {
  TempDir dir;
  const fs::path folder = dir / "folder";
  fs::create_directory(folder);
  const Bytes old = test::randomBytes(60, 47);
  test::writeFile(folder / "out.gba", old);
  ASSERT_EQ(chmod((folder / "out.gba").c_str(), 0666), 0);
  test::writeFile(dir / "rom.sms", test::randomBytes(60, 48));
  ASSERT_EQ(chmod((dir / "rom.sms").c_str(), 0644), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ends[0]);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(3);
    const BuildResult result = build(folder / "out.gba", dir / "rom.sms");
    const std::string report = std::to_string(static_cast<int>(result.status)) + "\n" +
                               result.message + "\n" + result.detail;
    _exit(write(ends[1], report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0
                                                                                              : 4);
  }
  close(ends[1]);
  test::PipeDrain drain(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  chmod(folder.c_str(), 0755);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
    GTEST_SKIP() << "root cannot become nobody here";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const Bytes& bytes = drain.bytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            std::to_string(static_cast<int>(BuildStatus::outputCreateFailed)) + "\n" +
                cannotCreate(folder / "out.gba") + "\nno new file can be made in the folder " +
                folder.string() + ": Permission denied");
  EXPECT_EQ(test::readFile(folder / "out.gba"), old);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"folder", "rom.sms"}));
}
#endif  // __linux__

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
  EXPECT_EQ(result.message, "The image could not be written (is the disk full?).");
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
  EXPECT_EQ(result.message, cannotCreate(mountPoint_ / "out.gba"));
  EXPECT_EQ(result.detail, std::strerror(EROFS));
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
  EXPECT_EQ(result.message, cannotCreate(output));
  EXPECT_EQ(result.detail, "The file is marked read-only.");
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

// The name the system resolves `path` to, links followed; empty when it cannot be opened.
std::string finalPathOf(const fs::path& path) {
  HANDLE file = CreateFileA(path.string().c_str(), 0, 7, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  char name[1024];
  const DWORD length = GetFinalPathNameByHandleA(file, name, sizeof name, FILE_NAME_NORMALIZED);
  CloseHandle(file);
  std::string text = length != 0 && length < sizeof name ? std::string(name, length) : "";
  CharLowerA(&text[0]);
  return text;
}

// Symbolic links to existing files: link.gba -> real\target.gba (relative), soft.gba -> rom.sms
// and rom-link.sms -> out.gba. Made here where Windows lets the test make them; Wine makes none
// (it says it did), so CTest makes them on the build machine and names the folder in
// RURARIOR_LINK_FOLDER.
class WindowsLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* given = std::getenv("RURARIOR_LINK_FOLDER")) {
      folder_ = given;
    } else {
      folder_ = own_.path();
      fs::create_directory(folder_ / "real");
      const DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
      const std::pair<const char*, const char*> links[] = {
          {"link.gba", "real\\target.gba"}, {"soft.gba", "rom.sms"}, {"rom-link.sms", "out.gba"}};
      for (const auto& [link, target] : links)
        CreateSymbolicLinkA((folder_ / link).string().c_str(), target, unprivileged);
    }
    test::writeFile(folder_ / "real" / "target.gba", test::randomBytes(10, 27));
    test::writeFile(folder_ / "rom.sms", test::randomBytes(3000, 28));
    test::writeFile(folder_ / "out.gba", test::randomBytes(2000, 30));
    if (finalPathOf(folder_ / "link.gba") != finalPathOf(folder_ / "real" / "target.gba") ||
        finalPathOf(folder_ / "link.gba").empty())
      GTEST_SKIP() << "no symbolic links here";
  }
  TempDir own_;
  fs::path folder_;
};

TEST_F(WindowsLinks, SymbolicLinkOutputIsWrittenThrough) {
  TempDir dir;
  const Bytes rom = test::randomBytes(300, 29);
  test::writeFile(dir / "rom.sms", rom);
  for (int round = 0; round < 2; ++round) {  // the second replaces what the first wrote
    SCOPED_TRACE(round);
    const BuildResult result = build(folder_ / "link.gba", dir / "rom.sms");
    ASSERT_TRUE(result.ok()) << result.message << " " << result.detail;
    EXPECT_EQ(test::readFile(folder_ / "real" / "target.gba"), image(rom));
    // Still a link: it leads to the target, and no plain file took its place.
    EXPECT_EQ(finalPathOf(folder_ / "link.gba"), finalPathOf(folder_ / "real" / "target.gba"));
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_ / "real"))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"target.gba"});
}

TEST_F(WindowsLinks, OutputLinkedToTheRomIsRefusedEitherWay) {
  const Bytes rom = test::readFile(folder_ / "rom.sms");
  const Bytes out = test::readFile(folder_ / "out.gba");
  EXPECT_EQ(build(folder_ / "soft.gba", folder_ / "rom.sms").status, BuildStatus::sameFile);
  EXPECT_EQ(build(folder_ / "out.gba", folder_ / "rom-link.sms").status, BuildStatus::sameFile);
  EXPECT_EQ(test::readFile(folder_ / "rom.sms"), rom);
  EXPECT_EQ(test::readFile(folder_ / "out.gba"), out);
}

#endif  // _WIN32

}  // namespace
}  // namespace rurarior
