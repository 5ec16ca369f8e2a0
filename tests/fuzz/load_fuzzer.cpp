// libFuzzer target for Snapshot::load: any bytes, under AddressSanitizer and
// UndefinedBehaviorSanitizer. Besides memory safety it checks what load promises: -1 or the
// container's end, a terminated name, a record that saves and loads back to the same stream, and
// a page decoder that agrees with the one-byte-at-a-time reading of the code.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "plain_page_code.h"
#include "snapshot.h"

namespace {

using rurarior::Snapshot;

void require(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::uint8_t> saveAll(Snapshot& record) {
  std::vector<std::uint8_t> stream(static_cast<std::size_t>(record.save(nullptr, 0)));
  require(record.save(stream.data(), static_cast<std::int32_t>(stream.size())) ==
          static_cast<std::int32_t>(stream.size()));
  return stream;
}

// A record with slots 3, 7 and 8 absent and the other pages handed in. The page memory is kept
// from run to run (reset clears it) because allocating 160 KiB a run would slow the fuzzer down.
class Fixture {
 public:
  explicit Fixture(std::vector<std::uint8_t>* memory) {
    for (int i = 0; i < Snapshot::kPageCount; ++i) {
      if (i == 3 || i == 7 || i == 8) continue;
      memory[i].resize(Snapshot::kPageSize);
      record.setPage(i, memory[i].data());
    }
    record.reset();
  }
  Snapshot record;
};

std::vector<std::uint8_t> firstPages[Snapshot::kPageCount];
std::vector<std::uint8_t> secondPages[Snapshot::kPageCount];

void checkDecoder(const std::uint8_t* data, std::int32_t size) {
  Snapshot record;
  std::vector<std::uint8_t> page(Snapshot::kPageSize, 0xA5);
  record.outBuf = page.data();
  record.outCapacity = Snapshot::kPageSize;
  record.outLength = 0;
  record.inData = data;
  record.inSize = size;
  record.inPos = 0;
  record.decodeRuns();
  const auto plain = rurarior::test::plainDecode(data, size, Snapshot::kPageSize);
  require(record.inPos == size);
  require(page == plain.stored);
  require(record.outLength == plain.length);
  require((record.inOverrun != 0) == plain.overrun);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return 0;
  const std::int32_t length = static_cast<std::int32_t>(size);

  Fixture first(firstPages);
  const std::int32_t result = first.record.load(data, length);
  require(std::memchr(first.record.name, 0, Snapshot::kNameSize) != nullptr);
  if (result != -1) {
    require(result >= 8 && result <= length);
    const std::uint32_t declared =
        static_cast<std::uint32_t>(data[4]) << 24 | data[5] << 16 | data[6] << 8 | data[7];
    require(static_cast<std::uint32_t>(result - 8) == declared);
  }

  // Whatever load left, save and load agree with each other.
  const std::vector<std::uint8_t> saved = saveAll(first.record);
  Fixture second(secondPages);
  require(second.record.load(saved.data(), static_cast<std::int32_t>(saved.size())) ==
          static_cast<std::int32_t>(saved.size()));
  require(saveAll(second.record) == saved);

  checkDecoder(data, length < 256 ? length : 256);
  return 0;
}
