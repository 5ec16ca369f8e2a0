// File identity, temporary files, the atomic replace and the message box on Windows.
#include <windows.h>
#include <io.h>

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

}  // namespace

bool examineOutput(const char* outputPath, std::FILE* rom, OutputTarget& target,
                   std::string& reason) {
  target.path = outputPath;  // CreateFile follows links itself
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
  CloseHandle(output);
  if (!known) {
    target.kind = OutputKind::special;  // a device such as NUL, or a pipe
    return true;
  }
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

std::FILE* createTemporary(const OutputTarget& target, std::string& temporaryPath,
                           std::string& reason) {
  std::string folder = folderOf(target.path);
  if (folder.back() != '\\' && folder.back() != '/' && folder.back() != ':') folder += '\\';
  // A short name, so that the temporary path is no longer than the output's own in most cases.
  DWORD seed = GetCurrentProcessId() ^ GetTickCount();
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 1103515245u + 12345u;
    char name[16];
    std::snprintf(name, sizeof name, "~r%04lx.tmp",
                  static_cast<unsigned long>(seed >> 16) & 0xFFFF);
    temporaryPath = folder + name;
    HANDLE file = CreateFileA(temporaryPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      reason = lastErrorText();
      return nullptr;
    }
    CloseHandle(file);
    std::FILE* stream = std::fopen(temporaryPath.c_str(), "wb");
    if (!stream) {
      reason = std::strerror(errno);
      DeleteFileA(temporaryPath.c_str());
    }
    return stream;
  }
  reason = "no free temporary file name";
  return nullptr;
}

bool syncToDisk(std::FILE* file, bool special, std::string& reason) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (FlushFileBuffers(handle)) return true;
  if (special) return true;  // devices such as NUL have nothing to flush
  reason = lastErrorText();
  return false;
}

bool replaceOutput(const std::string& temporaryPath, const OutputTarget& target,
                   std::string& reason) {
  if (!MoveFileExA(temporaryPath.c_str(), target.path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    reason = lastErrorText();
    return false;
  }
  return true;
}

void removeFile(const std::string& path) {
  DeleteFileA(path.c_str());
}

void showMessage(const char* text, const char* caption) {
  MessageBoxA(g_ownerWindow, text, caption, MB_OK);
}

}  // namespace rurarior::platform
