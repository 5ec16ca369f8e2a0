// rurarior-cli: what it writes, what it reports, and its exit status.
#include "command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "build_image.h"
#include "payload.h"
#include "cli_run.h"
#include "test_files.h"

#ifndef _WIN32
#include <unistd.h>

#include "pipe_feeder.h"
#endif

namespace rurarior {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TempDir;

using test::CliRun;
using test::run;

Bytes image(const Bytes& rom) {
  return test::concat(kPayload, kPayloadSize, rom);
}

TEST(CommandLine, DefaultOutputReplacesTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"game.sms", "game.gba"},           {"dir/game.SMS", "dir/game.gba"},
      {"dir.v2/game", "dir.v2/game.gba"}, {"game", "game.gba"},
      {".hidden", ".hidden.gba"},         {"a.b.sms", "a.b.gba"},
  };
  for (const auto& [rom, expected] : cases) EXPECT_EQ(defaultOutputPath(rom), expected) << rom;
}

TEST(CommandLine, BuildsBesideTheRomOrIntoTheGivenFile) {
  TempDir dir;
  const Bytes rom = test::randomBytes(2000, 1);
  test::writeFile(dir / "game.sms", rom);
  CliRun r = run({(dir / "game.sms").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::readFile(dir / "game.gba"), image(rom));
  EXPECT_NE(r.out.find((dir / "game.gba").string()), std::string::npos);

  r = run({"-o", (dir / "cart.bin").string(), (dir / "game.sms").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::readFile(dir / "cart.bin"), image(rom));
  r = run({"--output=" + (dir / "cart2.bin").string(), (dir / "game.sms").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::readFile(dir / "cart2.bin"), image(rom));
}

TEST(CommandLine, BatchGoesOnPastABadRomAndFailsAtTheEnd) {
  TempDir dir;
  const Bytes a = test::randomBytes(100, 2), b = test::randomBytes(200, 3);
  test::writeFile(dir / "a.sms", a);
  test::writeFile(dir / "b.sms", b);
  const CliRun r =
      run({(dir / "a.sms").string(), (dir / "missing.sms").string(), (dir / "b.sms").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(test::readFile(dir / "a.gba"), image(a));
  EXPECT_EQ(test::readFile(dir / "b.gba"), image(b));
  EXPECT_FALSE(fs::exists(dir / "missing.gba"));
  EXPECT_NE(r.err.find("missing.sms"), std::string::npos);
  EXPECT_NE(r.err.find("SMS Rom could not be opened"), std::string::npos);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
}

TEST(CommandLine, SeveralRomsGoIntoAFolder) {
  TempDir dir;
  fs::create_directories(dir / "x");
  fs::create_directories(dir / "y");
  fs::create_directories(dir / "images");
  const Bytes a = test::randomBytes(10, 4), b = test::randomBytes(20, 5);
  test::writeFile(dir / "x" / "a.sms", a);
  test::writeFile(dir / "x" / "b.sms", b);
  test::writeFile(dir / "y" / "a.sms", b);
  CliRun r = run({"-o", (dir / "images").string(), (dir / "x" / "a.sms").string(),
                  (dir / "x" / "b.sms").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::readFile(dir / "images" / "a.gba"), image(a));
  EXPECT_EQ(test::readFile(dir / "images" / "b.gba"), image(b));

  // Two ROMs of one name would write one image twice: the second is refused, the first kept.
  r = run({"-o", (dir / "images").string(), (dir / "x" / "a.sms").string(),
           (dir / "y" / "a.sms").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(test::readFile(dir / "images" / "a.gba"), image(a));
  EXPECT_NE(r.err.find("was just written"), std::string::npos);
}

// Two ROMs whose images are one file however the paths are spelled: the second is refused.
TEST(CommandLine, ImageNamesAreComparedAsFiles) {
  TempDir dir;
  fs::create_directories(dir / "sub");
  const Bytes first = test::randomBytes(30, 11), second = test::randomBytes(40, 12);
  test::writeFile(dir / "g.sms", first);
  test::writeFile(dir / "g", second);  // its image is g.gba as well
  std::vector<std::string> spellings = {(dir / "." / "g").string(),
                                        (dir / "sub" / ".." / "g").string()};
  std::error_code noLinks;  // the Windows runtime makes none
  fs::create_directory_symlink(dir.path(), dir / "link", noLinks);
  if (!noLinks) spellings.push_back((dir / "link" / "g").string());
#ifdef _WIN32
  spellings.push_back((dir / "G").string());  // names are not case-sensitive
#endif
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    fs::remove(dir / "g.gba");
    const CliRun r = run({(dir / "g.sms").string(), spelling});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::readFile(dir / "g.gba"), image(first));
    EXPECT_NE(r.err.find("not built: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("was just written from " + (dir / "g.sms").string()), std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  }
}

// An image is never written over another ROM of the same run, whichever comes first; the other
// ROMs are still built.
TEST(CommandLine, ImageThatWouldReplaceAnotherRomOfTheRunIsRefused) {
  TempDir dir;
  fs::create_directories(dir / "out");
  const Bytes game = test::randomBytes(50, 13), input = test::randomBytes(60, 14),
              other = test::randomBytes(70, 15);
  test::writeFile(dir / "game.sms", game);
  test::writeFile(dir / "other.sms", other);
  const std::string inOut = (dir / "out" / "game.gba").string();
  const std::string imageName = (dir / "out").string() + "/game.gba";  // as the command names it
  const std::vector<std::vector<std::string>> orders = {
      {(dir / "game.sms").string(), inOut, (dir / "other.sms").string()},
      {inOut, (dir / "other.sms").string(), (dir / "game.sms").string()},
  };
  for (const auto& roms : orders) {
    SCOPED_TRACE(::testing::PrintToString(roms));
    test::writeFile(inOut, input);
    fs::remove(dir / "out" / "other.gba");
    std::vector<std::string> args = {"-o", (dir / "out").string()};
    args.insert(args.end(), roms.begin(), roms.end());
    const CliRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::readFile(inOut), input);
    EXPECT_EQ(test::readFile(dir / "out" / "other.gba"), image(other));
    EXPECT_NE(r.err.find((dir / "game.sms").string() + ": not built: its image " + imageName +
                         " would replace " + inOut + ", another ROM of this run"),
              std::string::npos)
        << r.err;
  }
}

TEST(CommandLine, OtherPayload) {
  TempDir dir;
  const Bytes payload = test::randomBytes(1234, 6), rom = test::randomBytes(99, 7);
  test::writeFile(dir / "emu.bin", payload);
  test::writeFile(dir / "game.sms", rom);
  CliRun r = run({"--payload", (dir / "emu.bin").string(), (dir / "game.sms").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::readFile(dir / "game.gba"), test::concat(payload.data(), payload.size(), rom));

  r = run({"--payload", (dir / "none.bin").string(), (dir / "game.sms").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("payload"), std::string::npos);
  EXPECT_EQ(test::readFile(dir / "game.gba"), test::concat(payload.data(), payload.size(), rom));
}

// No GBA cartridge holds more than 32 MiB: a larger payload is refused before it is read (a
// sparse file here) or once it has passed that (a pipe), and nothing is written.
TEST(CommandLine, PayloadLargerThanACartridgeIsRefused) {
  TempDir dir;
  test::writeFile(dir / "game.sms", test::randomBytes(10, 16));
  test::writeFile(dir / "huge.bin", {});
  fs::resize_file(dir / "huge.bin", 256u << 20);
  test::writeFile(dir / "just-over.bin", {});
  fs::resize_file(dir / "just-over.bin", (32u << 20) + 1);
  std::vector<std::string> payloads = {(dir / "huge.bin").string(),
                                       (dir / "just-over.bin").string()};
#ifndef _WIN32
  test::PipeFeeder pipe(Bytes(40u << 20, 0));
  payloads.push_back(pipe.path());
#endif
  for (const std::string& payload : payloads) {
    SCOPED_TRACE(payload);
    const CliRun r = run({"--payload", payload, (dir / "game.sms").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rurarior-cli: " + payload +
                         ": the payload has more than the 32 MiB a GBA cartridge holds\n");
    EXPECT_FALSE(fs::exists(dir / "game.gba"));
  }
  // Exactly 32 MiB is a payload still.
  fs::resize_file(dir / "just-over.bin", 32u << 20);
  EXPECT_EQ(
      run({"--payload", (dir / "just-over.bin").string(), (dir / "game.sms").string()}).status, 0);
}

// A plain image larger than a cartridge is built as asked, with one warning line.
TEST(CommandLine, ImageLargerThanACartridgeIsBuiltWithAWarning) {
  TempDir dir;
  test::writeFile(dir / "big.sms", {});
  fs::resize_file(dir / "big.sms", 32u << 20);  // with the payload, past 32 MiB
  const CliRun r = run({(dir / "big.sms").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::file_size(dir / "big.gba"), kPayloadSize + (32u << 20));
  const std::string warning = "rurarior-cli: warning: " + (dir / "big.gba").string() +
                              ": the image has " + std::to_string(kPayloadSize + (32u << 20)) +
                              " bytes, more than the 32 MiB a GBA cartridge holds\n";
  EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;  // and no header's
}

// A control character in a name would split a line of output: it is written as an escape.
TEST(CommandLine, NamesWithControlCharactersStayOnOneLine) {
  TempDir dir;
  const Bytes rom = test::randomBytes(20, 17);
#ifdef _WIN32
  GTEST_SKIP() << "Windows names cannot hold control characters";
#endif
  test::writeFile(dir / "new\nline.sms", rom);
  const CliRun r = run({(dir / "new\nline.sms").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::readFile(dir / "new\nline.gba"), image(rom));
  EXPECT_EQ(r.out, "wrote " + (dir / "new\\nline.gba").string() + " (" +
                       std::to_string(kPayloadSize + 20) + " bytes) from " +
                       (dir / "new\\nline.sms").string() + "\n");
}

#ifndef _WIN32
// "-o /dev/stdout": the image goes into standard output as it stands, after what it held, and
// the report line goes to standard error, out of the image's way.
TEST(CommandLine, ImageWrittenToStandardOutputKeepsItClean) {
  TempDir dir;
  const Bytes rom = test::randomBytes(3000, 18);
  test::writeFile(dir / "game.sms", rom);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_TRUE(out && err);
  std::fputs("HEAD", out);
  std::fflush(out);
  const int status = runCommandLine(
      {"-o", "/dev/fd/" + std::to_string(fileno(out)), (dir / "game.sms").string()}, out, err);
  const std::string printed = test::drain(out);
  const std::string reported = test::drain(err);
  EXPECT_EQ(status, 0) << reported;
  const Bytes built = image(rom);
  EXPECT_EQ(printed, "HEAD" + std::string(built.begin(), built.end()));
  EXPECT_NE(reported.find("wrote /dev/fd/"), std::string::npos) << reported;
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"game.sms"}));
}
#endif

TEST(CommandLine, SameFileIsRefusedAndTheRomKept) {
  TempDir dir;
  const Bytes rom = test::randomBytes(500, 8);
  test::writeFile(dir / "game.gba", rom);
  const CliRun r = run({(dir / "game.gba").string()});  // its default output is itself
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(test::readFile(dir / "game.gba"), rom);
  EXPECT_NE(r.err.find("SMS Rom itself"), std::string::npos);
}

TEST(CommandLine, UsageErrors) {
  TempDir dir;
  test::writeFile(dir / "a.sms", test::randomBytes(10, 9));
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--frobnicate", "a.sms"},
      {"-o"},
      {"a.sms", "--payload"},
      {"-o", "x.gba", "-o", "y.gba", "a.sms"},
      {"-o", (dir / "a.sms").string(), (dir / "a.sms").string(), (dir / "a.sms").string()},
  };
  for (const auto& args : cases) {
    const CliRun r = run(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_NE(r.err.find("--help"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.sms"}));
}

TEST(CommandLine, HelpAndVersion) {
  CliRun r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* option : {"-o", "--payload", "--help", "--version", "Example"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  r = run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("rurarior-cli ", 0), 0u);
}

TEST(CommandLine, DoubleDashTakesEverythingAfterAsRoms) {
  TempDir dir;
  const Bytes rom = test::randomBytes(10, 10);
  test::writeFile(dir / "-o.sms", rom);
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  const CliRun r = run({"--", "-o.sms"});
  fs::current_path(old);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::readFile(dir / "-o.gba"), image(rom));
}

}  // namespace
}  // namespace rurarior
