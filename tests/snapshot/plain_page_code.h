// The page run-length code read one byte at a time, straight from the format's rules: the yardstick
// that the record's word-at-a-time code must match byte for byte.
#pragma once

#include <cstdint>
#include <vector>

namespace rurarior::test {

struct PlainWriter {
  std::uint8_t* buffer = nullptr;
  std::int32_t capacity = 0;
  std::int32_t length = 0;
  void put(std::uint8_t b) {
    if (buffer != nullptr && length < capacity) buffer[length] = b;
    ++length;
  }
};

inline void plainEncodeStretch(PlainWriter& out, std::uint8_t v, int k) {
  auto single = [&] {
    if (v == 0xFF) out.put(0xFF);
    out.put(v);
  };
  if (k == 1) return single();
  if (k == 2 && v == 0xFF) {
    out.put(0xFF);
    out.put(0x00);
    out.put(0xFF);
    return;
  }
  if (k == 2) {
    out.put(v);
    out.put(v);
    return;
  }
  while (k > 256) {
    out.put(0xFF);
    out.put(0xFE);
    out.put(v);
    k -= 256;
  }
  if (k == 1) return single();
  out.put(0xFF);
  out.put(static_cast<std::uint8_t>(k - 2));
  out.put(v);
}

inline void plainEncode(PlainWriter& out, const std::uint8_t* page, int size = 16384) {
  std::uint8_t current = 0xFF;
  int length = 0;
  for (int i = 0; i < size; ++i) {
    if (length > 0 && page[i] == current) {
      ++length;
      continue;
    }
    if (length > 0) plainEncodeStretch(out, current, length);
    current = page[i];
    length = 1;
  }
  if (length > 0) plainEncodeStretch(out, current, length);
}

inline std::vector<std::uint8_t> plainEncode(const std::vector<std::uint8_t>& page) {
  PlainWriter sizer;
  plainEncode(sizer, page.data(), static_cast<int>(page.size()));
  std::vector<std::uint8_t> code(static_cast<std::size_t>(sizer.length));
  PlainWriter out{code.data(), sizer.length, 0};
  plainEncode(out, page.data(), static_cast<int>(page.size()));
  return code;
}

struct PlainDecodeResult {
  std::vector<std::uint8_t> stored;  // what landed in the first `capacity` bytes
  std::int32_t length = 0;           // every byte the tokens stand for
  bool overrun = false;
};

inline PlainDecodeResult plainDecode(const std::uint8_t* code, std::int32_t size,
                                     std::int32_t capacity) {
  PlainDecodeResult result;
  result.stored.assign(static_cast<std::size_t>(capacity > 0 ? capacity : 0), 0xA5);
  PlainWriter out{result.stored.data(), capacity, 0};
  std::int32_t pos = 0;
  auto get = [&]() -> std::uint8_t {
    if (pos < size) return code[pos++];
    result.overrun = true;
    return 0;
  };
  while (pos < size) {
    const std::uint8_t b = get();
    if (b != 0xFF) {
      out.put(b);
      continue;
    }
    const std::uint8_t n = get();
    if (n == 0xFF) {
      out.put(0xFF);
      continue;
    }
    const std::uint8_t v = get();
    for (int i = 0; i < n + 2; ++i) out.put(v);
  }
  result.length = out.length;
  return result;
}

}  // namespace rurarior::test
