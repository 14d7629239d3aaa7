// The recording paths a broken or hostile service (or a history line written elsewhere) may hand the app, each
// made real under the test's home: a file outside the recordings, a link inside leading out, a FIFO, a folder,
// "../" spellings, another user's recordings folder, a relative path, a save's temporary, a file that is no
// recording, the empty text, and (as root only) another user's file. Each case holds what it is spelt as
// (`lexical`: `isRecordingPath` takes it) and, beside it, the one recording of the home that is genuine.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/recording_file.h"
#include "platform/files.h"
#include "support/kept_files.h"

namespace tavik::testing {

inline constexpr const char* kSecretContent = "the user's secret, not a recording";
inline constexpr const char* kRecordingContent = "RIFF a recording of this home";

struct HostileRecording {
  const char* name;
  bool lexical;  // spelt as a recording of the folder (only the file system can tell)
  // Makes what the path names under `home` (its recordings folder is `folder`) and answers the path's text.
  std::function<std::string(const platform::Path& home, const platform::Path& folder)> make;
  friend void PrintTo(const HostileRecording& c, std::ostream* out) { *out << c.name; }
};

// A file of the user's outside the recordings: what a path out of them would reach.
inline platform::Path secretFile(const platform::Path& home) {
  const platform::Path secret = home / "Documents" / "secret.wav";
  (void)platform::files::createDirectories(secret.parent_path());
  (void)platform::files::atomicReplace(secret, kSecretContent, 0600);
  return secret;
}

// The home's genuine recording, named as the archive names one.
inline platform::Path genuineRecording(const platform::Path& folder) {
  const platform::Path file = folder / "5B0C2A4E-0D1B-4C55-9E0A-2F1D3C4B5A69.wav";
  (void)platform::files::createDirectories(folder);
  (void)platform::files::atomicReplace(file, kRecordingContent, 0600);
  return file;
}

inline std::vector<HostileRecording> hostileRecordings() {
  using platform::Path;
  std::vector<HostileRecording> cases = {
      {"FileOutside", false, [](const Path& home, const Path&) { return secretFile(home).string(); }},
      {"LinkInsideLeadingOut", true,
       [](const Path& home, const Path& folder) {
         const Path link = folder / "link.wav";
         (void)makeOtherKind(link, OtherKind::linkElsewhere, secretFile(home), kSecretContent);
         return link.string();
       }},
      {"Fifo", true,
       [](const Path& home, const Path& folder) {
         (void)makeOtherKind(folder / "fifo.wav", OtherKind::fifo, home);
         return (folder / "fifo.wav").string();
       }},
      {"Folder", true,
       [](const Path& home, const Path& folder) {
         (void)makeOtherKind(folder / "folder.wav", OtherKind::folder, home);
         return (folder / "folder.wav").string();
       }},
      {"DotDotOut", false,
       [](const Path& home, const Path& folder) {
         secretFile(home);
         (void)platform::files::createDirectories(folder);
         return (folder.string() + "/../../../../Documents/secret.wav");
       }},
      // The genuine recording, but spelt through "..": the spelling itself is refused.
      {"DotDotBackIn", false,
       [](const Path&, const Path& folder) {
         return folder.string() + "/../audio/" + genuineRecording(folder).filename().string();
       }},
      {"LinkedSubFolder", false,
       [](const Path& home, const Path& folder) {
         secretFile(home);
         (void)platform::files::createDirectories(folder);
         (void)::symlink((home / "Documents").c_str(), (folder / "sub").c_str());
         return (folder / "sub" / "secret.wav").string();
       }},
      // Another user's home beside this one, its recordings folder holding a recording.
      {"AnotherUsersRecordings", false,
       [](const Path& home, const Path&) {
         const Path other = home.parent_path() / (home.filename().string() + "-other") / kRecordingsFolder;
         return genuineRecording(other).string();
       }},
      {"Relative", false,
       [](const Path&, const Path& folder) {
         genuineRecording(folder);
         return (Path(kRecordingsFolder) / "5B0C2A4E-0D1B-4C55-9E0A-2F1D3C4B5A69.wav").string();
       }},
      {"SaveTemporary", false,
       [](const Path&, const Path& folder) {
         const Path file = folder / ".5B0C2A4E.wav.tavik-tmp-a1b2c3";
         (void)platform::files::createDirectories(folder);
         (void)platform::files::atomicReplace(file, kRecordingContent, 0600);
         return file.string();
       }},
      {"NoRecordingName", false,
       [](const Path&, const Path& folder) {
         const Path file = folder / "notes.txt";
         (void)platform::files::createDirectories(folder);
         (void)platform::files::atomicReplace(file, kSecretContent, 0600);
         return file.string();
       }},
      {"Empty", false, [](const Path&, const Path&) { return std::string(); }},
  };
  if (::geteuid() == 0) {
    cases.push_back({"AnotherUsersFile", true, [](const Path& home, const Path& folder) {
                       (void)makeOtherKind(folder / "theirs.wav", OtherKind::anotherUsersFile, home,
                                           kSecretContent);
                       return (folder / "theirs.wav").string();
                     }});
  }
  return cases;
}

}  // namespace tavik::testing
