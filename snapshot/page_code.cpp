// The byte cursors and the page run-length code. The code is read and written a word at a time
// where the bytes allow it; every path gives the bytes the one-at-a-time reading gives.
#include <cstring>
#include <limits>

#include "snapshot.h"

namespace rurarior {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

std::uint64_t load64(const std::uint8_t* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Exact for "some byte is zero", whatever the byte order.
bool hasZeroByte(std::uint64_t word) {
  return ((word - kOnes) & ~word & kHighBits) != 0;
}

}  // namespace

void Snapshot::advanceOut(std::int32_t count) {
  // Counting on past the largest int32 would overflow; the count stops there instead.
  const std::int32_t max = std::numeric_limits<std::int32_t>::max();
  outLength = outLength > max - count ? max : outLength + count;
}

void Snapshot::putByte(std::uint8_t b) {
  if (outBuf != nullptr && outLength < outCapacity) outBuf[outLength] = b;
  advanceOut(1);
}

void Snapshot::putWord16(std::uint16_t v) {
  putByte(static_cast<std::uint8_t>(v >> 8));
  putByte(static_cast<std::uint8_t>(v));
}

void Snapshot::putWord32(std::uint32_t v) {
  putWord16(static_cast<std::uint16_t>(v >> 16));
  putWord16(static_cast<std::uint16_t>(v));
}

std::uint8_t Snapshot::getByte() {
  if (inPos < inSize) return inData[inPos++];
  inOverrun = 1;
  return 0;
}

std::uint16_t Snapshot::getWord16() {
  const std::uint16_t high = getByte();
  return static_cast<std::uint16_t>(high << 8 | getByte());
}

std::uint32_t Snapshot::getWord32() {
  const std::uint32_t high = getWord16();
  return high << 16 | getWord16();
}

// count calls of putByte, with the stored part done in one copy.
void Snapshot::putBytes(const std::uint8_t* bytes, std::int32_t count) {
  if (outBuf == nullptr || outLength >= outCapacity) {
    advanceOut(count);
  } else if (outLength < 0) {
    for (std::int32_t i = 0; i < count; ++i) putByte(bytes[i]);
  } else {
    const std::int32_t room = outCapacity - outLength;
    std::memcpy(outBuf + outLength, bytes, static_cast<std::size_t>(count < room ? count : room));
    advanceOut(count);
  }
}

// count calls of putByte(value).
void Snapshot::putRun(std::uint8_t value, std::int32_t count) {
  if (outBuf == nullptr || outLength >= outCapacity) {
    advanceOut(count);
  } else if (outLength < 0) {
    for (std::int32_t i = 0; i < count; ++i) putByte(value);
  } else {
    const std::int32_t room = outCapacity - outLength;
    std::memset(outBuf + outLength, value, static_cast<std::size_t>(count < room ? count : room));
    advanceOut(count);
  }
}

// One maximal stretch of `length` bytes `value`.
void Snapshot::putStretch(std::uint8_t value, std::int32_t length) {
  if (length == 1) {
    if (value == RUN_MARK) putByte(RUN_MARK);
    putByte(value);
    return;
  }
  if (length == 2 && value != RUN_MARK) {
    const std::uint8_t pair[] = {value, value};
    putBytes(pair, 2);
    return;
  }
  // A stretch of two marks or of three or more bytes: runs of up to 256, the last piece a run
  // unless it is a single byte.
  while (length > 256) {
    const std::uint8_t run[] = {RUN_MARK, 0xFE, value};
    putBytes(run, 3);
    length -= 256;
  }
  if (length == 1) {
    putStretch(value, 1);
    return;
  }
  const std::uint8_t run[] = {RUN_MARK, static_cast<std::uint8_t>(length - 2), value};
  putBytes(run, 3);
}

void Snapshot::encodePage(const std::uint8_t* page) {
  std::int32_t i = 0;
  while (i < kPageSize) {
    // Eight bytes that each differ from the next and are no mark are eight literals.
    if (i + 9 <= kPageSize) {
      const std::uint64_t word = load64(page + i);
      if (!hasZeroByte(word ^ load64(page + i + 1)) && !hasZeroByte(~word)) {
        putBytes(page + i, 8);
        i += 8;
        continue;
      }
    }
    const std::uint8_t value = page[i];
    std::int32_t end = i + 1;
    if (end < kPageSize && page[end] == value) {
      const std::uint64_t pattern = kOnes * value;
      while (end + 32 <= kPageSize &&
             ((load64(page + end) ^ pattern) | (load64(page + end + 8) ^ pattern) |
              (load64(page + end + 16) ^ pattern) | (load64(page + end + 24) ^ pattern)) == 0)
        end += 32;
      while (end + 8 <= kPageSize && load64(page + end) == pattern) end += 8;
      while (end < kPageSize && page[end] == value) ++end;
    }
    putStretch(value, end - i);
    i = end;
  }
}

void Snapshot::decodeRuns() {
  while (inPos < inSize) {
    if (inPos >= 0 && inSize - inPos >= 3) {
      // Whole tokens inside the input: read them in place.
      const std::uint8_t* at = inData + inPos;
      if (inSize - inPos >= 8) {
        const std::uint64_t word = load64(at);
        if (!hasZeroByte(~word)) {
          putBytes(at, 8);
          inPos += 8;
          continue;
        }
      }
      if (at[0] != RUN_MARK) {
        putByte(at[0]);
        inPos += 1;
      } else if (at[1] == RUN_MARK) {
        putByte(RUN_MARK);
        inPos += 2;
      } else {
        putRun(at[2], at[1] + 2);
        inPos += 3;
      }
      continue;
    }
    // The last bytes: a token cut off here reads zeros for what is missing.
    const std::uint8_t b = getByte();
    if (b != RUN_MARK) {
      putByte(b);
      continue;
    }
    const std::uint8_t n = getByte();
    if (n == RUN_MARK) {
      putByte(RUN_MARK);
      continue;
    }
    putRun(getByte(), n + 2);
  }
}

}  // namespace rurarior
