// File identity, temporary files, the atomic replace and the message box on Windows.
#include <windows.h>
#include <io.h>

#include <cerrno>
#include <cstring>

#include "owner_window.h"
#include "platform.h"

HWND g_ownerWindow = nullptr;

namespace rurarior::platform {
namespace {

std::string errorText(DWORD code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = length != 0 && text ? std::string(text, length) : std::string();
  if (text) LocalFree(text);
  while (!result.empty() &&
         (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
    result.pop_back();
  if (result.empty()) result = "system error " + std::to_string(code);
  return result;
}

std::string lastErrorText() {
  return errorText(GetLastError());
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) {
    // "C:name" is relative to drive C's current folder.
    if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    return ".";
  }
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

bool identityOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
  return GetFileInformationByHandle(handle, &info) != 0;
}

FileIdentity identityFrom(const BY_HANDLE_FILE_INFORMATION& info) {
  FileIdentity identity;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = static_cast<unsigned long long>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return identity;
}

// The name the system opened for `handle`, with every link resolved; empty when it cannot say.
// The "\\?\" form it gives is turned back into an ordinary path the classic functions take.
std::string finalPath(HANDLE handle) {
  std::string path(MAX_PATH + 8, '\0');
  DWORD length = GetFinalPathNameByHandleA(handle, &path[0], static_cast<DWORD>(path.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length >= path.size()) {
    path.assign(length + 1, '\0');
    length = GetFinalPathNameByHandleA(handle, &path[0], static_cast<DWORD>(path.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  if (length == 0 || length >= path.size()) return std::string();
  path.resize(length);
  if (path.compare(0, 8, "\\\\?\\UNC\\") == 0) return "\\\\" + path.substr(8);
  if (path.compare(0, 4, "\\\\?\\") == 0) return path.substr(4);
  return path;
}

}  // namespace

bool examineOutput(const char* outputPath, std::FILE* rom, OutputTarget& target,
                   std::string& reason) {
  target.path = outputPath;
  // No access asked for: this only looks, it never blocks another program or changes the file.
  HANDLE output = CreateFileA(outputPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (output == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) {
      target.kind = OutputKind::missing;
      return true;
    }
    reason = errorText(code);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION outputInfo;
  BY_HANDLE_FILE_INFORMATION romInfo;
  const DWORD type = GetFileType(output);
  const bool known = type == FILE_TYPE_DISK && identityOf(output, outputInfo);
  // CreateFile followed any link to the file itself; the temporary file goes beside that file
  // and the replace names it, so that a link stays a link and its target gets the new bytes.
  const std::string resolved = known ? finalPath(output) : std::string();
  CloseHandle(output);
  if (!known) {
    target.kind = OutputKind::special;  // a device such as NUL, or a pipe
    return true;
  }
  if (!resolved.empty()) target.path = resolved;
  const HANDLE romHandle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(rom)));
  if (!identityOf(romHandle, romInfo)) {
    reason = lastErrorText();
    return false;
  }
  target.sameAsRom = outputInfo.dwVolumeSerialNumber == romInfo.dwVolumeSerialNumber &&
                     outputInfo.nFileIndexHigh == romInfo.nFileIndexHigh &&
                     outputInfo.nFileIndexLow == romInfo.nFileIndexLow;
  target.kind = (outputInfo.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? OutputKind::special
                                                                         : OutputKind::regular;
  target.mode = outputInfo.dwFileAttributes;
  return true;
}

bool mayWrite(const OutputTarget& target, std::string& reason) {
  // Windows refuses to write a read-only file, but an administrator (or root under Wine) may get
  // a write handle anyway, and the replace would then drop the mark with the old bytes.
  if (target.mode & FILE_ATTRIBUTE_READONLY) {
    reason = "The file is marked read-only.";
    return false;
  }
  HANDLE file = CreateFileA(target.path.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    reason = lastErrorText();
    return false;
  }
  CloseHandle(file);
  return true;
}

std::FILE* openInPlace(const char* outputPath, const OutputTarget&, std::string& reason) {
  errno = 0;
  std::FILE* file = std::fopen(outputPath, "wb");
  if (!file) reason = std::strerror(errno);
  return file;
}

bool createTemporary(const OutputTarget& target, Temporary& temporary, std::string& reason) {
  temporary = Temporary();
  std::string folder = folderOf(target.path);
  if (folder.back() != '\\' && folder.back() != '/' && folder.back() != ':') folder += '\\';
  // A short name, so that the temporary path is no longer than the output's own in most cases.
  DWORD seed = GetCurrentProcessId() ^ GetTickCount();
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 1103515245u + 12345u;
    char name[16];
    std::snprintf(name, sizeof name, "~r%04lx.tmp",
                  static_cast<unsigned long>(seed >> 16) & 0xFFFF);
    const std::string path = folder + name;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      reason = "no new file can be made in the folder " + folder + ": " + lastErrorText();
      return false;
    }
    CloseHandle(file);
    temporary.path = path;
    temporary.file = std::fopen(path.c_str(), "wb");
    if (!temporary.file) {
      reason = std::strerror(errno);
      discardTemporary(temporary);
      return false;
    }
    return true;
  }
  reason = "no free temporary file name";
  return false;
}

bool syncToDisk(std::FILE* file, bool special, std::string& reason) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (FlushFileBuffers(handle)) return true;
  if (special) return true;  // devices such as NUL have nothing to flush
  reason = lastErrorText();
  return false;
}

bool replaceOutput(Temporary& temporary, const OutputTarget& target, std::string& reason) {
  if (!MoveFileExA(temporary.path.c_str(), target.path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    reason = lastErrorText();
    return false;
  }
  temporary.path.clear();
  return true;
}

void discardTemporary(Temporary& temporary) {
  if (!temporary.path.empty()) DeleteFileA(temporary.path.c_str());
  temporary.path.clear();
}

bool regularFileSize(std::FILE* file, unsigned long long& size) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  LARGE_INTEGER length;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &length)) return false;
  size = static_cast<unsigned long long>(length.QuadPart);
  return true;
}

bool identify(const char* path, FileIdentity& identity) {
  HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileType(file) == FILE_TYPE_DISK && identityOf(file, info);
  CloseHandle(file);
  if (known) identity = identityFrom(info);
  return known;
}

bool identify(std::FILE* file, FileIdentity& identity) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK || !identityOf(handle, info)) return false;
  identity = identityFrom(info);
  return true;
}

void showMessage(const char* text, const char* caption) {
  MessageBoxA(g_ownerWindow, text, caption, MB_OK);
}

}  // namespace rurarior::platform
