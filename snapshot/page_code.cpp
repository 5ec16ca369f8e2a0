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
  // The builtin even where the library's calls are not (the GBA payload): eight byte loads inline.
  __builtin_memcpy(&word, bytes, sizeof word);
  return word;
}

// True when bytes[0 .. 31] are literals: none a mark, none equal to the byte after it. Written
// as a plain loop over bytes so that the compiler can use vector instructions for it.
bool literals32(const std::uint8_t* bytes) {
  std::uint8_t found = 0;  // byte-wide, so that the vector code stays byte-wide
  for (int k = 0; k < 32; ++k)
    found |=
        static_cast<std::uint8_t>((bytes[k] == Snapshot::RUN_MARK) | (bytes[k] == bytes[k + 1]));
  return found == 0;
}

// The high bit of every zero byte is set, and maybe of bytes above the lowest zero one: so the
// result is non-zero exactly when some byte is zero, and its lowest set bit marks the lowest.
std::uint64_t zeroBytes(std::uint64_t word) {
  return (word - kOnes) & ~word & kHighBits;
}

bool littleEndian() {
  const std::uint16_t one = 1;
  std::uint8_t first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

int lowestSetBit(std::uint64_t word) {
#if defined(__GNUC__)
  return __builtin_ctzll(word);
#else
  int bit = 0;
  while (!(word & 1)) {
    word >>= 1;
    ++bit;
  }
  return bit;
#endif
}

// The index of the first byte of bytes[0 .. 31] that is a mark or equal to the next byte, for a
// block that literals32 turned down.
int firstNonLiteral32(const std::uint8_t* bytes) {
  for (int k = 0; k < 32; k += 8) {
    const std::uint64_t word = load64(bytes + k);
    const std::uint64_t marks = zeroBytes(word ^ load64(bytes + k + 1)) | zeroBytes(~word);
    if (marks == 0) continue;
    if (littleEndian()) return k + lowestSetBit(marks) / 8;
    while (bytes[k] != Snapshot::RUN_MARK && bytes[k] != bytes[k + 1]) ++k;
    return k;
  }
  return 32;
}

// Where encodePage's bytes go: only into a count (no buffer, or the buffer already full), into
// the buffer up to its capacity, or through putByte for a cursor outside those cases.
struct CountingSink {
  std::int32_t count = 0;
  void literals(const std::uint8_t*, std::int32_t n) { count += n; }
  void put(std::uint8_t) { ++count; }
};

// Stores what falls below the capacity, as putByte does, with the position in a register.
struct BoundedSink {
  std::uint8_t* buffer;
  std::int32_t at;
  std::int32_t capacity;
  void literals(const std::uint8_t* bytes, std::int32_t count) {
    if (at < capacity) {
      const std::int32_t room = capacity - at;
      std::memcpy(buffer + at, bytes, static_cast<std::size_t>(count < room ? count : room));
    }
    at += count;
  }
  void put(std::uint8_t b) {
    if (at < capacity) buffer[at] = b;
    ++at;
  }
};

struct CursorSink {
  Snapshot& record;
  void literals(const std::uint8_t* bytes, std::int32_t count) {
    for (std::int32_t k = 0; k < count; ++k) record.putByte(bytes[k]);
  }
  void put(std::uint8_t b) { record.putByte(b); }
};

// One maximal stretch of `length` bytes `value`.
template <class Sink>
void putStretch(Sink& sink, std::uint8_t value, std::int32_t length) {
  constexpr std::uint8_t kMark = Snapshot::RUN_MARK;
  if (length == 2 && value != kMark) {
    sink.put(value);
    sink.put(value);
    return;
  }
  if (length >= 2) {
    // Two marks, or three bytes or more: runs of up to 256, the last piece a run unless it is a
    // single byte.
    for (; length > 256; length -= 256) {
      sink.put(kMark);
      sink.put(0xFE);
      sink.put(value);
    }
    if (length >= 2) {
      sink.put(kMark);
      sink.put(static_cast<std::uint8_t>(length - 2));
      sink.put(value);
      return;
    }
  }
  if (value == kMark) sink.put(kMark);
  sink.put(value);
}

template <class Sink>
void encodeInto(Sink& sink, const std::uint8_t* page) {
  constexpr std::int32_t size = Snapshot::kPageSize;
  std::int32_t i = 0;
  while (i < size) {
    // Bytes that are no mark and differ from the next are single literals: found 32 at a time,
    // then one at a time up to the first that is not, and copied in one piece.
    std::int32_t literalEnd = i;
    bool found = false;
    while (!found && literalEnd + 33 <= size) {
      if (literals32(page + literalEnd)) {
        literalEnd += 32;
      } else {
        literalEnd += firstNonLiteral32(page + literalEnd);
        found = true;
      }
    }
    while (!found && literalEnd + 1 < size && page[literalEnd] != Snapshot::RUN_MARK &&
           page[literalEnd] != page[literalEnd + 1])
      ++literalEnd;
    if (literalEnd > i) {
      sink.literals(page + i, literalEnd - i);
      i = literalEnd;
    }
    // Here a stretch starts that is a mark, longer than one byte, or the page's last byte.
    const std::uint8_t value = page[i];
    std::int32_t end = i + 1;
    if (end < size && page[end] == value) {
      const std::uint64_t pattern = kOnes * value;
      while (end + 32 <= size &&
             ((load64(page + end) ^ pattern) | (load64(page + end + 8) ^ pattern) |
              (load64(page + end + 16) ^ pattern) | (load64(page + end + 24) ^ pattern)) == 0)
        end += 32;
      while (end + 8 <= size && load64(page + end) == pattern) end += 8;
      while (end < size && page[end] == value) ++end;
    }
    putStretch(sink, value, end - i);
    i = end;
  }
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

void Snapshot::encodePage(const std::uint8_t* page) {
  // A page's code is at most one and a half times its size (0x00 and 0xFF alternating), so the
  // count stays far from overflowing while it is kept apart from outLength.
  if (outBuf == nullptr || outLength >= outCapacity) {
    CountingSink sink;
    encodeInto(sink, page);
    advanceOut(sink.count);
  } else if (outLength >= 0 &&
             outLength <= std::numeric_limits<std::int32_t>::max() - kPageSize * 2) {
    BoundedSink sink{outBuf, outLength, outCapacity};
    encodeInto(sink, page);
    outLength = sink.at;
  } else {
    CursorSink sink{*this};
    encodeInto(sink, page);
  }
}

// The bulk of decodeRuns: whole tokens straight from inData into outBuf, as long as the input
// holds a word and the output has room for the largest token, so that no byte needs a check.
void Snapshot::decodeInPlace() {
  constexpr std::int32_t kLargestToken = 256 + 8;
  if (outBuf == nullptr || outLength < 0 || inPos < 0 || outCapacity < kLargestToken) return;
  const std::uint8_t* in = inData;
  std::int32_t pos = inPos;
  const std::int32_t size = inSize;
  std::uint8_t* out = outBuf;
  std::int32_t length = outLength;
  const std::int32_t lastStart = outCapacity - kLargestToken;
  while (pos < size && size - pos >= 8 && length <= lastStart) {
    const std::uint64_t word = load64(in + pos);
    if (zeroBytes(~word) == 0) {
      std::memcpy(out + length, in + pos, 8);
      length += 8;
      pos += 8;
    } else if (in[pos] != RUN_MARK) {
      out[length++] = in[pos++];
    } else if (in[pos + 1] == RUN_MARK) {
      out[length++] = RUN_MARK;
      pos += 2;
    } else {
      const std::uint8_t value = in[pos + 2];
      std::int32_t count = in[pos + 1] + 2;
      pos += 3;
      // Runs of the same value that follow are filled in the same stroke.
      while (size - pos >= 3 && in[pos] == RUN_MARK && in[pos + 1] != RUN_MARK &&
             in[pos + 2] == value && count + in[pos + 1] + 2 <= outCapacity - length) {
        count += in[pos + 1] + 2;
        pos += 3;
      }
      std::memset(out + length, value, static_cast<std::size_t>(count));
      length += count;
    }
  }
  inPos = pos;
  outLength = length;
}

void Snapshot::decodeRuns() {
  decodeInPlace();
  while (inPos < inSize) {
    if (inPos >= 0 && inSize - inPos >= 3) {
      // Whole tokens: literal spans up to the next mark go in one piece.
      const std::uint8_t* at = inData + inPos;
      const std::int32_t left = inSize - inPos;
      if (at[0] != RUN_MARK) {
        const void* mark = std::memchr(at, RUN_MARK, static_cast<std::size_t>(left));
        const std::int32_t literals =
            mark ? static_cast<std::int32_t>(static_cast<const std::uint8_t*>(mark) - at) : left;
        putBytes(at, literals);
        inPos += literals;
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
