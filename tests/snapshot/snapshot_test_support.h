// Helpers for the snapshot tests: records with pages, pages with patterns, stream editing.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "snapshot.h"

namespace rurarior::test {

using Page = std::vector<std::uint8_t>;
using Stream = std::vector<std::uint8_t>;

inline Page zeroPage() {
  return Page(Snapshot::kPageSize, 0);
}

inline Page randomPage(std::uint32_t seed) {
  std::mt19937 generator(seed);
  Page page(Snapshot::kPageSize);
  for (auto& b : page) b = static_cast<std::uint8_t>(generator());
  return page;
}

// Stretches of random length (mostly short, some past 256) and value (often 0, 0xFF or a
// neighbour's value), like code and data tables with padding.
inline Page mixedPage(std::uint32_t seed) {
  std::mt19937 generator(seed);
  Page page;
  const std::uint8_t favourites[] = {0x00, 0xFF, 0x01, 0xFE};
  while (page.size() < static_cast<std::size_t>(Snapshot::kPageSize)) {
    const unsigned kind = generator() % 8;
    std::size_t length;
    std::uint8_t value;
    if (kind < 4) {
      length = 1 + generator() % 3;
      value = static_cast<std::uint8_t>(generator());
    } else if (kind < 7) {
      length = 1 + generator() % 12;
      value = favourites[generator() % 4];
    } else {
      length = 200 + generator() % 700;
      value = favourites[generator() % 4];
    }
    page.insert(page.end(), length, value);
  }
  page.resize(Snapshot::kPageSize);
  return page;
}

inline Stream encode(const Page& page) {
  Snapshot record;
  record.outBuf = nullptr;
  record.outCapacity = 0;
  record.outLength = 0;
  record.encodePage(page.data());
  Stream code(static_cast<std::size_t>(record.outLength));
  record.outBuf = code.data();
  record.outCapacity = record.outLength;
  record.outLength = 0;
  record.encodePage(page.data());
  return code;
}

inline Stream saveAll(Snapshot& record) {
  Stream stream(static_cast<std::size_t>(record.save(nullptr, 0)));
  record.save(stream.data(), static_cast<std::int32_t>(stream.size()));
  return stream;
}

inline std::int32_t loadAll(Snapshot& record, const Stream& stream) {
  return record.load(stream.data(), static_cast<std::int32_t>(stream.size()));
}

inline void putWord32(Stream& stream, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    stream.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void setWord32(Stream& stream, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) stream[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

inline std::uint32_t word32At(const Stream& stream, std::size_t at) {
  return static_cast<std::uint32_t>(stream[at]) << 24 | stream[at + 1] << 16 | stream[at + 2] << 8 |
         stream[at + 3];
}

inline Stream chunk(std::uint32_t tag, std::uint32_t n, const Stream& payload) {
  Stream bytes;
  putWord32(bytes, tag);
  putWord32(bytes, n);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

inline Stream chunk(std::uint32_t tag, const Stream& payload) {
  return chunk(tag, static_cast<std::uint32_t>(payload.size()), payload);
}

// A container holding the given chunks, L counting them all.
inline Stream container(const std::vector<Stream>& chunks) {
  Stream body;
  for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Stream stream;
  putWord32(stream, Snapshot::TAG_CONTAINER);
  putWord32(stream, static_cast<std::uint32_t>(body.size()));
  stream.insert(stream.end(), body.begin(), body.end());
  return stream;
}

inline Stream text(const char* s, bool withNul = true) {
  Stream bytes(s, s + std::strlen(s));
  if (withNul) bytes.push_back(0);
  return bytes;
}

}  // namespace rurarior::test
