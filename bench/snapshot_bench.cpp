// Speed of the page code and the stream against memcpy of the same bytes, with the plain
// one-byte-at-a-time reading of the code beside it. Before timing, the program checks that the
// record's code gives exactly the plain reading's bytes. The global allocation functions count
// calls, so the "allocations" counters show what save and load allocate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "plain_page_code.h"
#include "snapshot_test_support.h"

namespace {

long gAllocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  ++gAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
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

namespace {

using rurarior::Snapshot;
using rurarior::test::Page;
using rurarior::test::Stream;

enum Kind { kZero, kRandom, kMixed };

const Page& page(int kind) {
  static const Page pages[] = {rurarior::test::zeroPage(), rurarior::test::randomPage(1),
                               rurarior::test::mixedPage(2)};
  return pages[kind];
}

const char* kindName(int kind) {
  static const char* names[] = {"zero", "random", "mixed"};
  return names[kind];
}

void BM_Memcpy(benchmark::State& state) {
  const Page& source = page(static_cast<int>(state.range(0)));
  Page target(Snapshot::kPageSize);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), Snapshot::kPageSize);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(kindName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(state.iterations() * Snapshot::kPageSize);
}

void BM_EncodePage(benchmark::State& state) {
  const Page& source = page(static_cast<int>(state.range(0)));
  Stream code(2 * Snapshot::kPageSize);
  Snapshot record;
  for (auto _ : state) {
    record.outBuf = code.data();
    record.outCapacity = static_cast<std::int32_t>(code.size());
    record.outLength = 0;
    record.encodePage(source.data());
    benchmark::DoNotOptimize(record.outLength);
    benchmark::ClobberMemory();
  }
  state.SetLabel(kindName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(state.iterations() * Snapshot::kPageSize);
}

void BM_DecodeRuns(benchmark::State& state) {
  const Stream code = rurarior::test::plainEncode(page(static_cast<int>(state.range(0))));
  Page target(Snapshot::kPageSize);
  Snapshot record;
  for (auto _ : state) {
    record.outBuf = target.data();
    record.outCapacity = Snapshot::kPageSize;
    record.outLength = 0;
    record.inData = code.data();
    record.inSize = static_cast<std::int32_t>(code.size());
    record.inPos = 0;
    record.decodeRuns();
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(kindName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(state.iterations() * Snapshot::kPageSize);
}

void BM_PlainEncode(benchmark::State& state) {
  const Page& source = page(static_cast<int>(state.range(0)));
  Stream code(2 * Snapshot::kPageSize);
  for (auto _ : state) {
    rurarior::test::PlainWriter out{code.data(), static_cast<std::int32_t>(code.size()), 0};
    rurarior::test::plainEncode(out, source.data());
    benchmark::DoNotOptimize(out.length);
    benchmark::ClobberMemory();
  }
  state.SetLabel(kindName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(state.iterations() * Snapshot::kPageSize);
}

void BM_PlainDecode(benchmark::State& state) {
  const Stream code = rurarior::test::plainEncode(page(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto result = rurarior::test::plainDecode(code.data(), static_cast<std::int32_t>(code.size()),
                                              Snapshot::kPageSize);
    benchmark::DoNotOptimize(result.stored.data());
  }
  state.SetLabel(kindName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(state.iterations() * Snapshot::kPageSize);
}

// Ten present pages, each of the mixed kind but different.
void fill(Snapshot& record) {
  record.allocatePages();
  record.reset();
  for (int i = 0; i < Snapshot::kPageCount; ++i)
    std::memcpy(record.pages[i],
                rurarior::test::mixedPage(static_cast<std::uint32_t>(10 + i)).data(),
                Snapshot::kPageSize);
}

void BM_SaveTenPages(benchmark::State& state) {
  Snapshot record;
  fill(record);
  Stream stream = rurarior::test::saveAll(record);
  const long before = gAllocations;
  for (auto _ : state) {
    benchmark::DoNotOptimize(record.save(stream.data(), static_cast<std::int32_t>(stream.size())));
    benchmark::ClobberMemory();
  }
  state.counters["allocations"] = static_cast<double>(gAllocations - before);
  state.counters["stream_bytes"] = static_cast<double>(stream.size());
  state.SetBytesProcessed(state.iterations() * Snapshot::kPageCount * Snapshot::kPageSize);
}

void BM_SaveSizingOnly(benchmark::State& state) {
  Snapshot record;
  fill(record);
  const long before = gAllocations;
  for (auto _ : state) benchmark::DoNotOptimize(record.save(nullptr, 0));
  state.counters["allocations"] = static_cast<double>(gAllocations - before);
  state.SetBytesProcessed(state.iterations() * Snapshot::kPageCount * Snapshot::kPageSize);
}

void BM_LoadTenPages(benchmark::State& state) {
  Snapshot source;
  fill(source);
  const Stream stream = rurarior::test::saveAll(source);
  Snapshot record;
  record.allocatePages();
  const long before = gAllocations;
  for (auto _ : state) {
    benchmark::DoNotOptimize(record.load(stream.data(), static_cast<std::int32_t>(stream.size())));
    benchmark::ClobberMemory();
  }
  state.counters["allocations"] = static_cast<double>(gAllocations - before);
  state.SetBytesProcessed(state.iterations() * Snapshot::kPageCount * Snapshot::kPageSize);
}

void BM_MemcpyTenPages(benchmark::State& state) {
  Snapshot source;
  fill(source);
  Page target(Snapshot::kPageCount * Snapshot::kPageSize);
  for (auto _ : state) {
    for (int i = 0; i < Snapshot::kPageCount; ++i)
      std::memcpy(target.data() + i * Snapshot::kPageSize, source.pages[i], Snapshot::kPageSize);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * Snapshot::kPageCount * Snapshot::kPageSize);
}

// With --benchmark_repetitions=N the fastest run is reported too ("_min"): on a busy machine it
// is the steadiest figure.
double fastest(const std::vector<double>& times) {
  return *std::min_element(times.begin(), times.end());
}

BENCHMARK(BM_Memcpy)->DenseRange(kZero, kMixed)->ComputeStatistics("min", fastest);
BENCHMARK(BM_EncodePage)->DenseRange(kZero, kMixed)->ComputeStatistics("min", fastest);
BENCHMARK(BM_PlainEncode)->DenseRange(kZero, kMixed)->ComputeStatistics("min", fastest);
BENCHMARK(BM_DecodeRuns)->DenseRange(kZero, kMixed)->ComputeStatistics("min", fastest);
BENCHMARK(BM_PlainDecode)->DenseRange(kZero, kMixed)->ComputeStatistics("min", fastest);
BENCHMARK(BM_MemcpyTenPages)->ComputeStatistics("min", fastest);
BENCHMARK(BM_SaveTenPages)->ComputeStatistics("min", fastest);
BENCHMARK(BM_SaveSizingOnly)->ComputeStatistics("min", fastest);
BENCHMARK(BM_LoadTenPages)->ComputeStatistics("min", fastest);

// The timed code must give the plain reading's bytes.
bool sameAsPlain() {
  for (int kind = kZero; kind <= kMixed; ++kind) {
    const Stream code = rurarior::test::encode(page(kind));
    if (code != rurarior::test::plainEncode(page(kind))) return false;
    Snapshot record;
    Page decoded(Snapshot::kPageSize);
    record.outBuf = decoded.data();
    record.outCapacity = Snapshot::kPageSize;
    record.outLength = 0;
    record.inData = code.data();
    record.inSize = static_cast<std::int32_t>(code.size());
    record.inPos = 0;
    record.decodeRuns();
    if (decoded != page(kind)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!sameAsPlain()) {
    std::fprintf(stderr, "the page code differs from the plain reading\n");
    return 1;
  }
  std::printf("page code output: identical to the plain reading\n");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
