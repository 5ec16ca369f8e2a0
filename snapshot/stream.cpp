// The snapshot stream: a big-endian container of tagged, length-prefixed chunks.
#include <cstring>

#include "snapshot.h"

namespace rurarior {
namespace {

// Zero throughout: the first byte is, and every byte equals the one after it. Compared within
// the page, so no 16 KiB of zeros is kept for it (the GBA payload carries this code).
bool allZero(const std::uint8_t* page) {
  return page[0] == 0 && std::memcmp(page, page + 1, Snapshot::kPageSize - 1) == 0;
}

}  // namespace

void Snapshot::putChunk(std::uint32_t tag, const std::uint8_t* payload, std::int32_t count) {
  putWord32(tag);
  putWord32(static_cast<std::uint32_t>(count));
  for (std::int32_t i = 0; i < count; ++i) putByte(payload[i]);
}

std::int32_t Snapshot::save(std::uint8_t* buffer, std::int32_t capacity) {
  outBuf = buffer;
  outCapacity = capacity;
  outLength = 0;

  putWord32(TAG_CONTAINER);
  const std::int32_t head = outLength;
  putWord32(0);  // L, written once known

  // A name that lost its terminator is saved as its first 255 characters.
  const void* nul = std::memchr(name, '\0', kNameSize);
  const std::int32_t nameLength =
      nul ? static_cast<std::int32_t>(static_cast<const char*>(nul) - name) : kNameSize - 1;
  putWord32(TAG_NAME);
  putWord32(static_cast<std::uint32_t>(nameLength + 1));
  for (std::int32_t i = 0; i < nameLength; ++i) putByte(static_cast<std::uint8_t>(name[i]));
  putByte(0);

  putChunk(TAG_BYTE_BLOCK, byteBlock, kByteBlockSize);
  putChunk(TAG_QUAD_BLOCK, quadBlock, kQuadBlockSize);
  putWord32(TAG_WORD_BLOCK);
  putWord32(kWordCount * 4);
  for (const std::uint32_t word : wordBlock) {
    putByte(static_cast<std::uint8_t>(word));
    putByte(static_cast<std::uint8_t>(word >> 8));
    putByte(static_cast<std::uint8_t>(word >> 16));
    putByte(static_cast<std::uint8_t>(word >> 24));
  }

  for (int i = 0; i < kPageCount; ++i) {
    const std::uint8_t* page = pages[i];
    if (!page || i == 4) continue;  // page 4 is never saved
    if (i == 0 ? std::memcmp(page, kReferencePage, kPageSize) == 0 : allZero(page)) continue;
    putWord32(TAG_PAGE_BASE + static_cast<std::uint32_t>(i));
    const std::int32_t lengthAt = outLength;
    putWord32(0);
    encodePage(page);
    const std::int32_t end = outLength;
    outLength = lengthAt;
    putWord32(static_cast<std::uint32_t>(end - lengthAt - 4));
    outLength = end;
  }

  const std::int32_t end = outLength;
  outLength = head;
  putWord32(static_cast<std::uint32_t>(end - 8));
  outLength = end;
  return outLength;
}

std::int32_t Snapshot::load(const std::uint8_t* data, std::int32_t length) {
  inPos = 0;
  inData = data;
  inSize = length;
  if (getWord32() != TAG_CONTAINER) return -1;
  const std::uint32_t declared = getWord32();
  // Taken without wrapping, so that an L near 2^32 cannot pass as a small one.
  if (static_cast<std::int64_t>(declared) + 8 > length) return -1;

  // The chunk loop reads the container and nothing else: it ends at the container's declared
  // end (8 + L), a chunk that runs past that end fails, bytes after it are never read, and
  // success returns that end.
  const std::int32_t end = static_cast<std::int32_t>(declared + 8);
  inSize = end;
  while (inPos < end) {
    const std::int32_t start = inPos;
    const std::uint32_t tag = getWord32();
    const std::int32_t n = static_cast<std::int32_t>(getWord32());
    const std::int64_t chunkEnd = static_cast<std::int64_t>(start) + 8 + n;

    if (tag == TAG_NAME) {
      // The field keeps at most 255 characters and always its terminator; the rest of a longer
      // chunk is read and dropped.
      const std::int32_t stored = n < 0 ? 0 : n < kNameSize - 1 ? n : kNameSize - 1;
      bool terminated = false;
      for (std::int32_t i = 0; i < stored; ++i) {
        name[i] = static_cast<char>(getByte());
        terminated = terminated || name[i] == '\0';
      }
      if (stored > 0 && !terminated) name[stored] = '\0';
      skip(n - stored);
    } else if (tag == TAG_BYTE_BLOCK || tag == TAG_QUAD_BLOCK) {
      // Fixed-size chunks read their own size, whatever n says.
      std::uint8_t* block = tag == TAG_BYTE_BLOCK ? byteBlock : quadBlock;
      const int size = tag == TAG_BYTE_BLOCK ? kByteBlockSize : kQuadBlockSize;
      for (int i = 0; i < size; ++i) block[i] = getByte();
    } else if (tag == TAG_WORD_BLOCK) {
      for (auto& word : wordBlock) {
        word = getByte();
        word |= static_cast<std::uint32_t>(getByte()) << 8;
        word |= static_cast<std::uint32_t>(getByte()) << 16;
        word |= static_cast<std::uint32_t>(getByte()) << 24;
      }
    } else if (tag - TAG_PAGE_BASE < static_cast<std::uint32_t>(kPageCount)) {
      // Decoded into the page's first 16,384 bytes; an absent page counts the bytes only.
      outBuf = pages[tag - TAG_PAGE_BASE];
      outCapacity = kPageSize;
      outLength = 0;
      inSize = static_cast<std::int32_t>(chunkEnd < end ? chunkEnd : end);
      decodeRuns();
      inSize = end;
    } else {
      skip(n);
    }

    if (inPos != chunkEnd) return -1;
  }
  return inPos;
}

// As n calls of getByte, without the loop: a chunk may claim two billion bytes.
void Snapshot::skip(std::int32_t count) {
  if (count <= 0) return;
  const std::int32_t available = inPos < inSize ? inSize - inPos : 0;
  if (count > available) {
    inPos += available;
    inOverrun = 1;
  } else {
    inPos += count;
  }
}

}  // namespace rurarior
