// rurarior-size-probe: prints the stream size of a fresh snapshot record and waits for a key.
#include "snapshot.h"

int main() {
  rurarior::Snapshot::probeSnapshotSize();
  return 0;
}
