// rurarior-cli: what it writes, what it reports, and its exit status.
#include "command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "payload.h"
#include "cli_run.h"
#include "test_files.h"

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
