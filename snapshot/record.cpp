// The snapshot record's set-up, setters and page ownership.
#include <cstring>
#include <new>

#include "snapshot.h"

namespace rurarior {

Snapshot::Snapshot() {
  reset();
}

Snapshot::~Snapshot() {
  releaseOwnedPages();
}

void Snapshot::releaseOwnedPages() {
  for (auto*& page : ownedPages_) {
    delete[] page;
    page = nullptr;
  }
}

void Snapshot::reset() {
  std::memset(wordBlock, 0, sizeof wordBlock);
  std::memset(byteBlock, 0, sizeof byteBlock);
  std::memset(quadBlock, 0, sizeof quadBlock);
  setName("unnamed");
  for (auto* page : pages)
    if (page) std::memset(page, 0, kPageSize);
  if (pages[0]) std::memcpy(pages[0], kReferencePage, kPageSize);
}

void Snapshot::allocatePages() {
  releaseOwnedPages();
  for (int i = 0; i < kPageCount; ++i) {
    auto* page = new (std::nothrow) std::uint8_t[kPageSize];
    if (page) std::memset(page, 0, kPageSize);
    pages[i] = page;
    ownedPages_[i] = page;
  }
}

void Snapshot::setPage(int index, std::uint8_t* page) {
  if (index < 0 || index >= kPageCount) return;
  std::uint8_t* const replaced = pages[index];
  pages[index] = page;
  // Handing back the record's own page keeps it the record's, so that it is still released.
  if (!replaced || replaced == page) return;
  for (const auto* held : pages)
    if (held == replaced) return;  // still in use: released with the record
  for (auto*& owned : ownedPages_) {
    if (owned == replaced) {
      delete[] owned;
      owned = nullptr;
    }
  }
}

void Snapshot::pokePage(int index, int offset, std::uint8_t value) {
  if (index < 0 || index >= kPageCount || !pages[index]) return;
  if (offset < 0 || offset >= kPageSize) return;
  pages[index][offset] = value;
}

void Snapshot::setName(const char* text) {
  if (!text) return;
  std::size_t length = 0;
  while (length < kNameSize - 1 && text[length] != '\0') ++length;
  std::memcpy(name, text, length);
  name[length] = '\0';
}

void Snapshot::setWord(int index, std::uint32_t value) {
  if (index >= 0 && index < kWordCount) wordBlock[index] = value;
}

void Snapshot::setByteBlock(int index, std::uint8_t value) {
  if (index >= 0 && index < kByteBlockSize) byteBlock[index] = value;
}

void Snapshot::setQuadBlock(int index, std::uint8_t value) {
  if (index >= 0 && index < kQuadBlockSize) quadBlock[index] = value;
}

}  // namespace rurarior
