// The payload's speed in mGBA: each ROM built into an image with the payload, booted to the
// game's first frame (the start-up looks through the cartridge for the ROM's end once, which is
// not the game's speed) and run from there for a fixed number of GBA frames, reported as Master
// System frames per GBA frame and where the GBA's cycles go; optionally a profile of the ARM PC,
// sampled every N instructions, by function.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "build_image.h"
#include "payload_gba.h"
#include "press.h"

extern const unsigned char kShippedPayload[];
extern const std::uint32_t kShippedPayloadSize;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using rurarior::gba::Emulator;

const char kUsage[] =
    "Usage: payload_bench [--frames N] [--payload FILE] [--frame-log]\n"
    "                     [--profile SYMBOLS [--every N] [--during A-B] [--top N] [--count "
    "NAME]...]\n"
    "                     [--cycles] [--flow]] [--press KEYS@A-B]... [ROM...]\n"
    "\n"
    "Builds each ROM into an image with the payload (the shipped one unless --payload names\n"
    "another), boots it in mGBA up to the game's first frame, runs it from there for N GBA frames\n"
    "(600) and prints the GBA frames the boot took, Master System frames per GBA frame (over all\n"
    "N, and over the second half alone: `later`) and the average GBA cycles a Master System frame "
    "spent emulating, presenting and\n"
    "waiting for the VBlank, as shares of the GBA's 280,896 cycles a frame. With no ROM: the\n"
    "test ROMs, the sample and the ROMs in the shared folder.\n"
    "--profile reads `arm-none-eabi-nm -n` of the payload's ELF and samples the ARM PC every N\n"
    "instructions (97), then prints the N functions (15) most samples fell in; --during keeps\n"
    "only the samples taken while Master System frames A to B were emulated (a game's slow\n"
    "frames alone). --frame-log prints each Master System frame's number and its emulate, wait\n"
    "and present cycles to stderr. --count (repeatable, with --profile) steps one instruction at "
    "a\n"
    "time and counts how often the function whose name starts with NAME is entered, per Master\n"
    "System frame (of those --during keeps). --addresses prints the most sampled instruction\n"
    "addresses too. --cycles steps one instruction at a time and weights each by the GBA cycles\n"
    "it took (wait states included), so that shares are of time rather than of instructions.\n"
    "--flow prints to stderr, in order, each stretch of instructions spent in one function\n"
    "(of the frames --during keeps) with the GBA cycles it took: the path a frame takes.\n"
    "--press KEYS@A-B holds GBA keys during the measured GBA frames A to B (from 1), as\n"
    "payload_capture takes them, e.g. --press S@30-35 --press R@60-600: a game played.\n";

Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Symbol {
  std::uint32_t address;
  std::string name;
};

// Code symbols of `nm -n` output, in address order.
std::vector<Symbol> readSymbols(const fs::path& path) {
  std::vector<Symbol> symbols;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type) || !std::getline(fields >> std::ws, name)) continue;
    if (type != "t" && type != "T" && type != "W" && type != "w") continue;
    symbols.push_back({static_cast<std::uint32_t>(std::stoul(address, nullptr, 16)), name});
  }
  std::sort(symbols.begin(), symbols.end(),
            [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
  return symbols;
}

const std::string& symbolAt(const std::vector<Symbol>& symbols, std::uint32_t address) {
  static const std::string unknown = "?";
  auto after = std::upper_bound(symbols.begin(), symbols.end(), address,
                                [](std::uint32_t a, const Symbol& s) { return a < s.address; });
  return after == symbols.begin() ? unknown : std::prev(after)->name;
}

struct Totals {
  std::uint32_t smsFrames = 0;
  std::uint64_t emulate = 0, present = 0, wait = 0;
  std::uint32_t counted = 0;  // frames whose cycles are in the sums
};

// Adds the last frame's cycles whenever the record's frame count has moved on.
void account(Emulator& gba, std::uint32_t& seen, Totals& totals, bool log) {
  const rurarior::gba::Record r = gba.record();
  if (r.magic != rurarior::gba::kRecordMagic || r.frames == seen) return;
  seen = r.frames;
  totals.emulate += r.emulateCycles;
  totals.present += r.presentCycles;
  totals.wait += r.waitCycles;
  ++totals.counted;
  if (log)
    std::fprintf(stderr, "%u %u %u %u\n", r.frames, r.emulateCycles, r.waitCycles, r.presentCycles);
}

double share(std::uint64_t cycles, std::uint32_t frames) {
  return frames == 0 ? 0.0 : 100.0 * cycles / frames / rurarior::gba::kCyclesPerFrame;
}

}  // namespace

int main(int argc, char** argv) {
  int gbaFrames = 600;
  int every = 97;
  std::string payloadFile, symbolFile;
  bool frameLog = false;
  std::uint32_t during[2] = {0, ~0u};
  std::size_t topCount = 15;
  std::vector<std::string> counted;
  bool byAddress = false;
  bool byCycles = false;
  bool flow = false;
  std::vector<rurarior::gba::Press> presses;
  std::vector<fs::path> roms;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "payload_bench: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--frames") {
      gbaFrames = std::atoi(value().c_str());
    } else if (arg == "--every") {
      every = std::max(1, std::atoi(value().c_str()));
    } else if (arg == "--frame-log") {
      frameLog = true;
    } else if (arg == "--during") {
      const std::string range = value();
      if (std::sscanf(range.c_str(), "%u-%u", &during[0], &during[1]) != 2) {
        std::fprintf(stderr, "payload_bench: --during needs A-B, not %s\n", range.c_str());
        return 2;
      }
    } else if (arg == "--addresses") {
      byAddress = true;
    } else if (arg == "--cycles") {
      byCycles = true;
    } else if (arg == "--flow") {
      flow = true;
    } else if (arg == "--press") {
      const std::string text = value();
      rurarior::gba::Press press;
      if (!rurarior::gba::parsePress(text, press)) {
        std::fprintf(stderr, "payload_bench: --press needs KEYS@A or KEYS@A-B, not %s\n",
                     text.c_str());
        return 2;
      }
      presses.push_back(press);
    } else if (arg == "--count") {
      counted.push_back(value());
    } else if (arg == "--top") {
      topCount = static_cast<std::size_t>(std::max(1, std::atoi(value().c_str())));
    } else if (arg == "--payload") {
      payloadFile = value();
    } else if (arg == "--profile") {
      symbolFile = value();
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "payload_bench: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    } else {
      roms.emplace_back(arg);
    }
  }
  if (roms.empty()) {
    for (const char* dir : {RURARIOR_BENCH_TEST_ROMS, RURARIOR_BENCH_SHARED_ROMS}) {
      std::vector<fs::path> found;
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(dir, error))
        if (entry.path().extension() == ".sms") found.push_back(entry.path());
      std::sort(found.begin(), found.end());
      roms.insert(roms.end(), found.begin(), found.end());
      if (std::string(dir) == RURARIOR_BENCH_TEST_ROMS) roms.emplace_back(RURARIOR_BENCH_SAMPLE);
    }
  }

  Bytes payload(kShippedPayload, kShippedPayload + kShippedPayloadSize);
  if (!payloadFile.empty()) payload = readFile(payloadFile);
  if (payload.empty()) {
    std::fprintf(stderr, "payload_bench: no payload in %s\n", payloadFile.c_str());
    return 1;
  }
  std::vector<Symbol> symbols;
  if (!symbolFile.empty()) {
    symbols = readSymbols(symbolFile);
    if (symbols.empty()) {
      std::fprintf(stderr, "payload_bench: no code symbols in %s\n", symbolFile.c_str());
      return 1;
    }
  }

  // The entry addresses of the functions to count.
  std::map<std::uint32_t, std::string> entries;
  for (const std::string& name : counted) {
    for (const Symbol& symbol : symbols)
      if (symbol.name.compare(0, name.size(), name) == 0) entries[symbol.address] = symbol.name;
  }
  if (!counted.empty() && entries.empty()) {
    std::fprintf(stderr, "payload_bench: no function to count\n");
    return 1;
  }
  const int stride = entries.empty() && !byCycles && !flow ? every : 1;

  const fs::path work = fs::temp_directory_path() / ("payload-bench-" + std::to_string(getpid()));
  fs::create_directories(work);
  std::printf("%d GBA frames a ROM; cycles are averages per Master System frame, as %% of %u\n",
              gbaFrames, rurarior::gba::kCyclesPerFrame);
  std::printf("%-34s %5s %9s %7s %7s %9s %9s %9s\n", "ROM", "boot", "SMS fr.", "speed", "later",
              "emulate", "present", "wait");
  int status = 0;
  for (const fs::path& rom : roms) {
    const fs::path imagePath = work / "image.gba";
    const rurarior::BuildResult built = rurarior::buildImage(
        payload.data(), payload.size(), imagePath.string().c_str(), rom.string().c_str());
    if (!built.ok()) {
      std::fprintf(stderr, "payload_bench: %s: %s %s\n", rom.string().c_str(),
                   built.message.c_str(), built.detail.c_str());
      status = 1;
      continue;
    }
    const Bytes image = readFile(imagePath);
    Emulator gba;
    if (!gba.boot(image)) {
      std::fprintf(stderr, "payload_bench: %s: mGBA did not take the image\n",
                   rom.string().c_str());
      status = 1;
      continue;
    }
    const std::uint32_t booted = gba.gbaFrame();
    if (!gba.runToFrame(1)) {
      std::fprintf(stderr, "payload_bench: %s: the game did not start\n", rom.string().c_str());
      status = 1;
      continue;
    }
    Totals totals;
    std::uint32_t seen = gba.frames();
    std::map<std::string, std::uint64_t> samples, entered;
    std::map<std::uint32_t, std::uint64_t> addresses;
    std::uint32_t framesKept = 0, lastKept = ~0u;
    std::uint64_t stepped = 0;
    std::uint64_t sampleCount = 0;
    const std::string* flowName = nullptr;
    std::uint64_t flowCycles = 0;
    const std::uint32_t start = gba.gbaFrame();
    // The second half on its own: a game's start (clearing VRAM, loading a level) can cost it
    // frames that its play does not.
    std::uint32_t atHalf = 0;
    bool halfSeen = false;
    while (static_cast<int>(gba.gbaFrame() - start) < gbaFrames) {
      if (!halfSeen && static_cast<int>(gba.gbaFrame() - start) >= gbaFrames / 2) {
        atHalf = gba.frames();
        halfSeen = true;
      }
      std::uint32_t keys = 0;
      const int frameNumber = static_cast<int>(gba.gbaFrame() - start) + 1;
      for (const rurarior::gba::Press& press : presses)
        if (frameNumber >= press.from && frameNumber <= press.to) keys |= press.keys;
      gba.setKeys(keys);
      if (symbols.empty()) {
        gba.runFrame();
      } else {
        const std::uint32_t frame = gba.gbaFrame();
        while (gba.gbaFrame() == frame) {
          // The PC reads ahead of the instruction: 4 bytes in Thumb state, 8 in ARM.
          std::uint32_t at = gba.pc() - (gba.thumb() ? 4 : 8);
          const std::uint64_t before = gba.now();
          for (int i = 0; i < stride; ++i) gba.step();
          // By cycles: the instruction just run, weighted by what it took (wait states, pipeline
          // refills, DMA that stalled it) rather than one sample per instruction.
          const std::uint64_t weight = byCycles ? gba.now() - before : 1;
          if (!byCycles) at = gba.pc() - (gba.thumb() ? 4 : 8);
          // The frame being emulated is the one after the last the record counted.
          const std::uint32_t emulating = gba.frames() + 1;
          if (emulating < during[0] || emulating > during[1]) continue;
          if (!entries.empty()) {
            if (emulating != lastKept) {
              lastKept = emulating;
              ++framesKept;
            }
            const auto entry = entries.find(at);
            if (entry != entries.end()) ++entered[entry->second];
            if (!byCycles && ++stepped % every != 0) continue;
          }
          const std::string& name = symbolAt(symbols, at);
          if (flow) {
            // One line a stretch of instructions in one function: where the time goes in order.
            if (&name != flowName) {
              if (flowName != nullptr)
                std::fprintf(stderr, "%6llu %s\n", static_cast<unsigned long long>(flowCycles),
                             flowName->c_str());
              flowName = &name;
              flowCycles = 0;
            }
            flowCycles += gba.now() - before;
          }
          samples[name] += weight;
          if (byAddress) addresses[at] += weight;
          sampleCount += weight;
        }
      }
      account(gba, seen, totals, frameLog);
    }
    totals.smsFrames = gba.running() ? gba.frames() - 1 : 0;
    const int secondHalf = gbaFrames - gbaFrames / 2;
    const double later =
        halfSeen && secondHalf > 0 ? static_cast<double>(gba.frames() - atHalf) / secondHalf : 0.0;
    std::printf("%-34s %5u %9u %7.3f %7.3f %8.1f%% %8.1f%% %8.1f%%\n",
                rom.filename().string().c_str(), start - booted, totals.smsFrames,
                static_cast<double>(totals.smsFrames) / gbaFrames, later,
                share(totals.emulate, totals.counted), share(totals.present, totals.counted),
                share(totals.wait, totals.counted));
    if (!symbols.empty() && sampleCount != 0) {
      std::vector<std::pair<std::uint64_t, std::string>> top;
      for (const auto& [name, count] : samples) top.emplace_back(count, name);
      std::sort(top.rbegin(), top.rend());
      if (top.size() > topCount) top.resize(topCount);
      for (const auto& [count, name] : top)
        std::printf("    %5.1f%%  %s\n", 100.0 * count / sampleCount, name.c_str());
    }
    if (byAddress && sampleCount != 0) {
      std::vector<std::pair<std::uint64_t, std::uint32_t>> top;
      for (const auto& [address, count] : addresses) top.emplace_back(count, address);
      std::sort(top.rbegin(), top.rend());
      if (top.size() > topCount) top.resize(topCount);
      for (const auto& [count, address] : top)
        std::printf("    %5.1f%%  %08x\n", 100.0 * count / sampleCount, address);
    }
    for (const auto& [name, count] : entered)
      std::printf("    %9.1f a frame  %s\n", framesKept ? double(count) / framesKept : 0.0,
                  name.c_str());
    std::fflush(stdout);
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return status;
}
