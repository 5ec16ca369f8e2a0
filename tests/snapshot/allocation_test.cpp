// What the snapshot module allocates: pages in allocatePages (a failure leaves the slot absent)
// and nothing at all in save and load. The global allocation functions are replaced here to
// count calls and to fail chosen ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "snapshot_test_support.h"

namespace {

int gAllocations = 0;
int gFailArrayAt = -1;  // the index of the next array allocation to fail, or -1
int gArrayAllocations = 0;

void* allocate(std::size_t size) {
  ++gAllocations;
  return std::malloc(size ? size : 1);
}

void* allocateArray(std::size_t size) {
  if (gArrayAllocations++ == gFailArrayAt) return nullptr;
  return allocate(size);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = allocateArray(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocateArray(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace rurarior {
namespace {

TEST(SnapshotAllocation, AFailedPageLeavesItsSlotAbsent) {
  Snapshot record;
  record.allocatePages();
  gArrayAllocations = 0;
  gFailArrayAt = 3;
  record.allocatePages();  // must not throw
  gFailArrayAt = -1;
  for (int i = 0; i < Snapshot::kPageCount; ++i) {
    if (i == 3) {
      EXPECT_EQ(record.pages[i], nullptr);
    } else {
      ASSERT_NE(record.pages[i], nullptr) << i;
    }
  }
  record.reset();
  record.pokePage(3, 0, 1);
  EXPECT_EQ(record.save(nullptr, 0), 146);
}

TEST(SnapshotAllocation, SaveAndLoadAllocateNothing) {
  Snapshot record;
  record.allocatePages();
  record.reset();
  for (int i = 0; i < Snapshot::kPageCount; ++i)
    std::memcpy(record.pages[i], test::mixedPage(static_cast<std::uint32_t>(i)).data(), 16384);
  const test::Stream stream = test::saveAll(record);

  gAllocations = 0;
  const std::int32_t size = record.save(nullptr, 0);
  EXPECT_EQ(gAllocations, 0) << "save(null, 0)";
  EXPECT_EQ(size, static_cast<std::int32_t>(stream.size()));

  test::Stream buffer(stream.size());
  gAllocations = 0;
  record.save(buffer.data(), size);
  EXPECT_EQ(gAllocations, 0) << "save into a buffer";
  gAllocations = 0;
  EXPECT_EQ(record.load(stream.data(), size), size);
  EXPECT_EQ(gAllocations, 0) << "load";
}

}  // namespace
}  // namespace rurarior
