// What the payload's tests in mGBA share: images of the shipped payload, the test ROMs the build
// assembles, byte comparisons and the stack's margin.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "build_image.h"
#include "payload_gba.h"
#include "test_files.h"

// The payload the tests are built with (data/payload.bin, embedded by CMake).
extern const unsigned char kShippedPayload[];
extern const std::uint32_t kShippedPayloadSize;

namespace rurarior::test {

// A test ROM the build assembled.
inline std::filesystem::path testRom(const std::string& name) {
  return std::filesystem::path(RURARIOR_TEST_ROM_DIR) / (name + ".sms");
}

// The image the build routine makes of `rom` with the shipped payload, in `dir`.
inline ::testing::AssertionResult makeImage(const std::filesystem::path& rom,
                                            const std::filesystem::path& dir, Bytes& image) {
  const std::filesystem::path out = dir / "game.gba";
  const BuildResult built =
      buildImage(kShippedPayload, kShippedPayloadSize, out.string().c_str(), rom.string().c_str());
  if (!built.ok()) return ::testing::AssertionFailure() << built.message << " " << built.detail;
  image = readFile(out);
  if (image != concat(kShippedPayload, kShippedPayloadSize, readFile(rom)))
    return ::testing::AssertionFailure() << "the image is not the payload and the ROM";
  return ::testing::AssertionSuccess();
}

// The first difference of two memories, and how many bytes differ, or "" when they are equal.
inline std::string difference(const Bytes& got, const Bytes& want) {
  if (got.size() != want.size())
    return std::to_string(got.size()) + " bytes, not " + std::to_string(want.size());
  std::size_t count = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] == want[i]) continue;
    if (count++ == 0) first = i;
  }
  if (count == 0) return "";
  char text[96];
  std::snprintf(text, sizeof text, "%zu bytes differ, the first at %04zX: %02X, not %02X", count,
                first, got[first], want[first]);
  return text;
}

// The payload's own stack, from 0x03007F00 down, must never reach its data in IWRAM: start-up
// fills the room in between with a pattern, and some of it must still hold it at the end.
inline ::testing::AssertionResult stackKeptClear(gba::Emulator& gba) {
  constexpr std::uint32_t kPattern = 0x57AC57AC, kTop = 0x03007F00, kMargin = 128;
  const std::uint32_t floor = gba.record().stackFloor;
  if (floor < 0x03000000 || floor + kMargin > kTop)
    return ::testing::AssertionFailure() << "stack floor " << std::hex << floor;
  std::uint32_t untouched = floor;
  while (untouched < kTop && gba.read32(untouched) == kPattern) untouched += 4;
  if (untouched - floor < kMargin)
    return ::testing::AssertionFailure()
           << "the stack came within " << std::dec << (untouched - floor)
           << " bytes of the payload's data, which ends at 0x" << std::hex << floor;
  return ::testing::AssertionSuccess();
}

}  // namespace rurarior::test
