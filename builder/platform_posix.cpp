// File identity, temporary files and the atomic replace on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform.h"

namespace rurarior::platform {
namespace {

std::string errnoText() {
  return std::strerror(errno);
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows symbolic links the way opening the path would, also to a target that does not exist
// yet (a dangling link makes "wb" create its target).
bool followLinks(const std::string& path, std::string& resolved, std::string& reason) {
  resolved = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info;
    if (lstat(resolved.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
    const ssize_t length = readlink(resolved.c_str(), &link[0], link.size());
    if (length < 0) {
      reason = errnoText();
      return false;
    }
    link.resize(static_cast<std::size_t>(length));
    resolved = (!link.empty() && link[0] == '/') ? link : folderOf(resolved) + "/" + link;
  }
  reason = std::strerror(ELOOP);
  return false;
}

}  // namespace

bool examineOutput(const char* outputPath, std::FILE* rom, OutputTarget& target,
                   std::string& reason) {
  if (!followLinks(outputPath, target.path, reason)) return false;
  struct stat output;
  if (stat(target.path.c_str(), &output) != 0) {
    if (errno != ENOENT) {
      reason = errnoText();
      return false;
    }
    target.kind = OutputKind::missing;
    return true;
  }
  struct stat romInfo;
  if (fstat(fileno(rom), &romInfo) != 0) {
    reason = errnoText();
    return false;
  }
  target.sameAsRom = output.st_dev == romInfo.st_dev && output.st_ino == romInfo.st_ino;
  target.kind = S_ISREG(output.st_mode) ? OutputKind::regular : OutputKind::special;
  target.mode = output.st_mode & 07777;
  return true;
}

bool mayWrite(const OutputTarget& target, std::string& reason) {
  // Asking open() itself gives the same answer "wb" would, also for root and read-only mounts.
  const int fd = open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    reason = errnoText();
    return false;
  }
  close(fd);
  return true;
}

std::FILE* createTemporary(const OutputTarget& target, std::string& temporaryPath,
                           std::string& reason) {
  const std::string folder = folderOf(target.path);
  const std::size_t slash = target.path.rfind('/');
  std::string base = slash == std::string::npos ? target.path : target.path.substr(slash + 1);
  // Keep the temporary name within the 255 bytes a name may have, however long the output's is.
  if (base.size() > 200) base.resize(200);
  // A new file gets what "wb" would give it (0666 less the umask); a replaced one keeps its mode.
  const mode_t mode = target.kind == OutputKind::regular ? static_cast<mode_t>(target.mode) : 0666;
  unsigned seed = static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(std::time(nullptr));
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 1103515245u + 12345u;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", seed);
    temporaryPath = folder + "/." + base + suffix;
    const int fd = open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      reason = errnoText();
      return nullptr;
    }
    if (target.kind == OutputKind::regular) fchmod(fd, mode);  // the umask must not narrow it
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
      reason = errnoText();
      close(fd);
      unlink(temporaryPath.c_str());
    }
    return file;
  }
  reason = "no free temporary file name";
  return nullptr;
}

bool syncToDisk(std::FILE* file, bool special, std::string& reason) {
  if (fsync(fileno(file)) == 0) return true;
  // Devices and pipes often cannot be synced; their bytes have gone where they go.
  if (special && (errno == EINVAL || errno == ENOTSUP || errno == EROFS)) return true;
  reason = errnoText();
  return false;
}

bool replaceOutput(const std::string& temporaryPath, const OutputTarget& target,
                   std::string& reason) {
  if (rename(temporaryPath.c_str(), target.path.c_str()) != 0) {
    reason = errnoText();
    return false;
  }
  // Make the new name itself durable; a folder that cannot be synced costs nothing.
  const int folder = open(folderOf(target.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}

void removeFile(const std::string& path) {
  unlink(path.c_str());
}

void showMessage(const char* text, const char* caption) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
}

}  // namespace rurarior::platform
