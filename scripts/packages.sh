# Sourced by run.sh and test.sh: installs the Debian packages that are missing, and only those.
# ensure_packages [--i386] PACKAGE...   (--i386 first enables the i386 architecture, for wine32)

ensure_packages() {
  local want_i386=0
  if [ "${1:-}" = "--i386" ]; then
    want_i386=1
    shift
  fi
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || {
      echo "Missing packages (${missing[*]}); run as root or install sudo." >&2
      return 1
    }
    sudo=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  if [ "$want_i386" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
  fi
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
}

# What the native build and its tests need.
NATIVE_PACKAGES=(cmake ninja-build g++ libgtest-dev pkg-config libzip-dev)

# The default payload's cross build and the emulator test that runs it (libmgba, libpng).
PAYLOAD_PACKAGES=(gcc-arm-none-eabi libmgba-dev libpng-dev)

# The emulator core's references and test ROMs: MAME runs the same ROMs for comparison, pasmo
# assembles our own test ROMs, libpng writes run --png pictures.
EMULATOR_PACKAGES=(mame pasmo libpng-dev)

# What the Windows cross build and its tests under Wine need (wine32 wants --i386). GoogleTest
# comes as sources (googletest) and is built inside the Windows tree; imagemagick takes the
# screenshots.
WIN32_PACKAGES=(g++-mingw-w64-i686 g++-mingw-w64-i686-posix binutils-mingw-w64-i686 googletest
                wine wine32 xvfb xdotool imagemagick)

# The libFuzzer build of the snapshot reader (test.sh) and the benchmarks (scripts/bench.sh).
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
BENCH_PACKAGES=(cmake ninja-build g++ libbenchmark-dev)

# The payload's pictures in docs/ (scripts/payload_animation.sh): imagemagick makes the GIF.
DOCS_PACKAGES=(imagemagick)
