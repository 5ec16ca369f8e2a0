// The size probe: the stream size of a fresh record with ten pages, printed for a person to see.
#include <cstdio>
#include <memory>
#include <new>

#include "key_wait.h"
#include "snapshot.h"

namespace rurarior {

void Snapshot::probeSnapshotSize() {
  long size;
  {
    Snapshot record;
    std::unique_ptr<std::uint8_t[]> blocks[kPageCount];
    for (int i = 0; i < kPageCount; ++i) {
      blocks[i].reset(new (std::nothrow) std::uint8_t[kPageSize]);
      record.setPage(i, blocks[i].get());
    }
    record.reset();
    size = record.save(nullptr, 0);
  }
  std::printf("%ld\n", size);
  std::fflush(stdout);
  platform::waitForKey();
}

}  // namespace rurarior
