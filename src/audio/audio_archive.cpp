#include "audio/audio_archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <utility>

#include "audio/pcm16_chunk_timing.h"
#include "audio/wav_data.h"
#include "core/log.h"
#include "core/turn_vocabulary.h"

namespace tavik {

namespace {

// The id names a file inside the archive folder; anything that could name another place is refused.
bool isSafeFileName(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
         id.find('\0') == std::string::npos;
}

// A buffer kept by a reset holds at most this much (about 31 s at 16 kHz); a longer recording's is let go.
constexpr size_t kKeptBufferBytes = size_t{1} << 20;

// Appends what of the chunk lies before the cut (all of it when there is none).
void appendBeforeCut(std::string& pcm, int64_t startMs, int64_t endMs, std::string_view data,
                     std::optional<int64_t> cutoffMs) {
  if (!cutoffMs) {
    pcm.append(data);
    return;
  }
  const PCMCut cut = cutPCMChunk(startMs, endMs, data.size(), *cutoffMs, AudioArchive::kArchiveSampleRate);
  pcm.append(data.substr(0, cut.keepBytes));
}

// Recordings an earlier build wrote readable by everyone (0644) are never written again: made the user's
// alone, once a run for each folder (one listing, not one a turn), before the first one of this run is added.
void narrowEarlierRecordings(const platform::Path& folder) {
  static std::mutex mutex;
  static std::set<std::string> narrowed;
  {
    std::lock_guard lock(mutex);
    if (!narrowed.insert(folder.native()).second) return;
  }
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(folder, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    struct stat info {};
    // Only a regular file of ours: a link is not followed, another user's file is not ours to change.
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 07777) == platform::files::kKeptFileMode)
      continue;
    if (auto set = platform::files::setPermissions(it->path(), platform::files::kKeptFileMode); !set)
      debugLog("audio archive mode not narrowed path=" + it->path().string() + " " + set.error().message);
  }
}

}  // namespace

std::string joinArchivedChunks(const std::vector<ArchivedAudioChunk>& chunks,
                               std::optional<int64_t> cutoffMs) {
  std::string pcm;
  for (const ArchivedAudioChunk& chunk : chunks)
    appendBeforeCut(pcm, chunk.startMs, chunk.endMs, chunk.data, cutoffMs);
  return pcm;
}

AudioArchive::AudioArchive() = default;

AudioArchive::~AudioArchive() = default;

void AudioArchive::reset() {
  std::lock_guard lock(mutex_);
  if (pcm_.capacity() > kKeptBufferBytes) {
    std::string().swap(pcm_);
    std::vector<Span>().swap(spans_);
  }
  pcm_.clear();
  spans_.clear();
  cutoffMs_.reset();
}

void AudioArchive::append(std::string_view bytes, int64_t endMs) {
  if (bytes.empty()) return;
  const int64_t startMs = pcm16ChunkStartMs(bytes.size(), endMs, kArchiveSampleRate);
  std::lock_guard lock(mutex_);
  spans_.push_back(Span{startMs, endMs, pcm_.size(), bytes.size()});
  pcm_.append(bytes);
}

void AudioArchive::setCutoff(int64_t cutoffMs) {
  std::lock_guard lock(mutex_);
  cutoffMs_ = cutoffMs;
}

std::string AudioArchive::joined() {
  std::lock_guard lock(mutex_);
  std::string pcm;
  pcm.reserve(pcm_.size());
  for (const Span& span : spans_) {
    appendBeforeCut(pcm, span.startMs, span.endMs, std::string_view(pcm_).substr(span.offset, span.size),
                    cutoffMs_);
  }
  return pcm;
}

std::optional<platform::Path> AudioArchive::write(const std::string& id, const ValueSink& onValue) {
  const std::string pcm = joined();
  if (pcm.empty()) return std::nullopt;
  if (onValue) {
    onValue(turn_value::audioArchiveBytes, static_cast<int64_t>(pcm.size()));
    onValue(turn_value::audioArchiveDurationMs, pcm16DurationMs(pcm.size(), kArchiveSampleRate));
  }
  auto fail = [](const std::string& reason) -> std::optional<platform::Path> {
    debugLog("audio archive failed " + reason);
    return std::nullopt;
  };
  if (!isSafeFileName(id)) return fail("invalid archive id");
  const platform::Path folder = recordingsFolder();
  if (auto created = platform::files::createDirectories(folder); !created)
    return fail(created.error().message);
  narrowEarlierRecordings(folder);
  auto wav = wavData(pcm);
  if (!wav) return fail(wav.error().message);
  const platform::Path file = folder / (id + ".wav");
  // The user's voice: readable by the user only, like the journals that hold what was said.
  if (auto written = platform::files::atomicReplace(file, *wav); !written)
    return fail(written.error().message);
  debugLog("audio archived path=" + file.string() + " bytes=" + std::to_string(pcm.size()));
  return file;
}

std::vector<ArchivedAudioChunk> AudioArchive::chunks() {
  std::lock_guard lock(mutex_);
  std::vector<ArchivedAudioChunk> chunks;
  for (const Span& span : spans_)
    chunks.push_back(ArchivedAudioChunk{span.startMs, span.endMs, pcm_.substr(span.offset, span.size)});
  return chunks;
}

std::optional<int64_t> AudioArchive::cutoffMs() {
  std::lock_guard lock(mutex_);
  return cutoffMs_;
}

}  // namespace tavik
