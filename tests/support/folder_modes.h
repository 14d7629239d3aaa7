// Test support for the modes of the folders and files the app makes: which under a home are open to others.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tavik::testing {

// Every folder under `on` (itself included; a symbolic link is not followed) whose mode is not 0700, each
// as "PATH 0MODE".
inline std::vector<std::string> openFoldersIn(const std::filesystem::path& on) {
  std::vector<std::filesystem::path> folders = {on};
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(on, error);
       !error && it != std::filesystem::end(it); it.increment(error))
    if (it->is_directory(error) && !it->is_symlink(error)) folders.push_back(it->path());
  std::vector<std::string> open;
  for (const std::filesystem::path& folder : folders) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || (info.st_mode & 07777) == 0700) continue;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    open.push_back(folder.string() + " " + mode);
  }
  return open;
}

// Every other entry under `on` (files, sockets, FIFOs; a symbolic link is not followed) whose mode is not
// 0600, each as "PATH 0MODE".
inline std::vector<std::string> openFilesIn(const std::filesystem::path& on) {
  std::vector<std::string> open;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(on, error);
       !error && it != std::filesystem::end(it); it.increment(error)) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode) ||
        (info.st_mode & 07777) == 0600)
      continue;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    open.push_back(it->path().string() + " " + mode);
  }
  return open;
}

}  // namespace tavik::testing
