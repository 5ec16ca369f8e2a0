// Reads Master System ROMs out of zip archives, through libzip where the build has it.
#include "rom_input.h"

#include <sys/stat.h>

#include <cctype>

#ifdef RURARIOR_HAVE_LIBZIP
#include <dlfcn.h>
#include <zip.h>
#endif

namespace rurarior {
namespace {

bool endsWithNoCase(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - suffix.size() + i])) !=
        suffix[i])
      return false;
  return true;
}

std::size_t findNoCase(const std::string& text, const std::string& needle) {
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    std::size_t j = 0;
    while (j < needle.size() && std::tolower(static_cast<unsigned char>(text[i + j])) == needle[j])
      ++j;
    if (j == needle.size()) return i;
  }
  return std::string::npos;
}

bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

#ifdef RURARIOR_HAVE_LIBZIP

// libzip is loaded the first time an archive is read, not when the program starts: with the
// compression and crypto libraries it needs it takes longer to load than a plain build runs.
#define RURARIOR_ZIP_FUNCTIONS(X)                                                     \
  X(zip_open)                                                                         \
  X(zip_discard) X(zip_error_init_with_code) X(zip_error_strerror) X(zip_error_fini)  \
      X(zip_strerror) X(zip_stat_index) X(zip_fopen_index) X(zip_fread) X(zip_fclose) \
          X(zip_file_strerror) X(zip_name_locate) X(zip_get_num_entries) X(zip_get_name)

struct Zip {
#define RURARIOR_ZIP_MEMBER(name) decltype(&::name) name = nullptr;
  RURARIOR_ZIP_FUNCTIONS(RURARIOR_ZIP_MEMBER)
#undef RURARIOR_ZIP_MEMBER
};

// The library's functions, or null with the reason when it cannot be loaded.
const Zip* loadZip(std::string& error) {
  static Zip zip;
  static bool tried = false;
  static std::string failure;
  if (!tried) {
    tried = true;
    void* library = dlopen(RURARIOR_LIBZIP_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* text = dlerror();
      failure = text ? text : "it could not be loaded";
    }
#define RURARIOR_ZIP_RESOLVE(name)                                                  \
  if (library && failure.empty()) {                                                 \
    zip.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));          \
    if (!zip.name) failure = std::string(RURARIOR_LIBZIP_SONAME " lacks ") + #name; \
  }
    RURARIOR_ZIP_FUNCTIONS(RURARIOR_ZIP_RESOLVE)
#undef RURARIOR_ZIP_RESOLVE
  }
  if (!failure.empty()) {
    error = "zip archives are read with libzip (" RURARIOR_LIBZIP_SONAME "): " + failure;
    return nullptr;
  }
  return &zip;
}

std::string zipErrorText(const Zip& zip, int code) {
  zip_error_t error;
  zip.zip_error_init_with_code(&error, code);
  std::string text = zip.zip_error_strerror(&error);
  zip.zip_error_fini(&error);
  return text;
}

bool readEntry(const Zip& zip, zip_t* archive, zip_uint64_t index,
               std::vector<unsigned char>& bytes, std::string& reason) {
  std::string error;
  zip_stat_t info;
  if (zip.zip_stat_index(archive, index, 0, &info) != 0 || !(info.valid & ZIP_STAT_SIZE)) {
    reason = zip.zip_strerror(archive);
    return false;
  }
  if (info.size > kMaxArchivedRom) {
    reason = "the entry is larger than 64 MiB, too large for a Master System ROM";
    return false;
  }
  zip_file_t* file = zip.zip_fopen_index(archive, index, 0);
  if (!file) {
    reason = zip.zip_strerror(archive);
    return false;
  }
  bytes.resize(static_cast<std::size_t>(info.size));
  std::size_t filled = 0;
  while (error.empty() && filled < bytes.size()) {
    const zip_int64_t count = zip.zip_fread(file, bytes.data() + filled, bytes.size() - filled);
    if (count < 0)
      error = std::string("the entry could not be read: ") + zip.zip_file_strerror(file);
    else if (count == 0)
      error = "the entry ends after " + std::to_string(filled) + " of the " +
              std::to_string(bytes.size()) + " bytes it declares";
    else
      filled += static_cast<std::size_t>(count);
  }
  // One more read lets libzip reach the entry's end and check its CRC.
  unsigned char extra;
  const zip_int64_t more = error.empty() ? zip.zip_fread(file, &extra, 1) : 0;
  if (more < 0)
    error = std::string("the entry could not be read: ") + zip.zip_file_strerror(file);
  else if (more > 0)
    error = "the entry holds more than the " + std::to_string(bytes.size()) + " bytes it declares";
  zip.zip_fclose(file);
  reason = error;
  return error.empty();
}

#endif

}  // namespace

bool archivesSupported() {
#ifdef RURARIOR_HAVE_LIBZIP
  return true;
#else
  return false;
#endif
}

void parseRomArgument(const std::string& argument, RomInput& input) {
  input = RomInput();
  input.argument = argument;
  input.file = argument;
  if (endsWithNoCase(argument, ".zip")) {
    input.inArchive = true;
    return;
  }
  // "x.zip:entry" unless a file of exactly that name exists (a colon is legal in POSIX names).
  const std::size_t split = findNoCase(argument, ".zip:");
  if (split != std::string::npos && !exists(argument)) {
    input.inArchive = true;
    input.file = argument.substr(0, split + 4);
    input.entry = argument.substr(split + 5);
  }
}

bool loadRomInput(RomInput& input, std::string& error) {
  if (!input.inArchive) return true;
#ifdef RURARIOR_HAVE_LIBZIP
  const Zip* zip = loadZip(error);
  if (!zip) return false;
  int code = 0;
  zip_t* archive = zip->zip_open(input.file.c_str(), ZIP_RDONLY, &code);
  if (!archive) {
    error = "not a readable zip archive: " + zipErrorText(*zip, code);
    return false;
  }
  zip_int64_t chosen = -1;
  if (!input.entry.empty()) {
    chosen = zip->zip_name_locate(archive, input.entry.c_str(), 0);
    if (chosen < 0) error = "the archive has no entry '" + input.entry + "'";
  } else {
    std::vector<std::string> candidates;
    const zip_int64_t count = zip->zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      const char* name = zip->zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
      if (name && endsWithNoCase(name, ".sms")) {
        candidates.push_back(name);
        chosen = i;
      }
    }
    if (candidates.empty()) {
      error = "the archive holds no .sms file";
      chosen = -1;
    } else if (candidates.size() > 1) {
      error = "the archive holds several .sms files (";
      for (std::size_t i = 0; i < candidates.size(); ++i) error += (i ? ", " : "") + candidates[i];
      error += "); choose one with " + input.file + ":ENTRY";
      chosen = -1;
    } else {
      input.entry = candidates.front();
    }
  }
  const bool ok = chosen >= 0 &&
                  readEntry(*zip, archive, static_cast<zip_uint64_t>(chosen), input.bytes, error);
  zip->zip_discard(archive);
  return ok;
#else
  error = "this build of rurarior-cli reads no zip archives; unzip the ROM first";
  return false;
#endif
}

}  // namespace rurarior
