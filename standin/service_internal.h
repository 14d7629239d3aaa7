// Internals of the service stand-in shared by its .cpp files: the state behind `Service` and the route
// handlers. Each handler is called with the state's lock held and answers one request; a handler given the
// lock releases it for work that does not touch the state (parsing, hashing, answering, encoding) and may
// return with it released.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/json.h"
#include "standin/service.h"
#include "standin/state_store.h"

namespace tavik::standin {

struct Account {
  std::string id;
  std::string email;
  std::string provider;  // "email" or "google"
  std::string passwordHash;
};

struct Token {
  std::string account;
  int64_t expiresAtMs = 0;
};

// A verification code mailed to an address: good for a while and for a few wrong guesses.
struct PendingCode {
  std::string code;
  int64_t expiresAtMs = 0;
  int attemptsLeft = 0;
};

// The stores of account records, by the name their journal entries use.
using RecordStore = std::map<std::string, std::vector<json::Json>>;  // account id -> records

struct Service::State {
  std::mutex mutex;
  Options options;
  std::mt19937_64 random{std::random_device{}()};

  // Kept in the state file. Changed only through `change`, which journals the change.
  std::vector<Account> accounts;
  std::map<std::string, size_t> accountIndex;  // id and lower-case e-mail -> position in `accounts`
  std::map<std::string, Token> tokens;         // token -> account and expiry
  std::map<std::string, std::deque<std::string>> accountTokens;  // account id -> its tokens, oldest first
  RecordStore terms, history, learning, backCases;               // by account id
  int64_t nextAccount = 1;
  int64_t nextBackCase = 1;

  // Only in memory.
  std::map<std::string, PendingCode> codes;  // e-mail (lower case) -> the last code sent
  // Sign-ins verified lately, so that a client signing in again does not pay the slow hash each time: a keyed
  // hash (a random key of this process) of the stored hash and the password -> when it is forgotten
  // (monotonic seconds). Only in memory; the state file holds the slow hashes alone.
  std::map<std::string, double> rememberedSignIns;
  std::deque<Transcript> transcripts;
  std::map<std::string, Transcript> chunkRecordings;  // account id -> the recording its chunks belong to
  std::vector<Fault> faults;
  std::deque<StreamScript> streamScripts;
  std::map<int64_t, json::Json> relaySessions;         // open relay connections by id
  std::deque<json::Json> finishedRelaySessions;        // the last few that ended, oldest first
  json::Json relayReadyFields = json::Json::object();  // merged into every "ready"
  int64_t nextRelaySession = 1;  // never reset, so a socket that outlives a reset cannot touch a new session
  std::string latestVersion = "0.0.0";
  std::optional<std::string> downloadURL;
  std::string diskImage = "stand-in disk image\n";
  std::optional<platform::URL> publicBaseURL;

  // Declared last, so destroyed first: its thread reads the members above for the final snapshot.
  std::unique_ptr<StateStore> store;

  void log(const std::string& line) const {
    if (options.log) options.log(line);
  }
  std::string randomHex(size_t digits);
  // Everything but the options and the random source back to a fresh service.
  void clearData();
  // The next queued transcript, or an empty one.
  Transcript takeTranscript();
  // The account of the request's bearer token, when the token is known and not expired.
  const Account* authenticated(const platform::ServiceRequest& request) const;
  const Account* accountByID(const std::string& id) const;
  // Moves an open relay session to the finished ones, of which only the last few are kept.
  void finishRelaySession(int64_t id);
  const Account* accountByEmail(const std::string& email) const;

  // --- Changes of the kept state: applied, journaled, and made durable before the request is answered ---
  const Account& addAccount(const std::string& email, const std::string& provider,
                            const std::string& passwordHash);
  std::string issueToken(const Account& account);
  // Stores a record for the account (`store`: "terms", "history", "learning" or "backCases").
  void storeRecord(const std::string& store, const std::string& account, const json::Json& record);
  void resetKept();
  // Applies one journal entry (a live change or one read back at start); false when it is not one.
  bool apply(const json::Json& entry);

  json::Json persistent() const;
  bool restore(const json::Json& saved);

 private:
  void change(const json::Json& entry);
  void keepAccount(Account account);
  void clearKept();
};

// The highest journal sequence the current request's changes have reached on this thread (0: none). A
// request is answered only once its changes are on disk.
uint64_t& requestJournalSequence();

// A JSON array of strings.
bool isStringList(const json::Json& value);

// --- Replies ---
platform::ServiceReply jsonReply(int status, const json::Json& body);
platform::ServiceReply errorReply(int status, const std::string& message);
// The 401 every authenticated route answers without a valid token.
platform::ServiceReply unauthorizedReply();
// The request body as a JSON object, or nullopt.
std::optional<json::Json> bodyObject(const platform::ServiceRequest& request);
// The request carries a body declared "application/json" (parameters such as charset allowed).
bool declaresJSON(const platform::ServiceRequest& request);

// --- Routes (service_accounts.cpp) ---
platform::ServiceReply handleEmailCode(Service::State& state, const platform::ServiceRequest& request);
// Takes the state's lock itself, releasing it while it hashes the password.
platform::ServiceReply handleEmailAuth(Service::State& state, const platform::ServiceRequest& request,
                                       bool registering, std::unique_lock<std::mutex>& lock);
platform::ServiceReply handleBrowserSignIn(Service::State& state, const platform::ServiceRequest& request);
// GET or POST of the terms, history, learning items and bad cases; nullopt when the path is not one of them.
std::optional<platform::ServiceReply> handleAccountData(Service::State& state,
                                                        const platform::ServiceRequest& request,
                                                        std::unique_lock<std::mutex>& lock);
// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" with a fresh random salt.
std::string hashPassword(const std::string& password, int iterations);
bool verifyPassword(const std::string& stored, const std::string& password);
// Applies a stored record to its store: the same term or id replaces, a bad case appends.
bool applyRecord(Service::State& state, const std::string& store, const std::string& account,
                 const json::Json& record);

// --- Text tasks (service_text.cpp) ---
platform::ServiceReply handleTextProcess(Service::State& state, const platform::ServiceRequest& request,
                                         std::unique_lock<std::mutex>& lock);
platform::ServiceReply handleTextStream(Service::State& state, const platform::ServiceRequest& request,
                                        std::unique_lock<std::mutex>& lock);
// The stand-in's answer to a text task request (a `TextTaskResponse` object).
json::Json answerTextTask(const json::Json& request);
// nullopt when the request carries every required member with its type, else the first one missing.
std::optional<std::string> missingTextTaskMember(const json::Json& request);

// --- Recognition (service_recognition.cpp) ---
platform::ServiceReply handleChunk(Service::State& state, const platform::ServiceRequest& request,
                                   std::unique_lock<std::mutex>& lock);
// The characters of `transcript` spoken between the two times (ms since the recording began).
std::string spokenBetween(const Transcript& transcript, int64_t startMs, int64_t endMs);
std::shared_ptr<platform::ServiceSocket> makeRelaySocket(std::shared_ptr<Service> service,
                                                         Service::State& state, const Account& account,
                                                         const platform::ServiceRequest& request,
                                                         double readyDelay, bool dropAfterReady);

}  // namespace tavik::standin
