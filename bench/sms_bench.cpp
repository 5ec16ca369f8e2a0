// Speed of the emulator core: whole frames with the picture drawn and sound made (and, as a front
// end needs them, the picture's colours resolved), reported as emulated Master System seconds
// per host second ("x real time"). The ROMs come from the
// command line after the benchmark's own flags, or from RURARIOR_BENCH_ROMS (colon-separated).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "machine.h"

namespace {

std::vector<unsigned char> readRom(const std::string& path) {
  std::vector<unsigned char> bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    unsigned char buffer[65536];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) != 0)
      bytes.insert(bytes.end(), buffer, buffer + count);
    std::fclose(file);
  }
  return bytes;
}

// Frames run per iteration: ten seconds of play, after a first second that is not timed so a
// game's set-up does not count.
constexpr int kFrames = 600;

void runRom(benchmark::State& state, std::string path, bool picture, bool sound, bool colours) {
  const std::vector<unsigned char> rom = readRom(path);
  if (rom.empty()) {
    state.SkipWithError(("cannot read " + path).c_str());
    return;
  }
  auto machine = std::make_unique<sms::Machine>();
  std::vector<std::uint8_t> pixels(sms::kScreenWidth * sms::kMaxActiveLines);
  std::vector<std::uint8_t> resolved(pixels.size());
  std::vector<std::int16_t> samples(4096);
  double frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sms::machinePowerOn(*machine, rom.data(), static_cast<std::uint32_t>(rom.size()), 0,
                        sound ? 44100 : 0);
    for (int i = 0; i < 60; ++i) sms::machineRunFrame(*machine);
    machine->picture = picture ? pixels.data() : nullptr;
    machine->audio = sound ? samples.data() : nullptr;
    machine->audioCapacity = static_cast<int>(samples.size());
    state.ResumeTiming();
    for (int i = 0; i < kFrames; ++i) {
      sms::machineRunFrame(*machine);
      if (colours) sms::machinePictureColours(*machine, resolved.data());
    }
    frames += kFrames;
    benchmark::DoNotOptimize(machine->ram[0]);
    benchmark::DoNotOptimize(resolved[0]);
  }
  // Frames per second divided by the NTSC frame rate: how many times faster than the console.
  state.counters["x_real_time"] =
      benchmark::Counter(frames * 59736.0 / 3579545.0, benchmark::Counter::kIsRate);
  state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> roms(argv + 1, argv + argc);
  if (roms.empty()) {
    const char* list = std::getenv("RURARIOR_BENCH_ROMS");
    std::string text = list ? list : RURARIOR_DEFAULT_BENCH_ROMS;
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t colon = text.find(':', start);
      const std::string item =
          text.substr(start, colon == std::string::npos ? colon : colon - start);
      if (!item.empty()) roms.push_back(item);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  for (const std::string& rom : roms) {
    const std::string name = baseName(rom);
    benchmark::RegisterBenchmark(("Frame/" + name + "/picture+sound").c_str(), runRom, rom, true,
                                 true, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Frame/" + name + "/picture+sound+colours").c_str(), runRom, rom,
                                 true, true, true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Frame/" + name + "/cpu-only").c_str(), runRom, rom, false, false,
                                 false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
