// rurarior-cli's opt-in options: padding, GBA header fields, zipped ROMs, and the info command.
#include <gtest/gtest.h>

#include <zip.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "command_line.h"
#include "payload.h"
#include "cli_run.h"
#include "pipe_feeder.h"
#include "test_files.h"

namespace rurarior {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TempDir;

using test::CliRun;
using test::run;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A Master System ROM of `size` bytes with a header at `offset` (0 for none), the checksum
// summed here the way the export BIOS does for codes $b, $c and $f.
Bytes smsRom(std::size_t size, std::size_t offset, unsigned char sizeCode, bool rightChecksum) {
  Bytes rom = test::randomBytes(size, static_cast<std::uint32_t>(size + offset));
  if (offset == 0) {
    rom[0x7FF0 < size ? 0x7FF0 : 0] = 'X';  // random bytes could not spell TMR SEGA anyway
    return rom;
  }
  const unsigned char header[16] = {
      'T',  'M',  'R', ' ', 'S',  'E',  'G',  'A',
      0xFF, 0xFF, 0,   0,   0x26, 0x70, 0xA1, static_cast<unsigned char>(0x40 | sizeCode)};
  std::copy(header, header + 16, rom.begin() + static_cast<long>(offset));
  std::size_t lowerEnd = sizeCode == 0xB ? 0x3FF0 : 0x7FF0;
  std::size_t upperEnd = sizeCode == 0xF ? 0x20000 : 0;
  unsigned sum = 0;
  for (std::size_t i = 0; i < lowerEnd; ++i) sum += rom[i];
  for (std::size_t i = 0x8000; i < upperEnd; ++i) sum += rom[i];
  if (!rightChecksum) ++sum;
  rom[offset + 10] = static_cast<unsigned char>(sum);
  rom[offset + 11] = static_cast<unsigned char>(sum >> 8);
  return rom;
}

// A zip archive holding the given entries, written with libzip.
void writeZip(const fs::path& path, const std::vector<std::pair<std::string, Bytes>>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, bytes] : entries) {
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    ASSERT_NE(source, nullptr);
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

// Sets the uncompressed size that a one-entry archive's local and central headers declare.
void setDeclaredSize(Bytes& zip, std::uint32_t size) {
  const struct {
    std::uint32_t signature;
    std::size_t field;
  } headers[] = {{0x04034b50, 22}, {0x02014b50, 24}};
  for (const auto& header : headers) {
    for (std::size_t at = 0; at + header.field + 4 <= zip.size(); ++at) {
      if ((zip[at] | zip[at + 1] << 8 | zip[at + 2] << 16 |
           static_cast<std::uint32_t>(zip[at + 3]) << 24) != header.signature)
        continue;
      for (int i = 0; i < 4; ++i)
        zip[at + header.field + static_cast<std::size_t>(i)] =
            static_cast<unsigned char>(size >> (8 * i));
      break;
    }
  }
}

TEST(Padding, PadsWithFFToThePowerOfTwoOrTheGivenSize) {
  TempDir dir;
  const Bytes payload = test::randomBytes(1000, 1);
  test::writeFile(dir / "emu.bin", payload);
  struct Case {
    std::size_t romSize;
    std::vector<std::string> option;
    std::size_t expected;
  };
  const Case cases[] = {
      {1047, {"--pad"}, 2048},  // image 2047: just below
      {1048, {"--pad"}, 2048},  // image 2048: already a power of two
      {1049, {"--pad"}, 4096},  // image 2049: just above
      {0, {"--pad"}, 1024},
      {2000, {"--pad-to", "4K"}, 4096},
      {3096, {"--pad-to=4096"}, 4096},  // exactly the size: nothing added
      {100, {"--pad-to", "1m"}, 1 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.romSize);
    const Bytes rom = test::randomBytes(c.romSize, 2);
    test::writeFile(dir / "game.sms", rom);
    std::vector<std::string> args = {"--payload", (dir / "emu.bin").string()};
    args.insert(args.end(), c.option.begin(), c.option.end());
    args.push_back((dir / "game.sms").string());
    const CliRun r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes expected = test::concat(payload.data(), payload.size(), rom);
    expected.resize(c.expected, 0xFF);
    EXPECT_EQ(test::readFile(dir / "game.gba"), expected);
  }
}

TEST(Padding, TooSmallOrBadSizesAreRefusedAndNothingIsLost) {
  TempDir dir;
  test::writeFile(dir / "emu.bin", test::randomBytes(1000, 3));
  test::writeFile(dir / "game.sms", test::randomBytes(5000, 4));
  const Bytes old = test::randomBytes(77, 5);
  test::writeFile(dir / "game.gba", old);
  CliRun r =
      run({"--payload", (dir / "emu.bin").string(), "--pad-to", "4K", (dir / "game.sms").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "larger than the size to pad it to")) << r.err;
  EXPECT_EQ(test::readFile(dir / "game.gba"), old);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"emu.bin", "game.gba", "game.sms"}));

  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--pad-to", "4X"}, {"--pad-to", "0"}, {"--pad-to", "K"}, {"--pad", "--pad-to", "4M"}}) {
    std::vector<std::string> args = bad;
    args.push_back((dir / "game.sms").string());
    r = run(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(bad);
  }
  EXPECT_EQ(test::readFile(dir / "game.gba"), old);

  // More than a cartridge holds is refused as an option, before anything is read or written.
  for (const char* size : {"33554433", "32769K", "33M"}) {
    r = run({"--pad-to", size, (dir / "game.sms").string()});
    EXPECT_EQ(r.status, 2) << size;
    EXPECT_TRUE(contains(
        r.err, std::string("--pad-to ") + size + " is more than the 32 MiB a GBA cartridge holds"))
        << r.err;
  }
  EXPECT_EQ(test::readFile(dir / "game.gba"), old);
  r = run({"--pad-to", "32M", (dir / "game.sms").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::file_size(dir / "game.gba"), 32u << 20);
}

TEST(GbaHeader, TitleAndCodeAreWrittenWithAMatchingComplement) {
  TempDir dir;
  const Bytes payload = test::randomBytes(0x400, 6);
  test::writeFile(dir / "emu.bin", payload);
  const Bytes rom = test::randomBytes(300, 7);
  test::writeFile(dir / "game.sms", rom);
  struct Case {
    std::vector<std::string> options;
    const char* title;  // null: left as it was
    const char* code;
  };
  const Case cases[] = {
      {{"--title", "SONIC", "--code", "ASNE"}, "SONIC", "ASNE"},
      {{"--title=ABCDEFGHIJKL"}, "ABCDEFGHIJKL", nullptr},
      {{"--code", "b0a7"}, nullptr, "b0a7"},
      {{"--title", ""}, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> args = {"--payload", (dir / "emu.bin").string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back((dir / "game.sms").string());
    const CliRun r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes expected = test::concat(payload.data(), payload.size(), rom);
    if (c.title) {
      std::fill(expected.begin() + 0xA0, expected.begin() + 0xAC, 0);
      std::copy(c.title, c.title + std::strlen(c.title), expected.begin() + 0xA0);
    }
    if (c.code) std::copy(c.code, c.code + 4, expected.begin() + 0xAC);
    int sum = 0;
    for (int i = 0xA0; i <= 0xBC; ++i) sum += expected[static_cast<std::size_t>(i)];
    expected[0xBD] = static_cast<unsigned char>(-(sum + 0x19));
    EXPECT_EQ(test::readFile(dir / "game.gba"), expected);
  }
}

TEST(GbaHeader, ComplementOfABlankHeaderIsTheKnownValue) {
  TempDir dir;
  test::writeFile(dir / "emu.bin", Bytes(0xC0, 0));
  test::writeFile(dir / "game.sms", {});
  ASSERT_EQ(
      run({"--payload", (dir / "emu.bin").string(), "--title", "", (dir / "game.sms").string()})
          .status,
      0);
  EXPECT_EQ(test::readFile(dir / "game.gba")[0xBD], 0xE7);
}

TEST(GbaHeader, BadTextsAndShortPayloadsAreRefused) {
  TempDir dir;
  test::writeFile(dir / "game.sms", test::randomBytes(10, 8));
  test::writeFile(dir / "short.bin", test::randomBytes(0xBD, 9));
  const char kLength[] = "more than 12 characters";
  const char kAscii[] = "printable ASCII characters only";
  const struct {
    std::vector<std::string> options;
    const char* complaint;
  } usage[] = {
      {{"--title", "THIRTEEN CHAR"}, kLength},
      {{"--title", "caf\xc3\xa9"}, kAscii},
      // Five characters in UTF-8, fifteen bytes: what is wrong is that they are not ASCII.
      {{"--title", "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0\xe3\x81\xa7\xe3\x81\x99"}, kAscii},
      {{"--title", "tab\there"}, kAscii},
      {{"--code", "ABC"}, "exactly 4 characters"},
      {{"--code", "ABCDE"}, "exactly 4 characters"},
      {{"--code", "AB-1"}, "letters and digits only"},
  };
  for (const auto& c : usage) {
    std::vector<std::string> args = c.options;
    args.push_back((dir / "game.sms").string());
    const CliRun r = run(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.options);
    EXPECT_TRUE(contains(r.err, c.complaint)) << r.err;
  }
  const CliRun r = run(
      {"--payload", (dir / "short.bin").string(), "--code", "ABCD", (dir / "game.sms").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "too short")) << r.err;
  EXPECT_FALSE(fs::exists(dir / "game.gba"));
}

TEST(ZippedRoms, OneRomIsReadAndNamedAfterItsEntry) {
  TempDir dir;
  const Bytes rom = smsRom(0x8000, 0x7FF0, 0xC, true);
  writeZip(dir / "pack.zip", {{"readme.txt", {'h', 'i'}}, {"Game One.SMS", rom}});
  const CliRun r = run({(dir / "pack.zip").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(test::readFile(dir / "Game One.gba"), test::concat(kPayload, kPayloadSize, rom));
}

TEST(ZippedRoms, EntryChoiceAndFailures) {
  TempDir dir;
  const Bytes a = smsRom(0x8000, 0x7FF0, 0xC, true), b = smsRom(0x4000, 0x3FF0, 0xB, true);
  writeZip(dir / "two.zip", {{"a.sms", a}, {"sub/b.sms", b}});
  writeZip(dir / "none.zip", {{"a.gg", a}});
  test::writeFile(dir / "damaged.zip", test::randomBytes(500, 10));
  Bytes truncated = test::readFile(dir / "two.zip");
  truncated.resize(truncated.size() / 2);
  test::writeFile(dir / "truncated.zip", truncated);
  // An entry that inflates past the size its headers declare, and one that ends before it.
  writeZip(dir / "longer.zip", {{"a.sms", Bytes(40000, 0x5A)}});
  Bytes longer = test::readFile(dir / "longer.zip");
  Bytes shorter = longer;
  setDeclaredSize(longer, 39000);
  setDeclaredSize(shorter, 41000);
  test::writeFile(dir / "longer.zip", longer);
  test::writeFile(dir / "shorter.zip", shorter);

  CliRun r = run({(dir / "two.zip").string() + ":sub/b.sms"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::readFile(dir / "b.gba"), test::concat(kPayload, kPayloadSize, b));

  struct Failure {
    std::string argument;
    const char* message;
  };
  const Failure failures[] = {
      {(dir / "two.zip").string(), "several .sms files"},
      {(dir / "none.zip").string(), "no .sms file"},
      {(dir / "two.zip").string() + ":c.sms", "no entry 'c.sms'"},
      {(dir / "damaged.zip").string(), "not a readable zip archive"},
      {(dir / "truncated.zip").string(), "not a readable zip archive"},
      {(dir / "longer.zip").string(), "the entry holds more than the 39000 bytes it declares"},
      {(dir / "shorter.zip").string(), "the entry ends after 40000 of the 41000 bytes it declares"},
  };
  for (const Failure& f : failures) {
    r = run({"-o", (dir / "out.gba").string(), f.argument});
    EXPECT_EQ(r.status, 1) << f.argument;
    EXPECT_TRUE(contains(r.err, f.message)) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.gba"));
  }
}

// An archived ROM and a plain one whose images are one file, however the archive is spelled.
TEST(ZippedRoms, ImageNamesAreComparedAsFiles) {
  TempDir dir;
  const Bytes plain = smsRom(0x8000, 0x7FF0, 0xC, true);
  test::writeFile(dir / "g.sms", plain);
  writeZip(dir / "g.zip", {{"g.sms", smsRom(0x4000, 0x3FF0, 0xB, true)}});
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  for (const std::string& archive : {std::string("./g.zip"), (dir / "g.zip").string()}) {
    SCOPED_TRACE(archive);
    fs::remove(dir / "g.gba");
    const CliRun r = run({"g.sms", archive});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::readFile(dir / "g.gba"), test::concat(kPayload, kPayloadSize, plain));
    EXPECT_TRUE(contains(r.err, "was just written from g.sms")) << r.err;
  }
  fs::current_path(old);
}

TEST(ZippedRoms, TheArchiveItselfIsNeverTheOutput) {
  TempDir dir;
  writeZip(dir / "pack.zip", {{"game.sms", smsRom(0x8000, 0x7FF0, 0xC, true)}});
  const Bytes zip = test::readFile(dir / "pack.zip");
  const CliRun r = run({"-o", (dir / "pack.zip").string(), (dir / "pack.zip").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "SMS Rom itself")) << r.err;
  EXPECT_EQ(test::readFile(dir / "pack.zip"), zip);
}

TEST(Info, ReportsTheHeaderAsFound) {
  TempDir dir;
  test::writeFile(dir / "good.sms", smsRom(0x8000, 0x7FF0, 0xC, true));
  test::writeFile(dir / "small.sms", smsRom(0x4000, 0x3FF0, 0xB, true));
  test::writeFile(dir / "big.sms", smsRom(0x20000, 0x7FF0, 0xF, true));
  test::writeFile(dir / "none.sms", smsRom(0x8000, 0, 0, true));
  test::writeFile(dir / "bad.sms", smsRom(0x8000, 0x7FF0, 0xC, false));
  struct Case {
    const char* name;
    std::vector<const char*> lines;
  };
  const Case cases[] = {
      {"good.sms",
       {"good.sms: 32768 bytes", "TMR SEGA at 0x7FF0", "product:   107026", "version:   1",
        "region:    4 (SMS Export)", "size code: 0xC (32 KB)", "over 0x0000-0x7FEF: OK"}},
      {"small.sms", {"16384 bytes", "TMR SEGA at 0x3FF0", "size code: 0xB", ": OK"}},
      {"big.sms", {"131072 bytes", "0x0000-0x7FEF + 0x8000-0x1FFFF: OK"}},
      {"none.sms", {"32768 bytes", "header:    none"}},
      {"bad.sms", {"TMR SEGA at 0x7FF0", "MISMATCH"}},
  };
  for (const Case& c : cases) {
    const CliRun r = run({"info", (dir / c.name).string()});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* line : c.lines) EXPECT_TRUE(contains(r.out, line)) << c.name << ":\n" << r.out;
  }
  const CliRun missing = run({"info", (dir / "missing.sms").string(), (dir / "good.sms").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(contains(missing.out, "good.sms: 32768 bytes"));
  EXPECT_TRUE(contains(missing.err, "missing.sms"));
}

// A pipe gives its bytes once: the header is judged on the very bytes the image got, and info
// counts them, where it would otherwise see an empty file with no header.
TEST(Info, RomsFromAPipeAreReadOnce) {
  const Bytes rom = smsRom(0x28000, 0x7FF0, 0xF, true);  // 160 KiB, checksum over 128 KiB
  TempDir dir;
  {
    test::PipeFeeder pipe(rom);
    const CliRun r = run({"-o", (dir / "game.gba").string(), pipe.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::readFile(dir / "game.gba"), test::concat(kPayload, kPayloadSize, rom));
  }
  {
    Bytes bad = rom;
    bad[0x100] ^= 1;
    test::PipeFeeder pipe(bad);
    const CliRun r = run({"-o", (dir / "game.gba").string(), pipe.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "checksum mismatch")) << r.err;
    EXPECT_EQ(test::readFile(dir / "game.gba"), test::concat(kPayload, kPayloadSize, bad));
  }
  {
    test::PipeFeeder pipe(rom);
    const CliRun r = run({"info", pipe.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, ": 163840 bytes\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "TMR SEGA at 0x7FF0")) << r.out;
    EXPECT_TRUE(contains(r.out, "0x0000-0x7FEF + 0x8000-0x1FFFF: OK")) << r.out;
  }
}

TEST(Info, BuildsWarnOnceAboutMissingHeadersAndBadChecksumsButBuild) {
  TempDir dir;
  struct Case {
    const char* name;
    Bytes rom;
    const char* warning;  // null: no warning
  };
  const Case cases[] = {
      {"good.sms", smsRom(0x8000, 0x7FF0, 0xC, true), nullptr},
      {"none.sms", smsRom(0x8000, 0, 0, true), "no Master System header"},
      {"bad.sms", smsRom(0x8000, 0x7FF0, 0xC, false), "checksum mismatch"},
  };
  for (const Case& c : cases) {
    test::writeFile(dir / c.name, c.rom);
    const CliRun r = run({(dir / c.name).string()});
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.warning) {
      EXPECT_TRUE(contains(r.err, c.warning)) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(test::readFile(defaultOutputPath((dir / c.name).string())),
              test::concat(kPayload, kPayloadSize, c.rom));
  }
}

}  // namespace
}  // namespace rurarior
