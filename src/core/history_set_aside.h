// History lines the disk did not take, and where they wait when they cannot wait in memory.
//
// A turn's record names its recording, and the record is uploaded as it is written: the account may hand it
// back to the next launch's merge whether history.jsonl took it or not. So a record the disk refuses is never
// simply let go with its recording. It waits in memory (the turn result's queue) and, past the queue's bound
// or at the quit, in one file beside the profiles, `history-pending.jsonl` in the support folder, written
// whole (`files::atomicReplace`): every line with the history file it belongs in. The next history write and
// the next launch put those lines into their files first, oldest first, a record its file already holds (the
// account's merge came first) skipped. A correction of a record's status waits the same way, behind its
// record. An upload owed to an account (`TavikDataStore::oweHistoryUploads`) that the disk refused waits the
// same way, for that account's owed file (kOwedUploadsFileName): it is written there on its own, never ahead
// of or behind a history line, and never skipped for a record the file holds (a later status of the turn may
// follow it).
//
// A full disk refuses the set-aside file as well: the launch keeps a reserve (`history-reserve`, 256 KB) that
// the quit gives up to make room for it. What still does not fit is let go, and how many lines went is written
// (a marker line, a few bytes) for the next launch to tell the person. A let-go record's recording stays when
// the account may hold the record (it was uploaded); only a record no copy of which is left anywhere takes its
// recording with it, through the recording check (`removeRecordingWithin`).
//
// The set-aside file is the user's like any kept file: one that is there but could not be read is neither
// replaced nor removed (nothing is set aside over it, its lines wait for a launch that reads it), and the
// lines of one that do not decode (cut, not a line of this file, naming a history file that is not a
// profile's) are kept aside beside it ("history-pending.jsonl.unreadable-<ms>", the newest five) before it is
// rewritten or removed; when that copy cannot be written, the file is left as it is.
//
// Runs on the data store's queue (any one thread at a time); nothing throws.
#pragma once

#include <cstddef>
#include <variant>
#include <vector>

#include "core/history_entry.h"
#include "core/status_correction.h"
#include "platform/error.h"
#include "platform/files.h"

namespace tavik {

// A history line the disk did not take, with the history file it belongs in (for an owed upload: the
// account's owed file).
struct KeptHistoryLine {
  std::variant<TavikHistoryEntry, TavikStatusCorrection> line;
  platform::Path historyFile;
  // A record of a turn ended signed in: its upload was sent, so the account may hold it and give it back.
  bool mayBeInAccount = false;
  // A record owed to an account, for its owed file: it names the recording, but removes none when let go.
  bool owedUpload = false;

  // The record, or nullptr for a correction.
  const TavikHistoryEntry* record() const { return std::get_if<TavikHistoryEntry>(&line); }
  // Appends the line to its history file; false when the disk did not take it.
  bool write() const;
  // The line is let go for good: a record that no copy elsewhere may name takes its recording out of the
  // archive (through the recording check). True when a recording was removed.
  bool letGo() const;
};

namespace history_aside {

inline constexpr const char* kSetAsideFileName = "history-pending.jsonl";
inline constexpr const char* kReserveFileName = "history-reserve";
// Room for the lines a quit sets aside on a full disk: a record is about 1 KB (at most about 20 KB), so it
// holds the whole in-memory queue of a usual day's turns, and the marker of what was let go always.
inline constexpr size_t kReserveBytes = 256 * 1024;

platform::Path setAsideFile();
platform::Path reserveFile();

// Adds `lines` after those already set aside, and `lost` to the count of lines let go, writing the file
// whole. With `useReserve`, a refusal gives up the reserve and tries once more. False when not written (a
// set-aside file there that could not be read is never written over).
bool setAside(const std::vector<KeptHistoryLine>& lines, size_t lost, bool useReserve);

// What the set-aside lines came to when written into their history files.
struct Written {
  size_t lines = 0;  // written now (or found already there)
  size_t left = 0;   // still refused: they stay set aside
  size_t lost = 0;   // lines an earlier run let go, now told
};
// Writes the set-aside lines, oldest first, up to the first one refused, and each owed upload into its owed
// file; the file then holds only what is left (or goes). The counts are of history lines: an owed upload left
// waits for the next write or launch, holding no history line back.
Written writeSetAside();

// Makes the reserve when it is not there (the launch: the disk has room then, or nothing is reserved).
void keepReserve();

}  // namespace history_aside

}  // namespace tavik
