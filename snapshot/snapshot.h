// The snapshot record: ten 16 KiB memory pages, a name and three small blocks, with the byte
// cursors, the page run-length code and the chunked stream that saves and loads it.
#pragma once

#include <cstdint>

// The default content of page 0, compiled in from data/reference_page.bin.
extern const unsigned char kReferencePage[];
extern const std::uint32_t kReferencePageSize;

namespace rurarior {

class Snapshot {
 public:
  static constexpr int kPageCount = 10;
  static constexpr int kPageSize = 16384;
  static constexpr int kNameSize = 256;  // including the terminating NUL
  static constexpr int kWordCount = 16;
  static constexpr int kByteBlockSize = 30;
  static constexpr int kQuadBlockSize = 4;

  static constexpr std::uint8_t RUN_MARK = 0xFF;

  static constexpr std::uint32_t TAG_CONTAINER = 0x55AA0000;
  static constexpr std::uint32_t TAG_NAME = 0x55AA0001;
  static constexpr std::uint32_t TAG_BYTE_BLOCK = 0x55AA0002;
  static constexpr std::uint32_t TAG_QUAD_BLOCK = 0x55AA0003;
  static constexpr std::uint32_t TAG_WORD_BLOCK = 0x55AA0004;
  static constexpr std::uint32_t TAG_PAGE_BASE = 0x55AA0100;  // + slot 0 to 9

  // No pages, then reset().
  Snapshot();
  // Releases the pages allocatePages() made, whichever slots hold them by then; pages handed in
  // with setPage() or stored in a slot directly are left alone.
  ~Snapshot();
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  // Zero blocks, name "unnamed", every present page zero and page 0 the reference page.
  // Neither allocates nor frees.
  void reset();
  // Gives every slot a fresh zero page owned by the record, releasing every page the record made
  // before. A slot whose allocation fails is left absent. Nothing throws.
  void allocatePages();
  // Stores a caller's page (null allowed) in slot 0 to 9; the caller keeps owning it. A page the
  // record made itself that this replaces is released, unless another slot still holds it.
  // Other indices are ignored.
  void setPage(int index, std::uint8_t* page);
  // Stores value at offset 0 to 16,383 of present page 0 to 9; anything else is ignored.
  void pokePage(int index, int offset, std::uint8_t value);
  // Copies text into name, keeping at most its first 255 characters. Null is ignored.
  void setName(const char* text);
  // Setters of one block entry; indices outside the block are ignored.
  void setWord(int index, std::uint32_t value);
  void setByteBlock(int index, std::uint8_t value);
  void setQuadBlock(int index, std::uint8_t value);

  // Write cursor: stores b at outBuf[outLength] while outBuf is set and outLength < outCapacity,
  // and always counts it (the count stops at the largest int32 rather than overflow).
  void putByte(std::uint8_t b);
  void putWord16(std::uint16_t v);  // big-endian
  void putWord32(std::uint32_t v);  // big-endian
  // Read cursor: the byte at inPos while inPos < inSize; past the end 0, with inOverrun set.
  std::uint8_t getByte();
  std::uint16_t getWord16();  // big-endian
  std::uint32_t getWord32();  // big-endian

  // Appends the run-length code of page[0 .. 16,383] through the write cursor.
  void encodePage(const std::uint8_t* page);
  // Decodes tokens from inPos until inSize through the write cursor; a token cut off by inSize
  // reads zeros for its missing bytes.
  void decodeRuns();

  // Writes the stream of the record into buffer[0 .. capacity-1] (buffer may be null) and
  // returns its full length, whether or not it fitted. Allocates nothing.
  std::int32_t save(std::uint8_t* buffer, std::int32_t capacity);
  // Reads a stream from data[0 .. length-1] into the record. Returns -1 when the stream is
  // rejected (whatever was read before stays), otherwise the bytes consumed: 8 + L.
  std::int32_t load(const std::uint8_t* data, std::int32_t length);

  // Console self-check: prints the stream size of a fresh record with ten pages ("146") and
  // waits for one key where standard input is a console.
  static void probeSnapshotSize();

  // The record, in this order.
  std::uint8_t* pages[kPageCount] = {};
  char name[kNameSize] = {};
  std::uint32_t wordBlock[kWordCount];
  std::uint8_t byteBlock[kByteBlockSize];
  std::uint8_t quadBlock[kQuadBlockSize];

  // The cursors; they mean something only during one operation.
  std::uint8_t* outBuf = nullptr;
  std::int32_t outCapacity = 0;
  std::int32_t outLength = 0;
  const std::uint8_t* inData = nullptr;
  std::int32_t inSize = 0;
  std::int32_t inPos = 0;
  // Set by any read past inSize; never cleared by the record, so a caller can see that some
  // read ran short.
  std::uint8_t inOverrun = 0;

 private:
  void releaseOwnedPages();
  void putBytes(const std::uint8_t* bytes, std::int32_t count);
  void putRun(std::uint8_t value, std::int32_t count);
  void decodeInPlace();
  void advanceOut(std::int32_t count);
  void putChunk(std::uint32_t tag, const std::uint8_t* payload, std::int32_t count);
  void skip(std::int32_t count);

  // The pages allocatePages() made, by address: the slots are public and may be assigned
  // directly, so a slot says nothing about who owns what it holds.
  std::uint8_t* ownedPages_[kPageCount] = {};
};

}  // namespace rurarior
