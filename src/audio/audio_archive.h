// The recording archive of one capture: the converted audio (16 kHz mono PCM16) collected while the user
// speaks, cut at the capture's cut time and written as "<turn id>.wav" in "Library/Application
// Support/Tavik/audio".
//
// The speech engine owns one archive for its whole life. Appends (one chunk per converted buffer and one for
// the converter's drained tail), the cut, `reset`, `joined` and `write` take the archive's lock, the only
// guard of the chunks and the cut, so each sees every reset, append and cut made before it. The chunks' bytes
// lie end to end in one buffer that a reset empties but keeps (up to about half a minute of audio), so
// storing a buffer's audio costs the audio thread no allocation of its own. (A serial queue
// did that job once, at the price of waking its thread for every buffer of the microphone just to store a
// chunk; the lock is held only for the store.) The cut follows the same rule as the delay queue (pcm16_chunk_timing.h), so the archive ends at the same sample
// as the stream sent to the relay.
//
// Failures: `write` answers nullopt when nothing was captured (no file, no value, no log line), and when the
// folder or the file cannot be written or the audio is too long for the WAV header ("audio archive failed "
// and the reason in the plain log). It never throws and never leaves a half-written file (atomic replace).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/recording_file.h"
#include "platform/dispatch.h"
#include "platform/files.h"

namespace tavik {

struct ArchivedAudioChunk {
  int64_t startMs = 0;  // wall-clock ms since 1970, on the capture's buffer clock
  int64_t endMs = 0;
  std::string data;  // PCM16, 16 kHz mono
};

inline constexpr const char* kAudioArchiveFolder = kRecordingsFolder;

// The PCM of the chunks up to the cut, in order (everything when there is no cut).
std::string joinArchivedChunks(const std::vector<ArchivedAudioChunk>& chunks,
                               std::optional<int64_t> cutoffMs);

class AudioArchive {
 public:
  // Receives "audioArchiveBytes" and "audioArchiveDurationMs" before the file is written.
  using ValueSink = std::function<void(const std::string& key, int64_t value)>;

  static constexpr int kArchiveSampleRate = 16000;

  AudioArchive();
  ~AudioArchive();
  AudioArchive(const AudioArchive&) = delete;
  AudioArchive& operator=(const AudioArchive&) = delete;

  // Empties the chunks and clears the cut.
  void reset();
  // Appends the chunk (endMs - max(duration, 1), endMs, bytes); empty bytes are ignored.
  void append(std::string_view bytes, int64_t endMs);
  void setCutoff(int64_t cutoffMs);
  // The PCM up to the cut.
  std::string joined();
  // Joins, reports the two values and writes the WAV file; the file's path, or nullopt (see above).
  std::optional<platform::Path> write(const std::string& id, const ValueSink& onValue = nullptr);

  // Inspection (tests): the chunks and the cut.
  std::vector<ArchivedAudioChunk> chunks();
  std::optional<int64_t> cutoffMs();

 private:
  // A chunk: its times and where its bytes lie in `pcm_`.
  struct Span {
    int64_t startMs = 0;
    int64_t endMs = 0;
    size_t offset = 0;
    size_t size = 0;
  };

  std::mutex mutex_;
  std::string pcm_;
  std::vector<Span> spans_;
  std::optional<int64_t> cutoffMs_;
};

}  // namespace tavik
