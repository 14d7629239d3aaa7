// Where the platform layer's own log lines go (a settings file that did not read, moved aside). The platform
// keeps no log file of its own: the process points this at its plain log (core/log.cpp does, in every program
// that links it); until then the lines go nowhere. Any thread.
#pragma once

#include <string_view>

namespace tavik::platform {

using LogSink = void (*)(std::string_view line);

// nullptr: the lines go nowhere.
void setLogSink(LogSink sink);
void logLine(std::string_view line);

}  // namespace tavik::platform
