// The personal dictionary of a profile (dictionary.json) and its term lists: loading with term hygiene,
// saving, adding and updating terms, the sorted list, the list for recognition and the filter of suggestions.
// Methods of `TavikDataStore` (data_store.h) and `cleanedTermList`.
#include <algorithm>
#include <array>

#include "base/json.h"
#include "base/text.h"
#include "core/data_store.h"
#include "core/dictionary_term_hygiene.h"
#include "core/log.h"
#include "core/record_json.h"
#include "platform/dispatch_waits.h"

namespace tavik {

using platform::Path;

namespace {

// Words never sent for recognition (compared lower-cased): too common to steer anything.
constexpr std::array<std::string_view, 25> kRecognitionStopWords = {
    "the", "and", "for",  "you",   "are",  "this", "that", "with", "from", "http", "https", "www", "com",
    "app", "web", "text", "input", "这个", "那个", "就是", "然后", "因为", "所以", "问题",  "一个"};

// The candidates' members that read go to `file.candidates`, the others to `file.unreadableCandidates`;
// false when there is no candidates object at all.
bool decodeCandidates(const json::Json& object, TavikDataStore::DictionaryFile& file) {
  auto it = object.find("candidates");
  if (it == object.end() || !it->is_object()) return false;
  for (auto member = it->begin(); member != it->end(); ++member) {
    if (auto count = json::asInt(member.value())) {
      file.candidates.emplace(member.key(), *count);
    } else {
      file.unreadableCandidates[member.key()] = member.value();
    }
  }
  return true;
}

// Writes what did not read of `stored` beside `file` ("dictionary.json.unreadable-<ms>", the newest few
// kept) and gives the copy; nothing, after a log line, when that fails (the file must then not be written
// over).
std::optional<Path> setAsideUnreadable(const Path& file, const TavikDataStore::DictionaryFile& stored) {
  auto encoded = encodeRecordJSON(
      json::Json{{"candidates", stored.unreadableCandidates}, {"terms", stored.unreadableTerms}});
  auto aside = encoded ? platform::files::writeAside(file, "unreadable", *encoded)
                       : platform::Expected<Path>(encoded.error());
  if (!aside) {
    debugLog("dictionary save failed " + aside.error().message);
    return std::nullopt;
  }
  debugLog("dictionary unreadable entries set aside count=" + std::to_string(stored.unreadableCount()) +
           " path=" + aside->string());
  return *aside;
}

// The hygiene every loaded dictionary passes: terms cleaned, those that are no valid term left out, and
// the candidates filtered the same way. Nothing of what did not decode is carried.
TavikDataStore::DictionaryFile withHygiene(TavikDataStore::DictionaryFile stored) {
  TavikDataStore::DictionaryFile loaded;
  loaded.terms.reserve(stored.terms.size());
  for (TavikDictionaryTerm& term : stored.terms) {
    std::string cleaned = cleanDictionaryTerm(term.term);
    if (!isValidDictionaryCandidate(cleaned)) continue;
    term.term = std::move(cleaned);
    loaded.terms.push_back(std::move(term));
  }
  loaded.candidates = filterValidCandidates(stored.candidates);
  return loaded;
}

}  // namespace

// --- dictionary.json ---

platform::Expected<std::string> TavikDataStore::DictionaryFile::encode() const {
  json::Json list = json::Json::array();
  for (const TavikDictionaryTerm& term : terms) list.push_back(term.toJSON());
  json::Json map = json::Json::object();
  for (const auto& [text, count] : candidates) map[text] = count;
  return encodeRecordJSON(json::Json{{"candidates", std::move(map)}, {"terms", std::move(list)}});
}

platform::Expected<TavikDataStore::DictionaryFile> TavikDataStore::DictionaryFile::decode(
    std::string_view text) {
  auto object = parseRecordObject(text);
  if (!object) return object.error();
  platform::Error bad{kRecordErrorDomain, kRecordBadKey, "dictionary file is not a dictionary"};
  DictionaryFile file;
  auto terms = object->find("terms");
  if (terms == object->end() || !terms->is_array()) return bad;
  for (const auto& item : *terms) {
    if (auto term = TavikDictionaryTerm::fromJSON(item)) {
      file.terms.push_back(std::move(*term));
    } else {
      file.unreadableTerms.push_back(item);
    }
  }
  if (!decodeCandidates(*object, file)) return bad;
  return file;
}

TavikDataStore::MainThreadWait::MainThreadWait(TavikDataStore& store)
    : store(store), onMain(platform::DispatchQueue::main().isCurrent()) {
  if (onMain) store.mainThreadWaits_.fetch_add(1, std::memory_order_relaxed);
}

TavikDataStore::MainThreadWait::~MainThreadWait() {
  if (onMain) store.mainThreadWaits_.fetch_sub(1, std::memory_order_relaxed);
}

TavikDataStore::MainThreadAsk::MainThreadAsk(TavikDataStore& store, bool onMain)
    : store(store), previous(store.answeringMainThread_) {
  if (onMain) store.answeringMainThread_ = true;
}

TavikDataStore::MainThreadAsk::~MainThreadAsk() {
  store.answeringMainThread_ = previous;
}

platform::Expected<std::optional<std::string>> TavikDataStore::readDictionaryFile(const Path& file) {
  dictionaryFileReads_.fetch_add(1, std::memory_order_relaxed);
  if (platform::DispatchQueue::main().isCurrent() || mainThreadWaits_.load(std::memory_order_relaxed) > 0)
    mainThreadDictionaryFileReads_.fetch_add(1, std::memory_order_relaxed);
  return platform::files::readKept(file);
}

std::shared_ptr<const TavikDataStore::DictionaryFile> TavikDataStore::rememberDictionary(
    const Path& file, const platform::Expected<std::optional<platform::files::FileStamp>>& stamp,
    DictionaryFile content, bool decodedWhole) {
  ++dictionaryGeneration_;
  auto shared = std::make_shared<const DictionaryFile>(std::move(content));
  if (stamp) {
    dictionaryCache_ = DictionaryCache{file.native(), *stamp, shared, decodedWhole, nullptr};
  } else {
    dictionaryCache_.reset();  // no stamp, nothing to tell a later change by
  }
  return shared;
}

bool TavikDataStore::dictionaryCacheHolds(
    const Path& file, const platform::Expected<std::optional<platform::files::FileStamp>>& stamp) const {
  return stamp && dictionaryCache_ && dictionaryCache_->path == file.native() &&
         dictionaryCache_->stamp == *stamp;
}

std::shared_ptr<const TavikDataStore::DictionaryFile> TavikDataStore::cachedDictionaryAt(const Path& file,
                                                                                         DictionaryAsk ask) {
  auto stamp = platform::files::stamp(file);
  if (dictionaryCacheHolds(file, stamp)) return dictionaryCache_->file;
  // Nothing there: no terms, and nothing to read (whoever waits: never the terms of a file that is gone).
  if (stamp && !*stamp) {
    unreadDictionaries_.erase(file.native());
    return rememberDictionary(file, stamp, {}, true);
  }
  const bool samePath = dictionaryCache_ && dictionaryCache_->path == file.native();
  // The main thread waits for this very ask (the text task's terms at a turn's stop): it gets the terms as
  // last read (at this turn's start, at the latest), and the file is read on the queue once it is free. An
  // ask the main thread merely waits behind (queued before its own) reads: nothing would hand it the new
  // terms later.
  const bool mainWaits = platform::DispatchQueue::main().isCurrent() || answeringMainThread_;
  if (ask == DictionaryAsk::reader && mainWaits && samePath) {
    if (!std::exchange(dictionaryRereadQueued_, true)) {
      queue_.async([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
          self->dictionaryRereadQueued_ = false;
          self->dictionaryTerms();
        }
      });
    }
    return dictionaryCache_->file;
  }
  auto data = readDictionaryFile(file);
  // A file that is there but could not be read counts as empty here, and its saves are refused until it
  // reads again: what it holds is the user's, and a save would replace it with next to nothing.
  if (!data) {
    if (unreadDictionaries_.insert(file.native()).second)
      debugLog("dictionary file could not be read, kept path=" + file.string() + " " + data.error().message);
    return rememberDictionary(file, platform::Error{}, {}, false);
  }
  unreadDictionaries_.erase(file.native());
  DictionaryFile loaded;
  bool decodedWhole = true;
  if (*data) {
    auto stored = DictionaryFile::decode(**data);
    if (!stored) {
      decodedWhole = false;
    } else {
      decodedWhole = stored->unreadableCount() == 0;
      if (!decodedWhole) {
        debugLog("dictionary entries unreadable count=" + std::to_string(stored->unreadableCount()) +
                 " kept=" + std::to_string(stored->terms.size()) + " path=" + file.string());
      }
      loaded = withHygiene(std::move(*stored));
    }
  }
  // Remembered under the stamp taken before the read: a write meanwhile shows as a new stamp next time.
  return rememberDictionary(file, stamp, std::move(loaded), decodedWhole);
}

TavikDataStore::DictionaryFile TavikDataStore::loadDictionaryAt(const Path& file) {
  return *cachedDictionaryAt(file);
}

platform::Expected<void> TavikDataStore::saveDictionaryAt(const Path& file,
                                                          const DictionaryFile& dictionary) {
  TAVIK_ASSERT_MAIN_THREAD_NEVER_WAITS();
  // Nor behind it: a wait of the main thread on the queue at any moment of the save (it cannot end before the
  // save does) is seen at its start or at its end.
  struct MainThreadWatch {
    TavikDataStore& store;
    const Path& file;
    bool seen = false;
    void look() {
      if (seen || !platform::detail::mainThreadWaitsOnThisQueue()) return;
      seen = true;
      store.mainThreadSaveWaits_.fetch_add(1, std::memory_order_relaxed);
      debugLog("dictionary save held the main thread file=" + file.string());
    }
    ~MainThreadWatch() { look(); }
  } watch{*this, file};
  watch.look();
  auto failed = [&file](const std::string& why) {
    debugLog("dictionary save failed " + why);
    return platform::Error{"TavikDictionary", kDictionaryNotSaved, why.empty() ? file.string() : why};
  };
  createParentDirectory(file);
  auto encoded = dictionary.encode();
  if (!encoded) return failed(encoded.error().message);
  // What is saved was made from the last load: when that could not read the file, it lacks what the file
  // holds, and the file is kept as it is.
  if (unreadDictionaries_.count(file.native()) != 0) {
    debugLog("dictionary save failed " + file.string() + " could not be read and is kept");
    return platform::Error{"TavikDictionary", kDictionaryNotSaved, "词典文件读不出来，已原样保留"};
  }
  // A file that was read and does not decode loaded as an empty dictionary; writing over it would lose
  // whatever it still holds, so it is moved aside first (the newest few such copies kept; the file is kept
  // when even that fails). Of a file that decodes, only the terms and candidates that did not read are set
  // aside, in a file of the same form. One that cannot be read now is kept.
  // The file as last read or saved, unchanged since and decoded whole, has nothing to set aside: it is not
  // read again.
  const bool knownWhole =
      dictionaryCacheHolds(file, platform::files::stamp(file)) && dictionaryCache_->decodedWhole;
  auto existing =
      knownWhole ? platform::Expected<std::optional<std::string>>(std::nullopt) : readDictionaryFile(file);
  if (!existing) return failed(existing.error().message);
  if (*existing) {
    // What was set aside is remembered for the dashboard, which tells the person where it went: the terms
    // they see are then only what this save holds.
    auto decoded = DictionaryFile::decode(**existing);
    if (!decoded) {
      auto aside = platform::files::moveAside(file, "corrupt");
      if (!aside) return failed(aside.error().message);
      debugLog("dictionary file undecodable moved aside path=" + aside->string());
      dictionariesSetAside_[file.native()] = *aside;
    } else if (decoded->unreadableCount() > 0) {
      auto aside = setAsideUnreadable(file, *decoded);
      if (!aside)
        return platform::Error{"TavikDictionary", kDictionaryNotSaved,
                               "词典里读不出的条目没能另存，词典文件已原样保留"};
      dictionariesSetAside_[file.native()] = *aside;
    }
  }
  // The user's own words (names, projects): readable by the user only, like the history beside it.
  // Remembered under the stamp of the file this save made: another writer's file put there right after
  // shows as a new stamp at the next ask.
  platform::files::FileStamp savedStamp;
  if (auto written =
          platform::files::atomicReplace(file, *encoded, platform::files::kKeptFileMode, &savedStamp);
      !written)
    return failed(written.error().message);
  rememberDictionary(file, std::optional<platform::files::FileStamp>(savedStamp), withHygiene(dictionary),
                     true);
  // The current profile's terms published as saved: a turn's start reads them without waiting.
  if (file == profileFileURL(kDictionaryFileName)) (void)dictionaryTerms();
  return {};
}

TavikDataStore::DictionaryFile TavikDataStore::loadDictionary() {
  TAVIK_ASSERT_ON_QUEUE(queue_);
  return loadDictionaryAt(profileFileURL(kDictionaryFileName));
}

platform::Expected<void> TavikDataStore::saveDictionary(const std::vector<TavikDictionaryTerm>& terms,
                                                        const std::map<std::string, int64_t>& candidates) {
  TAVIK_ASSERT_ON_QUEUE(queue_);
  return saveDictionaryAt(profileFileURL(kDictionaryFileName), DictionaryFile{terms, candidates});
}

// --- Term lists ---

std::shared_ptr<const TavikDataStore::DictionaryTerms> TavikDataStore::DictionaryTerms::make(
    std::vector<TavikDictionaryTerm> terms, uint64_t generation) {
  auto made = std::make_shared<DictionaryTerms>();
  made->generation = generation;
  made->terms = std::move(terms);
  std::stable_sort(made->terms.begin(), made->terms.end(),
                   [](const TavikDictionaryTerm& a, const TavikDictionaryTerm& b) {
                     return a.updatedAtMs > b.updatedAtMs;
                   });
  made->texts.reserve(made->terms.size());
  for (const TavikDictionaryTerm& term : made->terms) made->texts.push_back(term.term);
  return made;
}

const std::string& TavikDataStore::DictionaryTerms::textsJSON() const {
  std::call_once(textsJSONOnce_, [this] {
    size_t bytes = 2;
    for (const std::string& text : texts) bytes += text.size() + 3;
    textsJSON_.reserve(bytes);
    textsJSON_ += '[';
    for (size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) textsJSON_ += ',';
      json::appendEncodedString(textsJSON_, texts[i]);
    }
    textsJSON_ += ']';
  });
  return textsJSON_;
}

std::shared_ptr<const std::string> TavikDataStore::DictionaryTerms::textsJSON(
    std::shared_ptr<const DictionaryTerms> terms) {
  if (!terms) return nullptr;
  const std::string& text = terms->textsJSON();
  return std::shared_ptr<const std::string>(std::move(terms), &text);
}

std::shared_ptr<const TavikDataStore::DictionaryTerms> TavikDataStore::dictionaryTerms() {
  TAVIK_ASSERT_ON_QUEUE(queue_);
  // One look at the account: the terms read are published as that account's, whatever the main thread
  // switches meanwhile.
  const std::optional<TavikAccountSession> session = sessions_.currentSession();
  std::shared_ptr<const DictionaryFile> file =
      cachedDictionaryAt(profileFileURL(kDictionaryFileName, session), DictionaryAsk::reader);
  std::shared_ptr<const DictionaryTerms> terms;
  if (!dictionaryCache_ || dictionaryCache_->file != file) {
    terms = DictionaryTerms::make(file->terms);
  } else {
    if (!dictionaryCache_->sorted)
      dictionaryCache_->sorted = DictionaryTerms::make(file->terms, dictionaryGeneration_);
    terms = dictionaryCache_->sorted;
  }
  publishDictionaryTerms(session ? session->userID : kLocalProfileID, terms);
  return terms;
}

void TavikDataStore::publishDictionaryTerms(std::string profile,
                                            std::shared_ptr<const DictionaryTerms> terms) {
  std::lock_guard lock(publishedLock_);
  publishedProfileID_ = std::move(profile);
  publishedTerms_ = std::move(terms);
}

std::shared_ptr<const TavikDataStore::DictionaryTerms> TavikDataStore::publishedDictionaryTerms() const {
  auto session = sessions_.currentSession();
  const std::string profile = session ? session->userID : kLocalProfileID;
  std::lock_guard lock(publishedLock_);
  return publishedProfileID_ == profile ? publishedTerms_ : nullptr;
}

std::shared_ptr<const TavikDataStore::DictionaryTerms> TavikDataStore::currentDictionaryTerms() {
  if (queue_.isCurrent()) return dictionaryTerms();
  if (auto terms = publishedDictionaryTerms()) {
    if (!publishedRereadQueued_.exchange(true)) {
      queue_.async([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
          self->publishedRereadQueued_ = false;
          (void)self->dictionaryTerms();
        }
      });
    }
    return terms;
  }
  return performSync([this] { return dictionaryTerms(); });
}

bool TavikDataStore::dictionaryFileUnread() {
  TAVIK_ASSERT_ON_QUEUE(queue_);
  return unreadDictionaries_.count(profileFileURL(kDictionaryFileName).native()) != 0;
}

std::optional<Path> TavikDataStore::dictionarySetAside() {
  TAVIK_ASSERT_ON_QUEUE(queue_);
  auto found = dictionariesSetAside_.find(profileFileURL(kDictionaryFileName).native());
  if (found == dictionariesSetAside_.end()) return std::nullopt;
  return found->second;
}

bool TavikDataStore::dictionaryFileUndecoded() {
  TAVIK_ASSERT_ON_QUEUE(queue_);
  const std::string file = profileFileURL(kDictionaryFileName).native();
  return dictionaryCache_ && dictionaryCache_->path == file && !dictionaryCache_->decodedWhole &&
         unreadDictionaries_.count(file) == 0;
}

std::vector<TavikDictionaryTerm> TavikDataStore::sortedDictionaryTerms() {
  return dictionaryTerms()->terms;
}

platform::Expected<std::string> TavikDataStore::termToAdd(const std::string& term,
                                                          const std::string& source) {
  if (!sessions_.currentSession()) {
    debugLog("dictionary add blocked unauthenticated source=" + source);
    return platform::Error{"TavikDictionary", kDictionaryTermRefused, "请先登录"};
  }
  std::string cleaned = cleanDictionaryTerm(term);
  if (!isValidDictionaryCandidate(cleaned))
    return platform::Error{"TavikDictionary", kDictionaryTermRefused, "这个词不适合加入词典"};
  return cleaned;
}

void TavikDataStore::addDictionaryTerm(const std::string& term, const std::string& source,
                                       const std::optional<std::string>& reason, TermAdded done) {
  auto answer = [done = std::move(done)](platform::Expected<TavikDictionaryTerm> result) {
    platform::DispatchQueue::main().async([done, result = std::move(result)] {
      if (done) done(result);
    });
  };
  platform::Expected<std::string> cleaned = termToAdd(term, source);
  if (!cleaned) return answer(cleaned.error());
  const std::string account = currentProfileID();
  queue_.async([weak = weak_from_this(), cleaned = *cleaned, source, reason, account, answer] {
    auto self = weak.lock();
    if (!self) return;
    // The term goes to the account that asked: after a sign-out or a switch meanwhile, to none.
    answer(self->upsertDictionaryTerm(cleaned, source, reason, account));
  });
}

platform::Expected<TavikDictionaryTerm> TavikDataStore::upsertDictionaryTerm(
    const std::string& term, const std::string& source, const std::optional<std::string>& reason,
    const std::optional<std::string>& forProfile) {
  TAVIK_ASSERT_ON_QUEUE(queue_);
  // One look at the account for the read, the save and the upload: a switch on the main thread while the
  // whole file is read and rewritten must not write one account's dictionary into another's file.
  const std::optional<TavikAccountSession> session = sessions_.currentSession();
  if (forProfile && *forProfile != (session ? session->userID : kLocalProfileID)) {
    debugLog("dictionary add dropped: the account changed source=" + source);
    return platform::Error{"TavikDictionary", kDictionaryTermRefused, "账号已切换，请重新添加"};
  }
  const Path file = profileFileURL(kDictionaryFileName, session);
  DictionaryFile dictionary = loadDictionaryAt(file);
  int64_t now = static_cast<int64_t>(platform::Clock::now() * 1000);
  auto found =
      std::find_if(dictionary.terms.begin(), dictionary.terms.end(),
                   [&](const TavikDictionaryTerm& t) { return text::equalsCaseInsensitive(t.term, term); });
  if (found != dictionary.terms.end()) {
    found->count += 1;
    found->updatedAtMs = now;
    if (reason && !reason->empty()) found->reason = reason;
    TavikDictionaryTerm updated = *found;
    // The term is in the dictionary either way; only a count and a time were not kept.
    (void)saveDictionaryAt(file, DictionaryFile{dictionary.terms, dictionary.candidates});
    return updated;
  }
  TavikDictionaryTerm added{term, source, reason, 1, now, now};
  dictionary.terms.push_back(added);
  int64_t& candidate = dictionary.candidates[term];
  candidate = std::max<int64_t>(candidate, 1);
  // A term that did not reach the file is not in the dictionary: nothing is uploaded, and the caller says
  // it was not added.
  if (auto saved = saveDictionaryAt(file, DictionaryFile{dictionary.terms, dictionary.candidates}); !saved) {
    debugLog("dictionary term not added term=" + term + " source=" + source);
    return saved.error();
  }
  debugLog("dictionary term added term=" + term + " source=" + source);
  if (session) client_->uploadDictionaryTerm(added, session);
  return added;
}

std::vector<std::string> TavikDataStore::recognitionTerms(size_t limit) {
  std::shared_ptr<const DictionaryTerms> terms = currentDictionaryTerms();
  std::lock_guard lock(recognitionLock_);
  if (terms != recognitionSource_ || limit != recognitionLimit_) {
    recognitionList_ = cleanedTermList(terms->texts, limit);
    recognitionSource_ = std::move(terms);
    recognitionLimit_ = limit;
  }
  return recognitionList_;
}

std::vector<std::string> TavikDataStore::termsMissingFromDictionary(
    const std::vector<std::string>& candidates) {
  TAVIK_ASSERT_ON_QUEUE(queue_);
  const std::vector<TavikDictionaryTerm>& terms = dictionaryTerms()->terms;
  std::vector<std::string> missing;
  for (const std::string& candidate : cleanCandidateTerms(candidates)) {
    bool known = std::any_of(terms.begin(), terms.end(), [&](const TavikDictionaryTerm& term) {
      return text::equalsCaseInsensitive(term.term, candidate);
    });
    if (!known) missing.push_back(candidate);
  }
  return missing;
}

std::vector<std::string> cleanedTermList(const std::vector<std::string>& terms, size_t limit) {
  std::vector<std::string> taken;
  std::vector<std::string> seen;  // lower-cased forms of the texts taken
  for (const std::string& term : terms) {
    if (taken.size() >= limit) break;
    std::string collapsed = text::regexReplaceAll(text::trim(term), "\\s+", " ");
    size_t length = text::graphemeCount(collapsed);
    if (length < 2 || length > 80) continue;
    std::string lower = text::lowercase(collapsed);
    if (std::find(kRecognitionStopWords.begin(), kRecognitionStopWords.end(), lower) !=
            kRecognitionStopWords.end() ||
        std::find(seen.begin(), seen.end(), lower) != seen.end()) {
      continue;
    }
    seen.push_back(std::move(lower));
    taken.push_back(std::move(collapsed));
  }
  return taken;
}

}  // namespace tavik
