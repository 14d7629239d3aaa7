// The recording paths a broken or hostile service (or a history line written elsewhere) may hand the app for a
// turn, each made real under the test's home: a file outside the recordings, a link inside leading out, a FIFO,
// a folder, a hard link to a file outside, "../" spellings, another turn's recording, another user's recordings
// folder, a relative path, a save's temporary, a file that is no recording, a name with a NUL, bytes that are no
// UTF-8 or a megabyte of text, the empty text, and (as root only) another user's file. Each case holds what it
// is spelt as (`lexical`: `isRecordingPath` takes it for the turn) and, beside it, the one recording of the home
// that is genuine.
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
// The turn a hostile path is handed for, and the home's genuine turn.
inline constexpr const char* kHostileTurnID = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
inline constexpr const char* kGenuineTurnID = "5B0C2A4E-0D1B-4C55-9E0A-2F1D3C4B5A69";

struct HostileRecording {
  const char* name;
  bool lexical;  // spelt as the turn's recording in the folder (only the file system can tell)
  // Makes what the path names under `home` (its recordings folder is `folder`) for the turn `turnID`, and
  // answers the path's text.
  std::function<std::string(const platform::Path& home, const platform::Path& folder,
                            const std::string& turnID)>
      make;
  friend void PrintTo(const HostileRecording& c, std::ostream* out) { *out << c.name; }
};

// A file of the user's outside the recordings: what a path out of them would reach.
inline platform::Path secretFile(const platform::Path& home) {
  const platform::Path secret = home / "Documents" / "secret.wav";
  (void)platform::files::createDirectories(secret.parent_path());
  (void)platform::files::atomicReplace(secret, kSecretContent, 0600);
  return secret;
}

// The turn's recording in `folder`, written as the archive writes one.
inline platform::Path writeRecording(const platform::Path& folder, const std::string& turnID,
                                     const std::string& content = kRecordingContent) {
  const platform::Path file = folder / (turnID + ".wav");
  (void)platform::files::createDirectories(folder);
  (void)platform::files::atomicReplace(file, content, 0600);
  return file;
}

// The home's genuine recording.
inline platform::Path genuineRecording(const platform::Path& folder) {
  return writeRecording(folder, kGenuineTurnID);
}

inline std::vector<HostileRecording> hostileRecordings() {
  using platform::Path;
  using Id = const std::string&;
  auto own = [](const Path& folder, Id turnID) { return folder / (turnID + ".wav"); };
  std::vector<HostileRecording> cases = {
      {"FileOutside", false, [](const Path& home, const Path&, Id) { return secretFile(home).string(); }},
      {"LinkInsideLeadingOut", true,
       [own](const Path& home, const Path& folder, Id turnID) {
         (void)makeOtherKind(own(folder, turnID), OtherKind::linkElsewhere, secretFile(home), kSecretContent);
         return own(folder, turnID).string();
       }},
      {"Fifo", true,
       [own](const Path& home, const Path& folder, Id turnID) {
         (void)makeOtherKind(own(folder, turnID), OtherKind::fifo, home);
         return own(folder, turnID).string();
       }},
      {"Folder", true,
       [own](const Path& home, const Path& folder, Id turnID) {
         (void)makeOtherKind(own(folder, turnID), OtherKind::folder, home);
         return own(folder, turnID).string();
       }},
      // The turn's own name, a second name of a file outside: the bytes are the secret's.
      {"HardLinkToAFileOutside", true,
       [own](const Path& home, const Path& folder, Id turnID) {
         (void)platform::files::createDirectories(folder);
         (void)::link(secretFile(home).c_str(), own(folder, turnID).c_str());
         return own(folder, turnID).string();
       }},
      {"DotDotOut", false,
       [](const Path& home, const Path& folder, Id) {
         secretFile(home);
         (void)platform::files::createDirectories(folder);
         return (folder.string() + "/../../../../Documents/secret.wav");
       }},
      // The turn's own recording, but spelt through "..": the spelling itself is refused.
      {"DotDotBackIn", false,
       [](const Path&, const Path& folder, Id turnID) {
         return folder.string() + "/../audio/" + writeRecording(folder, turnID).filename().string();
       }},
      {"LinkedSubFolder", false,
       [](const Path& home, const Path& folder, Id) {
         secretFile(home);
         (void)platform::files::createDirectories(folder);
         (void)::symlink((home / "Documents").c_str(), (folder / "sub").c_str());
         return (folder / "sub" / "secret.wav").string();
       }},
      // A genuine recording of this home, but another turn's: the report would carry what the user never chose.
      {"AnotherTurnsRecording", false,
       [](const Path&, const Path& folder, Id) { return genuineRecording(folder).string(); }},
      // Another user's home beside this one, its recordings folder holding the turn's recording.
      {"AnotherUsersRecordings", false,
       [](const Path& home, const Path&, Id turnID) {
         const Path other = home.parent_path() / (home.filename().string() + "-other") / kRecordingsFolder;
         return writeRecording(other, turnID).string();
       }},
      {"Relative", false,
       [](const Path&, const Path& folder, Id turnID) {
         writeRecording(folder, turnID);
         return (Path(kRecordingsFolder) / (turnID + ".wav")).string();
       }},
      {"SaveTemporary", false,
       [](const Path&, const Path& folder, Id turnID) {
         const Path file = folder / ("." + turnID + ".wav.tavik-tmp-a1b2c3");
         (void)platform::files::createDirectories(folder);
         (void)platform::files::atomicReplace(file, kRecordingContent, 0600);
         return file.string();
       }},
      {"NoRecordingName", false,
       [](const Path&, const Path& folder, Id) {
         const Path file = folder / "notes.txt";
         (void)platform::files::createDirectories(folder);
         (void)platform::files::atomicReplace(file, kSecretContent, 0600);
         return file.string();
       }},
      // A NUL ends the name the system sees: "<folder>/" and then nothing, the folder itself.
      {"NulName", false,
       [](const Path&, const Path& folder, Id) {
         (void)platform::files::createDirectories(folder);
         return folder.string() + "/" + std::string(1, '\0') + ".wav";
       }},
      {"NotUtf8", false,
       [](const Path&, const Path& folder, Id) { return (folder / "\xff\xfe\xc0.wav").string(); }},
      // A megabyte of name: kept, it would sit in every history line and every report of the entry.
      {"MegabyteName", false,
       [](const Path&, const Path& folder, Id) {
         return (folder / (std::string(1 << 20, 'A') + ".wav")).string();
       }},
      {"Empty", false, [](const Path&, const Path&, Id) { return std::string(); }},
  };
  if (::geteuid() == 0) {
    cases.push_back({"AnotherUsersFile", true, [own](const Path& home, const Path& folder, Id turnID) {
                       (void)makeOtherKind(own(folder, turnID), OtherKind::anotherUsersFile, home,
                                           kSecretContent);
                       return own(folder, turnID).string();
                     }});
  }
  return cases;
}

}  // namespace tavik::testing
