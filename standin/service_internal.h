// Internals of the service stand-in shared by its .cpp files: the state behind `Service` and the route
// handlers. Each handler runs with the state's lock held and answers one request.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/json.h"
#include "standin/service.h"

namespace tavik::standin {

struct Account {
  std::string id;
  std::string email;
  std::string provider;  // "email" or "google"
  std::string passwordHash;
};

struct Service::State {
  std::mutex mutex;
  Options options;
  std::mt19937_64 random{std::random_device{}()};

  // Kept in the state file.
  std::vector<Account> accounts;
  std::map<std::string, std::string> tokens;                                           // token -> account id
  std::map<std::string, std::vector<json::Json>> terms, history, learning, backCases;  // by account id
  int64_t nextAccount = 1;
  int64_t nextBackCase = 1;

  // Only in memory.
  std::map<std::string, std::string> codes;  // e-mail (lower case) -> last code
  std::deque<Transcript> transcripts;
  std::map<std::string, Transcript> chunkRecordings;  // account id -> the recording its chunks belong to
  std::vector<Fault> faults;
  std::deque<StreamScript> streamScripts;
  std::vector<json::Json> relaySessions;
  json::Json relayReadyFields = json::Json::object();  // merged into every "ready"
  int64_t nextRelaySession = 1;  // never reset, so a socket that outlives a reset cannot touch a new session
  std::string latestVersion = "0.0.0";
  std::optional<std::string> downloadURL;
  std::string diskImage = "stand-in disk image\n";
  bool dirty = false;

  void log(const std::string& line) const {
    if (options.log) options.log(line);
  }
  std::string randomHex(size_t digits);
  // Everything but the options and the random source back to a fresh service.
  void clearData();
  // The next queued transcript, or an empty one.
  Transcript takeTranscript();
  // The account of the request's bearer token.
  const Account* authenticated(const platform::ServiceRequest& request) const;
  Account& addAccount(const std::string& email, const std::string& provider, const std::string& password);
  const Account* accountByEmail(const std::string& email) const;
  std::string issueToken(const Account& account);
  json::Json persistent() const;
  bool restore(const json::Json& saved);
};

// A JSON array of strings.
bool isStringList(const json::Json& value);

// --- Replies ---
platform::ServiceReply jsonReply(int status, const json::Json& body);
platform::ServiceReply errorReply(int status, const std::string& message);
// The 401 every authenticated route answers without a valid token.
platform::ServiceReply unauthorizedReply();
// The request body as a JSON object, or nullopt.
std::optional<json::Json> bodyObject(const platform::ServiceRequest& request);

// --- Routes (service_accounts.cpp) ---
platform::ServiceReply handleEmailCode(Service::State& state, const platform::ServiceRequest& request);
platform::ServiceReply handleEmailAuth(Service::State& state, const platform::ServiceRequest& request,
                                       bool registering);
platform::ServiceReply handleBrowserSignIn(Service::State& state, const platform::ServiceRequest& request);
// GET or POST of the terms, history, learning items and bad cases; nullopt when the path is not one of them.
std::optional<platform::ServiceReply> handleAccountData(Service::State& state,
                                                        const platform::ServiceRequest& request);
std::string hashPassword(const std::string& password);

// --- Text tasks (service_text.cpp) ---
platform::ServiceReply handleTextProcess(Service::State& state, const platform::ServiceRequest& request);
platform::ServiceReply handleTextStream(Service::State& state, const platform::ServiceRequest& request);
// The stand-in's answer to a text task request (a `TextTaskResponse` object).
json::Json answerTextTask(const json::Json& request);
// nullopt when the request carries every required member with its type, else the first one missing.
std::optional<std::string> missingTextTaskMember(const json::Json& request);

// --- Recognition (service_recognition.cpp) ---
platform::ServiceReply handleChunk(Service::State& state, const platform::ServiceRequest& request);
// The characters of `transcript` spoken between the two times (ms since the recording began).
std::string spokenBetween(const Transcript& transcript, int64_t startMs, int64_t endMs);
std::shared_ptr<platform::ServiceSocket> makeRelaySocket(std::shared_ptr<Service> service,
                                                         Service::State& state, const Account& account,
                                                         const platform::ServiceRequest& request,
                                                         double readyDelay, bool dropAfterReady);

}  // namespace tavik::standin
