// tavik-standin: the service stand-in served over HTTP and WebSocket on 127.0.0.1 (see standin/README.md).
#include <openssl/rand.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/json.h"
#include "platform/files.h"
#include "platform/net/loopback_server.h"
#include "platform/process.h"
#include "platform/standard_streams.h"
#include "standin/service.h"

namespace {

constexpr uint16_t kDefaultPort = 8787;
// Told to end, it finishes what it was asked for this long at most: past the app's own wait for a turn's
// answer at its quit (4 s), and short enough that a client that never goes cannot hold it.
constexpr double kDefaultStopGrace = 10;

int usage() {
  std::fprintf(stderr,
               "usage: tavik-standin [--port N] [--state FILE] [--transcripts FILE] [--control]"
               " [--public-url URL] [--stop-grace SECONDS]\n");
  return 2;
}

// Told to end by `signal`: no connection is taken from now on, and the open ones finish what they were asked
// (an answer due, a stream, a relay's final) within `grace` seconds; what is left then is cut. A Ctrl-C
// again ends it at once; copies of the other signals (a logout's TERM, then scripts/run's) change nothing.
void finishAndEnd(tavik::platform::LoopbackServer& server, const sigset_t& stopSignals, int signal,
                  double grace) {
  const size_t open = server.drain();
  std::fprintf(stderr,
               "tavik-standin: %s: taking no new connections; finishing the %zu open (%g s at most)\n",
               sigabbrev_np(signal), open, grace);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(grace);
  bool idle = false;
  while (!(idle = server.waitUntilIdle(0.05)) && std::chrono::steady_clock::now() < deadline) {
    timespec none{};
    if (sigtimedwait(&stopSignals, nullptr, &none) == SIGINT) {
      std::fprintf(stderr, "tavik-standin: INT again: ending now\n");
      break;
    }
  }
  if (idle) {
    std::fprintf(stderr, "tavik-standin: every connection finished\n");
  } else {
    std::fprintf(stderr, "tavik-standin: %zu still open, cut\n", server.openConnections());
  }
}

// A transcript script: a JSON array of entries, or an object with "transcripts" (entries are strings or
// objects with "text", "charactersPerSecond" and "relayError").
bool loadTranscripts(const std::string& path, std::vector<tavik::standin::Transcript>& out) {
  auto content = tavik::platform::files::readAll(path);
  if (!content) {
    std::fprintf(stderr, "tavik-standin: cannot read %s: %s\n", path.c_str(),
                 content.error().message.c_str());
    return false;
  }
  std::optional<tavik::json::Json> script = tavik::json::parse(*content);
  if (script && script->is_object() && script->contains("transcripts")) script = (*script)["transcripts"];
  if (!script || !script->is_array()) {
    std::fprintf(stderr, "tavik-standin: %s is not a JSON list of transcripts\n", path.c_str());
    return false;
  }
  for (const auto& entry : *script) {
    std::optional<tavik::standin::Transcript> transcript = tavik::standin::Transcript::fromJSON(entry);
    if (!transcript) {
      std::fprintf(stderr, "tavik-standin: %s: an entry is neither a text nor an object with \"text\"\n",
                   path.c_str());
      return false;
    }
    out.push_back(std::move(*transcript));
  }
  return true;
}

// A fresh control token: 128 random bits in hex.
std::string makeControlToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  std::string token;
  for (unsigned char byte : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    token += hex;
  }
  return token;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: a closed standard stream is /dev/null, not the state's lock or a socket; a
  // log nobody reads holds no thread of the service; a log reader that has gone (its pipe closed) must not
  // end the service by SIGPIPE.
  tavik::platform::openStandardStreams();
  tavik::platform::relayStandardOutput();
  tavik::platform::ignoreBrokenPipes();
  uint16_t port = kDefaultPort;
  double stopGrace = kDefaultStopGrace;
  tavik::standin::Service::Options options;
  std::optional<tavik::platform::URL> publicURL;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--control") {
      options.controlToken = makeControlToken();
      if (options.controlToken->empty()) return 1;
      continue;
    }
    if (i + 1 >= argc) return usage();
    std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      long parsed = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || parsed < 0 || parsed > 65535) return usage();
      port = static_cast<uint16_t>(parsed);
    } else if (arg == "--state") {
      options.stateFile = value;
    } else if (arg == "--public-url") {
      publicURL = tavik::platform::URL::parse(value);
      if (!publicURL || (publicURL->scheme() != "http" && publicURL->scheme() != "https")) return usage();
    } else if (arg == "--transcripts") {
      if (!loadTranscripts(value, options.transcripts)) return 1;
    } else if (arg == "--stop-grace") {
      char* end = nullptr;
      stopGrace = std::strtod(value.c_str(), &end);
      if (*end != '\0' || !(stopGrace >= 0 && stopGrace <= 3600)) return usage();
    } else {
      return usage();
    }
  }
  options.log = [](const std::string& line) {
    std::fprintf(stderr, "tavik-standin: %s\n", line.c_str());
    std::fflush(stderr);
  };

  // Block the stop signals before any thread of the service starts, so that only sigwait below receives them
  // (the output relay's thread takes none).
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  // One ignored when it started stays ignored (scripts/run starts it so for a Ctrl-C, a Ctrl-\ and the
  // terminal's closing, which its app takes into its quit): a blocked signal reaches sigwait even when ignored.
  // On its own it ends by Ctrl-\ as by Ctrl-C, as the app does, and by its terminal's closing.
  for (int stop : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
    struct sigaction was {};
    if (sigaction(stop, nullptr, &was) != 0 || was.sa_handler != SIG_IGN) sigaddset(&stopSignals, stop);
  }
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::optional<std::string> controlToken = options.controlToken;
  auto service = tavik::standin::Service::create(std::move(options));
  if (!service) {
    std::fprintf(stderr, "tavik-standin: %s\n", service.error().message.c_str());
    return 1;
  }
  auto server = tavik::platform::LoopbackServer::start(*service, {port, std::nullopt, std::nullopt});
  if (!server) {
    std::fprintf(stderr, "tavik-standin: %s\n", server.error().message.c_str());
    return 1;
  }
  (*service)->setPublicBaseURL(publicURL.value_or((*server)->baseURL()));
  std::printf("tavik-standin listening on %s\n", (*server)->baseURL().string().c_str());
  if (controlToken) std::printf("tavik-standin control token: %s\n", controlToken->c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stopSignals, &received);
  finishAndEnd(**server, stopSignals, received, stopGrace);
  return 0;
}
