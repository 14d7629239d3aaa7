// The service stand-in: every endpoint the app calls, as a transport-independent handler.
//
// `Service` answers the HTTPS JSON API, the Quick Ask event stream, chunk recognition, the live-voice relay
// WebSocket, the version manifest and the browser sign-in page the way the app's cloud client expects them
// (standin/README.md lists the routes). It is served over real sockets by `platform::LoopbackServer` (the
// tavik-standin executable, or a test) and in-process by the simulated Mac's network (sim::Mac::network()).
//
// Accounts, tokens, terms, history, learning items and bad cases live in memory as JSON and, when a state
// file is given, are kept on disk by a `StateStore` (state_store.h): each change is journaled and synced
// before its request is answered, and folded into the state file in the background. Tokens expire, passwords
// are kept as salted PBKDF2 hashes, verification codes expire and take a few wrong guesses only, and every
// body is read through the JSON entry point with a size limit per route and per stored record: bad input is
// answered 400 (413 when too large, 415 when not declared application/json) and changes nothing.
// Verification codes are "mailed" by writing them to the log. Recognition is scripted: each recording (a
// relay connection's first audio, a chunk upload with chunk index 0) takes the next queued transcript.
// Faults make any route slow, fail with a status, or drop the connection before or in the middle of its
// answer. The scripting calls below are also reachable over HTTP under "/standin/" (README.md), but only
// when a control token is configured, and then only with it in the "X-Standin-Control" header.
//
// Thread: any; one lock guards the state, released while a password is hashed and while a change is synced.
// Failure: `create` fails when the state file or its journal exists but cannot be read or decoded (neither is
// overwritten then).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/net/service_handler.h"

namespace tavik::standin {

// The header that carries the control token to the "/standin/" routes.
inline constexpr const char* kControlTokenHeader = "X-Standin-Control";

// The account the browser sign-in page signs in.
inline constexpr const char* kBrowserTestEmail = "browser.tester@tavik.invalid";

// What the next recording stands for.
struct Transcript {
  std::string text;
  // How fast the text is "spoken": partial transcripts reveal this many characters per second of audio, and a
  // chunk covering [start, end) ms of a recording gets the characters of that span.
  double charactersPerSecond = 4;
  // The relay answers "error" with this stage and reason instead of recognising ("audio": at the first audio,
  // "words": at the next audio after its partial holding all the words, "finish": at the finish message).
  struct RelayError {
    std::string stage;
    std::string reason;
    std::string at = "finish";
  };
  std::optional<RelayError> relayError;
  // The relay's answer to "finish" (diagnostics, final, done) comes this much later: a slow final.
  double finalDelaySeconds = 0;
  // The relay cuts the connection without a close frame instead of answering: "audio" at the first audio,
  // "finish" at the finish message.
  std::optional<std::string> dropAt = std::nullopt;
  // The server's own text task of the finish's interpret payload fails with this "cloudTextStatus": "done"
  // then says `"cloudTextApplied": false` and carries the recognised text unprocessed.
  std::optional<std::string> cloudTextFailure = std::nullopt;
  // The relay answers with one message larger than a client takes (`kOversizeRelayMessageBytes`) in place of
  // its next answer: "audio" at the first audio (before any text), "finish" at the finish message (after the
  // partials), and nothing more.
  std::optional<std::string> oversizeAt = std::nullopt;
  // The relay's "done" carries its text alone, no "rawText" (the words stay in the transcripts before it).
  bool doneWithoutRawText = false;
  // The relay streams no transcript and answers the finish with "done" alone: the words come only there (a
  // service that recognises the whole recording once it ends).
  bool doneAlone = false;
  // The relay streams its partial transcripts but answers the finish with "done" alone, no "transcript.final"
  // before it.
  bool doneWithoutFinal = false;
  // What the recognition settles on at the finish, in place of `text`: "transcript.final", the "done"'s
  // "rawText" and the words the server's text is made of (say "": a final that takes back the partials).
  std::optional<std::string> finalText = std::nullopt;
  // The server's own text of the interpret payload, in place of the stand-in's answer (say "": a cleaning that
  // kept nothing of the words heard).
  std::optional<std::string> cloudText = std::nullopt;

  static std::optional<Transcript> fromJSON(const json::Json& value);  // a string or an object
};

// A fault on a route.
struct Fault {
  enum class Drop { none, beforeResponse, midBody };
  std::string path;           // the request path it applies to; "*" for every route but "/standin/..."
  double delaySeconds = 0;    // answer this much later (a slow route)
  std::optional<int> status;  // answer this status instead (body {"error": message} when a message is set)
  std::optional<std::string> message;
  Drop drop = Drop::none;          // cut the connection
  int times = 1;                   // requests it applies to; 0 or less: until cleared
  std::optional<json::Json> body;  // answer this JSON instead (with the status, 200 without one)
  // An answer without bounds in place of the route's (HTTP routes): "endless" 200 with 64 KB pieces 10 ms
  // apart without end; "trickle" 200 with one byte every `trickleSeconds`, without end; "oversize" 200 whose
  // head announces 1 GB (the body then comes as "endless" does). The pieces are blanks.
  enum class Unbounded { none, endless, trickle, oversize };
  Unbounded unbounded = Unbounded::none;
  double trickleSeconds = 5;
  // Requests of the path it lets through untouched before it applies (a later chunk of a recording); last,
  // so that the faults written out in order keep their meaning.
  int after = 0;

  static std::optional<Fault> fromJSON(const json::Json& value);
};

// How the next Quick Ask stream behaves (one stream each; without a script the stream answers normally).
struct StreamScript {
  std::optional<std::string> errorMessage;  // an "error" event with this message ...
  int errorAfterDeltas = 0;                 // ... after this many "delta" events
  bool sendFinal = true;                    // a "final" event before the end
  double pieceDelaySeconds = 0.05;          // between events
  std::optional<std::string> answer;        // streamed (and in the final) in place of the usual sentence

  static std::optional<StreamScript> fromJSON(const json::Json& value);
};

class Service : public platform::ServiceHandler, public std::enable_shared_from_this<Service> {
 public:
  struct Options {
    std::optional<platform::Path> stateFile;
    // Receives each log line (verification codes among them). Default: nothing.
    std::function<void(const std::string&)> log;
    // Transcripts queued from the start (a script file's).
    std::vector<Transcript> transcripts;
    // The "/standin/" control routes answer only when set, and only to requests carrying it.
    std::optional<std::string> controlToken;
    // Where the service is reached: the version manifest's default download URL is built on it, never on
    // the request's Host. Unset: the manifest gives the path alone.
    std::optional<platform::URL> publicBaseURL;
    // A token is good for this long after sign-in; an account keeps at most `maxTokensPerAccount` (the
    // oldest goes first).
    double tokenLifetimeSeconds = 30 * 24 * 3600;
    size_t maxTokensPerAccount = 20;
    // PBKDF2-HMAC-SHA256 rounds for a new password hash: slow enough to make guessing a stolen state file
    // costly, fast enough (about 5 ms) for a stand-in that signs in hundreds of clients a second.
    int passwordHashIterations = 10000;
  };

  static platform::Expected<std::shared_ptr<Service>> create(Options options);
  ~Service() override;

  // platform::ServiceHandler
  platform::ServiceReply handle(const platform::ServiceRequest& request) override;
  SocketOpening openSocket(const platform::ServiceRequest& request) override;
  uint64_t maxBodyBytes(const std::string& method, const platform::URL& url) const override;

  // Where the service is reached (see Options::publicBaseURL): set once the server's port is known.
  void setPublicBaseURL(platform::URL url);

  // --- Scripting (also under "/standin/") ---
  void queueTranscript(Transcript transcript);
  void addFault(Fault fault);
  void clearFaults();
  void scriptNextStream(StreamScript script);
  // Fields merged into every relay "ready" from now on (say {"doubaoNonstreamFinalEnabled": true}).
  void setRelayReadyFields(json::Json fields);
  // The manifest at "/version.json"; the download URL defaults to "/downloads/Tavik-<version>.dmg" on the
  // public base URL, which serves `diskImage`.
  void setLatestVersion(std::string version, std::optional<std::string> downloadURL = std::nullopt,
                        std::string diskImage = "stand-in disk image\n");
  // The last verification code sent to the address.
  std::optional<std::string> lastCode(const std::string& email) const;
  // Creates (or finds) an e-mail account directly and signs it in: {"id", "email", "token"}.
  json::Json createAccount(const std::string& email, const std::string& password);
  // The whole state but password hashes: {"accounts", "tokens", "terms", "history", "learning", "backCases",
  // "relaySessions" (open ones and the last few finished), ...}.
  json::Json snapshot() const;
  // Back to an empty service (the state file is rewritten).
  void reset();

  struct State;

 private:
  struct Passkey {};

 public:
  // Only `create` can name the key.
  Service(Passkey, Options options);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tavik::standin
