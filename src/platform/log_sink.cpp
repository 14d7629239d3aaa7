#include "platform/log_sink.h"

#include <atomic>

namespace tavik::platform {
namespace {

// A plain pointer, constant-initialised: it may be set by another file's static initialiser and read by a
// thread that logs while the process exits.
std::atomic<LogSink> installedSink{nullptr};

}  // namespace

void setLogSink(LogSink sink) {
  installedSink.store(sink, std::memory_order_release);
}

void logLine(std::string_view line) {
  if (LogSink sink = installedSink.load(std::memory_order_acquire)) sink(line);
}

}  // namespace tavik::platform
