// File identity, temporary files and the atomic replace on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

std::string baseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The real name of a folder, or empty when it cannot be found.
std::string realFolder(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return std::string();
  std::string result = real;
  std::free(real);
  return result;
}

// The descriptor number when `link` is an entry of this process's own descriptor folder
// (/proc/self/fd/1, /dev/fd/1 and /dev/stdout lead there), otherwise -1. Such a link names a file
// the process has open already, perhaps one that has no name at all (a pipe).
int ownDescriptor(const std::string& link) {
  const std::string name = baseOf(link);
  if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  const std::string ownFolder = realFolder("/proc/self/fd");  // not kept: a fork has its own
  if (ownFolder.empty() || realFolder(folderOf(link)) != ownFolder) return -1;
  return std::atoi(name.c_str());
}

// Follows symbolic links the way opening the path would, also to a target that does not exist
// yet (a dangling link makes "wb" create its target). Stops at a link to an own descriptor.
bool followLinks(const std::string& path, std::string& resolved, int& descriptor,
                 std::string& reason) {
  resolved = path;
  descriptor = -1;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info;
    if (lstat(resolved.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    descriptor = ownDescriptor(resolved);
    if (descriptor >= 0) return true;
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

FileIdentity identityOf(const struct stat& info) {
  FileIdentity identity;
  identity.volume = static_cast<unsigned long long>(info.st_dev);
  identity.index = static_cast<unsigned long long>(info.st_ino);
  return identity;
}

// While a temporary file has a name, SIGINT, SIGTERM and SIGHUP remove it before they take
// their usual course; a signal the process ignores stays ignored.
const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kCleanupSignals / sizeof kCleanupSignals[0];
char gNamed[PATH_MAX];
volatile sig_atomic_t gHaveNamed = 0;
struct sigaction gSaved[kSignalCount];
bool gInstalled[kSignalCount] = {};

void removeNamedAndPassOn(int signal) {
  if (gHaveNamed) unlink(gNamed);
  gHaveNamed = 0;
  for (int i = 0; i < kSignalCount; ++i)
    if (kCleanupSignals[i] == signal) sigaction(signal, &gSaved[i], nullptr);
  raise(signal);  // delivered, to the previous handling, once this handler returns
}

void guardName(const std::string& path) {
  if (path.size() >= sizeof gNamed) return;
  std::memcpy(gNamed, path.c_str(), path.size() + 1);
  gHaveNamed = 1;
  for (int i = 0; i < kSignalCount; ++i) {
    if (gInstalled[i]) continue;
    struct sigaction action = {};
    action.sa_handler = removeNamedAndPassOn;
    sigemptyset(&action.sa_mask);
    for (int signal : kCleanupSignals) sigaddset(&action.sa_mask, signal);
    if (sigaction(kCleanupSignals[i], nullptr, &gSaved[i]) != 0) continue;
    if (gSaved[i].sa_handler == SIG_IGN) continue;
    gInstalled[i] = sigaction(kCleanupSignals[i], &action, nullptr) == 0;
  }
}

void unguardName() {
  gHaveNamed = 0;
  for (int i = 0; i < kSignalCount; ++i) {
    if (gInstalled[i]) sigaction(kCleanupSignals[i], &gSaved[i], nullptr);
    gInstalled[i] = false;
  }
}

// A hidden name beside the output that no file has yet, opened with O_EXCL by the caller.
std::string temporaryName(const std::string& folder, const std::string& outputPath,
                          unsigned& seed) {
  std::string base = baseOf(outputPath);
  // Keep the temporary name within the 255 bytes a name may have, however long the output's is.
  if (base.size() > 200) base.resize(200);
  seed = seed * 1103515245u + 12345u;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%08x.tmp", seed);
  return folder + "/." + base + suffix;
}

unsigned freshSeed() {
  return static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(std::time(nullptr)) ^
         static_cast<unsigned>(std::clock());
}

// A file system that cannot make unnamed files says so with one of these.
bool unnamedUnsupported(int code) {
  return code == EOPNOTSUPP || code == EISDIR || code == EINVAL;
}

std::string folderProblem(const std::string& folder) {
  return "no new file can be made in the folder " + folder + ": " + errnoText();
}

// Gives an unnamed file the name `name`; false (errno set) when it cannot.
bool linkUnnamed(int descriptor, const std::string& name) {
  char fdPath[32];
  std::snprintf(fdPath, sizeof fdPath, "/proc/self/fd/%d", descriptor);
  return linkat(AT_FDCWD, fdPath, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

void syncFolder(const std::string& path) {
  // Make the new name itself durable; a folder that cannot be synced costs nothing.
  const int folder = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
}

}  // namespace

bool examineOutput(const char* outputPath, std::FILE* rom, OutputTarget& target,
                   std::string& reason) {
  if (!followLinks(outputPath, target.path, target.descriptor, reason)) return false;
  struct stat output;
  // The path as given, resolved by the system: a link to a pipe or socket leads to a file that
  // has no name to follow by hand.
  const int found =
      target.descriptor >= 0 ? fstat(target.descriptor, &output) : stat(outputPath, &output);
  if (found != 0) {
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
  // An open descriptor is written as the shell opened it (a ">>" appends), never replaced.
  target.kind =
      S_ISREG(output.st_mode) && target.descriptor < 0 ? OutputKind::regular : OutputKind::special;
  // Only the permission bits, as cp keeps them: a set-user-ID or set-group-ID bit of a file
  // someone else made must not pass to the image written by whoever builds it now.
  target.mode = output.st_mode & 0777;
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

std::FILE* openInPlace(const char* outputPath, const OutputTarget& target, std::string& reason) {
  int fd;
  if (target.descriptor >= 0) {
    fd = fcntl(target.descriptor, F_DUPFD_CLOEXEC, 0);
  } else {
    fd = open(outputPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ENXIO) {
      // A socket in the file system is reached by connecting to it, not by opening it.
      struct stat info;
      sockaddr_un address = {};
      if (stat(outputPath, &info) == 0 && S_ISSOCK(info.st_mode) &&
          std::strlen(outputPath) < sizeof address.sun_path) {
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, outputPath);
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
          const int code = errno;
          close(fd);
          fd = -1;
          errno = code;
        }
      } else {
        errno = ENXIO;
      }
    }
  }
  if (fd < 0) {
    reason = errnoText();
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "wb");
  if (!file) {
    reason = errnoText();
    close(fd);
  }
  return file;
}

bool createTemporary(const OutputTarget& target, Temporary& temporary, std::string& reason) {
  temporary = Temporary();
  const std::string folder = folderOf(target.path);
  // A new file gets what "wb" would give it (0666 less the umask); a replaced one keeps its mode.
  const mode_t mode = target.kind == OutputKind::regular ? static_cast<mode_t>(target.mode) : 0666;
  int fd = -1;
#ifdef O_TMPFILE
  fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0 && !unnamedUnsupported(errno)) {
    reason = folderProblem(folder);
    return false;
  }
  if (fd >= 0) {
    // It is named later through /proc; without /proc it could never be, so a named one it is.
    char fdPath[32];
    std::snprintf(fdPath, sizeof fdPath, "/proc/self/fd/%d", fd);
    temporary.unnamed = access(fdPath, F_OK) == 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (temporary.unnamed < 0) {
      close(fd);
      fd = -1;
    }
  }
#endif
  if (fd < 0) {
    unsigned seed = freshSeed();
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      temporary.path = temporaryName(folder, target.path, seed);
      fd = open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd >= 0) {
        guardName(temporary.path);  // only once it is ours: another's file is never removed
      } else if (errno != EEXIST) {
        reason = folderProblem(folder);
        temporary.path.clear();
        return false;
      }
    }
    if (fd < 0) {
      temporary.path.clear();
      reason = "no free temporary file name";
      return false;
    }
  }
  if (target.kind == OutputKind::regular) fchmod(fd, mode);  // the umask must not narrow it
  temporary.file = fdopen(fd, "wb");
  if (!temporary.file) {
    reason = errnoText();
    close(fd);
    discardTemporary(temporary);
    return false;
  }
  return true;
}

bool syncToDisk(std::FILE* file, bool special, std::string& reason) {
  if (fsync(fileno(file)) == 0) return true;
  // Devices and pipes often cannot be synced; their bytes have gone where they go.
  if (special && (errno == EINVAL || errno == ENOTSUP || errno == EROFS)) return true;
  reason = errnoText();
  return false;
}

bool replaceOutput(Temporary& temporary, const OutputTarget& target, std::string& reason) {
  if (temporary.unnamed >= 0) {
    // A new output gets its name in one step, complete; an existing one is replaced through a
    // named temporary, which exists only for the moment between link and rename.
    bool linked = false;
    if (target.kind == OutputKind::missing) {
      linked = linkUnnamed(temporary.unnamed, target.path);
      if (!linked && errno != EEXIST) {
        reason = errnoText();
        return false;
      }
    }
    if (linked) {
      close(temporary.unnamed);
      temporary.unnamed = -1;
      syncFolder(target.path);
      return true;
    }
    unsigned seed = freshSeed();
    const std::string folder = folderOf(target.path);
    for (int attempt = 0; attempt < 100 && temporary.path.empty(); ++attempt) {
      const std::string name = temporaryName(folder, target.path, seed);
      if (linkUnnamed(temporary.unnamed, name)) {
        temporary.path = name;
        guardName(name);
      } else if (errno != EEXIST) {
        reason = errnoText();
        return false;
      }
    }
    close(temporary.unnamed);
    temporary.unnamed = -1;
    if (temporary.path.empty()) {
      reason = "no free temporary file name";
      return false;
    }
  }
  if (rename(temporary.path.c_str(), target.path.c_str()) != 0) {
    reason = errnoText();
    return false;
  }
  temporary.path.clear();
  unguardName();
  syncFolder(target.path);
  return true;
}

void discardTemporary(Temporary& temporary) {
  if (!temporary.path.empty()) unlink(temporary.path.c_str());
  temporary.path.clear();
  unguardName();
  if (temporary.unnamed >= 0) close(temporary.unnamed);  // an unnamed file vanishes with it
  temporary.unnamed = -1;
}

bool regularFileSize(std::FILE* file, unsigned long long& size) {
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  size = static_cast<unsigned long long>(info.st_size);
  return true;
}

bool identify(const char* path, FileIdentity& identity) {
  struct stat info;
  if (stat(path, &info) != 0) return false;
  identity = identityOf(info);
  return true;
}

bool identify(std::FILE* file, FileIdentity& identity) {
  struct stat info;
  if (fstat(fileno(file), &info) != 0) return false;
  identity = identityOf(info);
  return true;
}

void showMessage(const char* text, const char* caption) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
}

}  // namespace rurarior::platform
