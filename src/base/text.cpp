// Unicode helpers on ICU. Everything here is thread-safe: ICU objects that carry per-use state (break
// iterators, collators, regex matchers) are either thread-local or made per call; the shared ones (the
// compiled pattern cache, the normaliser singletons) are immutable once built.
#include "base/text.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace tavik::text {
namespace {

constexpr UChar32 kReplacementCharacter = 0xFFFD;
constexpr size_t kNone = static_cast<size_t>(-1);

bool isAscii(std::string_view s) {
  // Eight bytes at a time: transcripts are mostly ASCII or mostly CJK, and this check picks the fast path.
  size_t i = 0;
  uint64_t bits = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    bits |= word;
  }
  for (; i < s.size(); ++i) bits |= static_cast<unsigned char>(s[i]);
  return (bits & 0x8080808080808080ULL) == 0;
}

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char asciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Decodes the code point starting at byte `i` and advances `i`. An ill-formed sequence advances by its
// maximal subpart and decodes as U+FFFD, the same way ICU's own UTF-8 conversions treat it, so offsets
// computed here agree with the UTF-16 text ICU sees.
UChar32 nextCodePoint(std::string_view s, size_t& i) {
  UChar32 c;
  U8_NEXT(s.data(), i, s.size(), c);
  return c < 0 ? kReplacementCharacter : c;
}

icu::StringPiece piece(std::string_view s) {
  return icu::StringPiece(s.data(), static_cast<int32_t>(s.size()));
}

icu::UnicodeString toUnicode(std::string_view s) {
  return icu::UnicodeString::fromUTF8(piece(s));
}

void appendCodePoint(std::string& out, UChar32 c) {
  char buffer[U8_MAX_LENGTH];
  size_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, c);
  out.append(buffer, length);
}

// --- Grapheme clusters ---

// One character break iterator per thread: making one loads rules and costs far more than a transcript's
// walk, and an iterator carries its position, so threads cannot share one. Threads clone a single prototype.
icu::BreakIterator* threadGraphemeIterator() {
  // Never destroyed, like the pattern cache below: a thread may still clone it while the process exits.
  static std::mutex* prototypeMutex = new std::mutex;
  static icu::BreakIterator* prototype = nullptr;
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    std::lock_guard lock(*prototypeMutex);
    if (!prototype) {
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::BreakIterator> made(
          icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
      if (U_SUCCESS(status)) prototype = made.release();
    }
    return prototype ? std::unique_ptr<icu::BreakIterator>(prototype->clone()) : nullptr;
  }();
  return iterator.get();
}

// Walks cluster boundaries as byte offsets, forwards from the start or backwards from the end. ASCII text
// takes a path without ICU (its only multi-byte cluster is CR LF). Uses the thread's iterator, so one walker
// at a time per thread; none of the functions below nests them.
class ClusterWalker {
 public:
  enum class From { start, end };

  ClusterWalker(std::string_view s, From from) : s_(s), pos_(from == From::start ? 0 : s.size()) {
    if (isAscii(s)) return;
    mode_ = Mode::codePoints;  // unless ICU takes it: without ICU data, code points stand in for clusters
    icu::BreakIterator* iterator = threadGraphemeIterator();
    if (!iterator) return;
    UErrorCode status = U_ZERO_ERROR;
    UText text = UTEXT_INITIALIZER;
    // The iterator keeps a shallow clone of the UText, which reads `s` in place; `s` outlives the walker.
    utext_openUTF8(&text, s.data(), static_cast<int64_t>(s.size()), &status);
    iterator->setText(&text, status);
    utext_close(&text);
    if (U_FAILURE(status)) return;
    iterator_ = iterator;
    mode_ = Mode::icu;
    from == From::start ? iterator_->first() : iterator_->last();
  }

  // The next boundary after the current one, or kNone at the end.
  size_t next() {
    if (pos_ >= s_.size()) return pos_ = kNone;
    switch (mode_) {
      case Mode::icu: {
        const int32_t b = iterator_->next();
        return pos_ = b == icu::BreakIterator::DONE ? kNone : static_cast<size_t>(b);
      }
      case Mode::ascii:
        pos_ += s_[pos_] == '\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n' ? 2 : 1;
        return pos_;
      case Mode::codePoints:
        nextCodePoint(s_, pos_);
        return pos_;
    }
    return kNone;
  }

  // The boundary before the current one, or kNone at the start.
  size_t previous() {
    if (pos_ == 0 || pos_ == kNone) return pos_ = kNone;
    switch (mode_) {
      case Mode::icu: {
        const int32_t b = iterator_->previous();
        return pos_ = b == icu::BreakIterator::DONE ? kNone : static_cast<size_t>(b);
      }
      case Mode::ascii:
        pos_ -= pos_ >= 2 && s_[pos_ - 1] == '\n' && s_[pos_ - 2] == '\r' ? 2 : 1;
        return pos_;
      case Mode::codePoints: {
        int32_t i = static_cast<int32_t>(pos_);
        UChar32 c;
        U8_PREV(s_.data(), 0, i, c);
        (void)c;
        return pos_ = static_cast<size_t>(i);
      }
    }
    return kNone;
  }

 private:
  enum class Mode { ascii, icu, codePoints };

  std::string_view s_;
  size_t pos_;
  Mode mode_ = Mode::ascii;
  icu::BreakIterator* iterator_ = nullptr;
};

// Byte offset after the first `count` clusters (the text's size when it has fewer).
size_t offsetAfterClusters(std::string_view s, size_t count) {
  ClusterWalker walker(s, ClusterWalker::From::start);
  size_t offset = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t b = walker.next();
    if (b == kNone) return s.size();
    offset = b;
  }
  return offset;
}

// Byte offset before the last `count` clusters (0 when it has fewer).
size_t offsetBeforeClusters(std::string_view s, size_t count) {
  ClusterWalker walker(s, ClusterWalker::From::end);
  size_t offset = s.size();
  for (size_t i = 0; i < count; ++i) {
    const size_t b = walker.previous();
    if (b == kNone) return 0;
    offset = b;
  }
  return offset;
}

// --- Case-insensitive matching ---

// The platform's case-insensitive operations follow the current locale; for case folding that only matters
// for Turkish and Azerbaijani, whose dotted and dotless i pair differently (there "I" and "i" differ, so the
// ASCII shortcuts below are off).
bool turkicLocale() {
  const char* language = icu::Locale::getDefault().getLanguage();
  return std::strcmp(language, "tr") == 0 || std::strcmp(language, "az") == 0;
}

// Canonical caseless form, NFD(fold(NFD(x))): two texts match ignoring case exactly when their forms are
// equal, so "É" (precomposed) equals "e" + U+0301 and "STRASSE" equals "straße". Turkic folding starts from
// NFC instead, because NFD would split "İ" into "I" + U+0307 before it could fold to "i".
icu::UnicodeString caselessForm(std::string_view s, bool turkic) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* first =
      turkic ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString form = toUnicode(s);
  if (U_FAILURE(status)) return form.foldCase(turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);
  if (!first->isNormalized(form, status)) form = first->normalize(form, status);
  form.foldCase(turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);
  status = U_ZERO_ERROR;
  if (!nfd->isNormalized(form, status)) form = nfd->normalize(form, status);
  return form;
}

bool asciiSameIgnoringCase(char x, char y) {
  return asciiLower(x) == asciiLower(y);
}

// A collator for the current locale at secondary strength (letters and accents count, case does not), one per
// thread because a collator holds scratch state; rebuilt when the process's default locale changes.
icu::Collator* threadCollator() {
  struct Cached {
    std::string locale;
    std::unique_ptr<icu::Collator> collator;
  };
  thread_local Cached cached;
  const icu::Locale& current = icu::Locale::getDefault();
  if (!cached.collator || cached.locale != current.getName()) {
    UErrorCode status = U_ZERO_ERROR;
    // A process started under LANG=C gets "en_US_POSIX", whose collation puts every capital before every
    // small letter even at secondary strength; such a process has no language preference, so it sorts as
    // root.
    const bool posix = std::strcmp(current.getVariant(), "POSIX") == 0;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(posix ? icu::Locale::getRoot() : current, status));
    if (U_FAILURE(status) || !collator) return nullptr;
    collator->setStrength(icu::Collator::SECONDARY);
    collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
    cached.locale = current.getName();
    cached.collator = std::move(collator);
  }
  return cached.collator.get();
}

// --- Regular expressions ---

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Compiled patterns by pattern text, for the whole process. A RegexPattern is immutable after compiling and
// ICU allows matchers to be made from one pattern on several threads at once; the matchers themselves are per
// call. An invalid pattern is cached as null so it is compiled (and reported) once. Patterns built from user
// text could grow the cache without bound, so it starts over past a generous size; patterns in use stay alive
// through their shared_ptr.
class PatternCache {
 public:
  std::shared_ptr<const icu::RegexPattern> get(std::string_view pattern) {
    {
      std::shared_lock lock(mutex_);
      if (auto it = patterns_.find(pattern); it != patterns_.end()) return it->second;
    }
    std::shared_ptr<const icu::RegexPattern> compiled = compile(pattern);
    std::unique_lock lock(mutex_);
    if (patterns_.size() >= kMaxPatterns) patterns_.clear();
    return patterns_.try_emplace(std::string(pattern), std::move(compiled)).first->second;
  }

 private:
  static constexpr size_t kMaxPatterns = 4096;

  static std::shared_ptr<const icu::RegexPattern> compile(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::shared_ptr<const icu::RegexPattern> compiled(
        icu::RegexPattern::compile(toUnicode(pattern), 0, parseError, status));
    if (U_SUCCESS(status) && compiled) return compiled;
#ifndef NDEBUG
    std::fprintf(stderr, "tavik: invalid regular expression \"%.*s\": %s at offset %d\n",
                 static_cast<int>(pattern.size()), pattern.data(), u_errorName(status), parseError.offset);
#endif
    return nullptr;
  }

  std::shared_mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const icu::RegexPattern>, StringHash, std::equal_to<>>
      patterns_;
};

// Never destroyed: threads of queues still running when the process exits (a keep-warm on the speech queue
// while a duplicate launch ends) keep using it while static objects are destroyed.
PatternCache& patternCache() {
  static PatternCache* cache = new PatternCache;
  return *cache;
}

std::atomic<RegexLimitReporter> regexLimitReporter{nullptr};

// The step budget of one operation (one matcher, every find of a replace-all included), in ICU's time units
// of 10,000 engine steps. A fixed part covers the backtracking a short text may need; the part that grows
// with the text lets a linear pattern scan any text, since a linear pass costs a bounded number of steps per
// character. Quadratic backtracking (a 10,000-digit run before a correction word) blows through it within a
// few ms.
int32_t regexTimeLimit(int32_t utf16Length) {
  constexpr int32_t kFixedTicks = 10;
  constexpr int32_t kUnitsPerTick = 200;  // 50 steps per UTF-16 unit
  return kFixedTicks + utf16Length / kUnitsPerTick;
}

void reportRegexLimit(std::string_view pattern, size_t textBytes) {
  if (const RegexLimitReporter reporter = regexLimitReporter.load(std::memory_order_acquire)) {
    reporter(pattern, textBytes);
    return;
  }
  std::fprintf(stderr, "tavik: regular expression gave up at its step limit on %zu bytes: \"%.*s\"\n",
               textBytes, static_cast<int>(pattern.size()), pattern.data());
}

// A UTF-8 text as ICU's regex engine sees it (UTF-16, ill-formed bytes as U+FFFD) with a matcher over it.
// Byte offsets of matches are mapped back through a table built only once a match needs it. Every matcher
// runs under a step limit and a backtracking-stack limit; an operation that reaches either is reported once
// and treated as finding nothing (`gaveUp`).
//
// A pass of the normaliser runs some hundred patterns over one text, most of which match nothing and leave
// the text as it was; making a matcher (and its backtracking stack) and converting the text for each of them
// was most of the cost of a pass. So each thread keeps its matchers, one per pattern, for reuse (a Search
// takes its pattern's matcher out while it runs, so nested searches with one pattern each get their own),
// and the UTF-16 form of the text it converted last (ICU shares the buffer of a copy).
class Search {
 public:
  Search(std::string_view s, std::string_view pattern) : s_(s), patternText_(pattern) {
    pattern_ = patternCache().get(pattern);
    if (!pattern_) return;
    text_ = unicodeOf(s);
    UErrorCode status = U_ZERO_ERROR;
    auto& kept = keptMatchers();
    if (auto it = kept.find(pattern_.get()); it != kept.end() && it->second.matcher) {
      // The entry stays (empty while in use), so putting the matcher back allocates nothing.
      matcher_ = std::move(it->second.matcher);
      matcher_->reset(text_);
    } else {
      matcher_.reset(pattern_->matcher(text_, status));
      if (U_SUCCESS(status)) matcher_->setStackLimit(kStackLimitBytes, status);
    }
    if (U_SUCCESS(status)) matcher_->setTimeLimit(regexTimeLimit(text_.length()), status);
    if (U_FAILURE(status)) matcher_.reset();
  }
  ~Search() {
    if (!matcher_) return;
    // Pointed away from our text, which goes with us.
    static const icu::UnicodeString kNothing;
    matcher_->reset(kNothing);
    auto& kept = keptMatchers();
    auto slot = kept.find(pattern_.get());
    if (slot == kept.end()) {
      if (kept.size() >= kMaxKeptMatchers) kept.clear();
      slot = kept.try_emplace(pattern_.get(), KeptMatcher{pattern_, nullptr}).first;
    }
    // A nested search with the same pattern may have put its own back first: one is kept.
    if (!slot->second.matcher) slot->second.matcher = std::move(matcher_);
  }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  bool valid() const { return matcher_ != nullptr; }
  icu::RegexMatcher& matcher() { return *matcher_; }

  bool find() {
    UErrorCode status = U_ZERO_ERROR;
    const bool found = matcher_->find(status);
    check(status);
    return found && U_SUCCESS(status);
  }

  // Records a failed status; a step or stack limit is reported to the log once per operation.
  void check(UErrorCode status) {
    if (U_SUCCESS(status) || gaveUp_) return;
    gaveUp_ = true;
    if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW)
      reportRegexLimit(patternText_, s_.size());
  }
  bool gaveUp() const { return gaveUp_; }

  RegexMatch current() {
    buildOffsets();
    RegexMatch match;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t groups = matcher_->groupCount();
    match.groups.reserve(static_cast<size_t>(groups) + 1);
    for (int32_t g = 0; g <= groups; ++g) {
      const int32_t start = matcher_->start(g, status);
      const int32_t end = matcher_->end(g, status);
      if (U_FAILURE(status) || start < 0) {
        match.groups.emplace_back(std::nullopt);
        status = U_ZERO_ERROR;
        continue;
      }
      const size_t from = offsets_[static_cast<size_t>(start)];
      const size_t to = offsets_[static_cast<size_t>(end)];
      match.groups.emplace_back(std::string(s_.substr(from, to - from)));
      if (g == 0) {
        match.start = from;
        match.end = to;
      }
    }
    return match;
  }

 private:
  // offsets_[i] is the byte offset of UTF-16 index i (the start of the code point holding it).
  void buildOffsets() {
    if (!offsets_.empty()) return;
    offsets_.reserve(static_cast<size_t>(text_.length()) + 1);
    for (size_t i = 0, start = 0; i < s_.size(); start = i) {
      offsets_.insert(offsets_.end(), U16_LENGTH(nextCodePoint(s_, i)), start);
    }
    offsets_.push_back(s_.size());
  }

  static constexpr int32_t kStackLimitBytes = 1 << 20;
  static constexpr size_t kMaxKeptMatchers = 4096;

  struct KeptMatcher {
    std::shared_ptr<const icu::RegexPattern> pattern;  // keeps the key alive if the cache drops it
    std::unique_ptr<icu::RegexMatcher> matcher;
  };
  static std::unordered_map<const icu::RegexPattern*, KeptMatcher>& keptMatchers() {
    thread_local std::unordered_map<const icu::RegexPattern*, KeptMatcher> kept;
    return kept;
  }

  static icu::UnicodeString unicodeOf(std::string_view s) {
    thread_local std::string lastText;
    thread_local icu::UnicodeString lastUnicode;
    if (s != lastText) {
      lastText.assign(s);
      lastUnicode = toUnicode(s);
    }
    return lastUnicode;
  }

  std::string_view s_;
  std::string_view patternText_;
  bool gaveUp_ = false;
  std::shared_ptr<const icu::RegexPattern> pattern_;
  icu::UnicodeString text_;
  std::unique_ptr<icu::RegexMatcher> matcher_;
  std::vector<size_t> offsets_;
};

}  // namespace

// --- Grapheme clusters ---

size_t graphemeCount(std::string_view s) {
  ClusterWalker walker(s, ClusterWalker::From::start);
  size_t count = 0;
  while (walker.next() != kNone) ++count;
  return count;
}

std::vector<std::string> graphemes(std::string_view s) {
  std::vector<std::string> clusters;
  ClusterWalker walker(s, ClusterWalker::From::start);
  size_t previous = 0;
  for (size_t b = walker.next(); b != kNone; b = walker.next()) {
    clusters.emplace_back(s.substr(previous, b - previous));
    previous = b;
  }
  return clusters;
}

std::string prefixGraphemes(std::string_view s, size_t count) {
  return std::string(s.substr(0, offsetAfterClusters(s, count)));
}

std::string suffixGraphemes(std::string_view s, size_t count) {
  return std::string(s.substr(offsetBeforeClusters(s, count)));
}

std::string substringGraphemes(std::string_view s, size_t start, size_t count) {
  ClusterWalker walker(s, ClusterWalker::From::start);
  size_t from = 0;
  for (size_t i = 0; i < start; ++i) {
    from = walker.next();
    if (from == kNone) return {};
  }
  size_t to = from;
  for (size_t i = 0; i < count; ++i) {
    const size_t b = walker.next();
    if (b == kNone) break;
    to = b;
  }
  return std::string(s.substr(from, to - from));
}

std::string dropPrefixGraphemes(std::string_view s, size_t count) {
  return std::string(s.substr(offsetAfterClusters(s, count)));
}

std::string dropSuffixGraphemes(std::string_view s, size_t count) {
  return std::string(s.substr(0, offsetBeforeClusters(s, count)));
}

// --- Trimming and case ---

namespace {

template <typename Predicate>
std::string trimWhere(std::string_view s, Predicate trimmed) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t next = begin;
    UChar32 c;
    U8_NEXT(s.data(), next, s.size(), c);
    if (c < 0 || !trimmed(c)) break;
    begin = next;
  }
  // U8_PREV takes int32_t offsets; texts here are far below 2 GiB.
  int32_t end = static_cast<int32_t>(s.size());
  while (end > static_cast<int32_t>(begin)) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(s.data(), static_cast<int32_t>(begin), previous, c);
    if (c < 0 || !trimmed(c)) break;
    end = previous;
  }
  return std::string(s.substr(begin, static_cast<size_t>(end) - begin));
}

template <typename Map>
std::string mapCase(std::string_view s, char (*ascii)(char), Map map) {
  if (isAscii(s)) {
    std::string out(s);
    for (char& c : out) c = ascii(c);
    return out;
  }
  // ICU's UTF-8 case mapping passes ill-formed bytes through; callers get well-formed text back.
  const std::string clean = sanitizeUTF8(s);
  std::string out;
  out.reserve(clean.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  map(piece(clean), sink, status);
  return U_SUCCESS(status) ? out : clean;
}

}  // namespace

std::string trim(std::string_view s) {
  return trimWhere(s, [](UChar32 c) { return isWhitespace(c); });
}

std::string trimBlanks(std::string_view s) {
  return trimWhere(s, [](UChar32 c) { return isWhitespace(c) && !isNewline(c); });
}

// Full case mapping in the root locale: "ß" upper-cases to "SS", "İ" lower-cases to "i" + U+0307, and the
// result does not depend on the user's locale (stored keys and cache keys are built from it).
std::string lowercase(std::string_view s) {
  return mapCase(s, asciiLower, [](icu::StringPiece in, icu::ByteSink& sink, UErrorCode& status) {
    icu::CaseMap::utf8ToLower("", 0, in, sink, nullptr, status);
  });
}

std::string uppercase(std::string_view s) {
  return mapCase(s, asciiUpper, [](icu::StringPiece in, icu::ByteSink& sink, UErrorCode& status) {
    icu::CaseMap::utf8ToUpper("", 0, in, sink, nullptr, status);
  });
}

// Equality and containment ignoring case use canonical caseless matching (full case folding between NFD
// normalisations), not a collator: a collator at secondary strength also ignores "completely ignorable"
// characters (zero-width joiners, controls) and would call "ab" and "a\u200Bb" equal, which would merge
// distinct dictionary terms. Folding ignores exactly case and canonical equivalence, as the platform's
// case-insensitive comparison does.
//
// Ordering is what people expect from a sorted list in their language, so it uses the current locale's
// collator (pinyin order for Chinese, accents after base letters) at secondary strength. Texts the collator
// cannot tell apart but folding can fall back to code point order of their folded forms. Folding-equal texts
// are always collator-equal, so the result is a consistent order whose "equal" is exactly
// equalsCaseInsensitive.
int compareCaseInsensitive(std::string_view a, std::string_view b) {
  if (equalsCaseInsensitive(a, b)) return 0;
  if (icu::Collator* collator = threadCollator()) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = collator->compareUTF8(piece(a), piece(b), status);
    if (U_SUCCESS(status) && result != UCOL_EQUAL) return result == UCOL_LESS ? -1 : 1;
  }
  const bool turkic = turkicLocale();
  const int order = caselessForm(a, turkic).compareCodePointOrder(caselessForm(b, turkic));
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

bool equalsCaseInsensitive(std::string_view a, std::string_view b) {
  const bool turkic = turkicLocale();
  if (!turkic && isAscii(a) && isAscii(b)) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), asciiSameIgnoringCase);
  }
  return caselessForm(a, turkic) == caselessForm(b, turkic);
}

// A match must begin and end on cluster boundaries of the haystack, as the platform's search does: "e" is not
// found in "é" written as e + U+0301, and "s" is not found in "ß" although "ss" is.
bool containsCaseInsensitive(std::string_view haystack, std::string_view needle) {
  if (needle.empty() || haystack.empty()) return false;
  const bool turkic = turkicLocale();
  if (!turkic && isAscii(haystack) && isAscii(needle)) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                       asciiSameIgnoringCase) != haystack.end();
  }
  const icu::UnicodeString key = caselessForm(needle, turkic);
  if (key.isEmpty()) return false;

  // The haystack's folded form, built cluster by cluster, and the positions in it where clusters start.
  icu::UnicodeString folded;
  std::vector<int32_t> boundaries{0};
  ClusterWalker walker(haystack, ClusterWalker::From::start);
  size_t previous = 0;
  for (size_t b = walker.next(); b != kNone; b = walker.next()) {
    const std::string_view cluster = haystack.substr(previous, b - previous);
    if (!turkic && cluster.size() == 1 && static_cast<unsigned char>(cluster[0]) < 0x80) {
      folded.append(static_cast<char16_t>(asciiLower(cluster[0])));
    } else {
      folded.append(caselessForm(cluster, turkic));
    }
    boundaries.push_back(folded.length());
    previous = b;
  }
  auto isBoundary = [&](int32_t i) { return std::binary_search(boundaries.begin(), boundaries.end(), i); };
  for (int32_t at = folded.indexOf(key); at >= 0; at = folded.indexOf(key, at + 1)) {
    if (isBoundary(at) && isBoundary(at + key.length())) return true;
  }
  return false;
}

// An empty needle is not contained, as with the platform's string search.
bool contains(std::string_view haystack, std::string_view needle) {
  return !needle.empty() && haystack.find(needle) != std::string_view::npos;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix);
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.ends_with(suffix);
}

// --- Code points and categories ---

std::u32string toCodePoints(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(static_cast<char32_t>(nextCodePoint(s, i)));
  return out;
}

std::string fromCodePoints(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    // Surrogates and values past U+10FFFF are not characters.
    appendCodePoint(out,
                    c <= 0x10FFFF && !U_IS_SURROGATE(c) ? static_cast<UChar32>(c) : kReplacementCharacter);
  }
  return out;
}

std::string fromCodePoint(char32_t c) {
  return fromCodePoints(std::u32string_view(&c, 1));
}

bool isLetter(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0;
}
bool isMark(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
}
bool isDecimalDigit(char32_t c) {
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}
bool isNumber(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}
bool isPunctuation(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0;
}
bool isSymbol(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_S_MASK) != 0;
}

bool isControlOrFormat(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0;
}

bool isWhitespace(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool isInvisible(char32_t c) {
  const auto code = static_cast<UChar32>(c);
  // The prepended concatenation marks (U+0600..U+0605, U+06DD, U+070F, U+0890, U+0891, U+08E2, U+110BD,
  // U+110CD: the Arabic number and end-of-ayah signs, the Syriac abbreviation mark, the Kaithi number signs)
  // are format characters drawn as signs of their own: text, even standing alone.
  if (u_hasBinaryProperty(code, UCHAR_PREPENDED_CONCATENATION_MARK)) return false;
  return (U_GET_GC_MASK(code) & (U_GC_CC_MASK | U_GC_CF_MASK | U_GC_Z_MASK)) != 0 ||
         u_hasBinaryProperty(code, UCHAR_WHITE_SPACE) ||
         u_hasBinaryProperty(code, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

bool isBlank(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte < 0x80) {
      // The common case: a printable ASCII character is seen.
      if (byte > 0x20 && byte < 0x7F) return false;
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(s.data(), i, s.size(), c);
    if (c < 0 || !isInvisible(static_cast<char32_t>(c))) return false;
  }
  return true;
}

bool isNewline(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isHan(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  return uscript_getScript(static_cast<UChar32>(c), &status) == USCRIPT_HAN && U_SUCCESS(status);
}

bool isValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    UChar32 c;
    U8_NEXT(s.data(), i, s.size(), c);
    if (c < 0) return false;
  }
  return true;
}

// One U+FFFD per maximal ill-formed subpart (the W3C/Unicode recommended practice ICU follows).
std::string sanitizeUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t clean = 0;  // start of the run of well-formed bytes not copied yet
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    UChar32 c;
    U8_NEXT(s.data(), i, s.size(), c);
    if (c >= 0) continue;
    out.append(s.substr(clean, start - clean));
    out.append("\xEF\xBF\xBD");
    clean = i;
  }
  out.append(s.substr(clean));
  return out;
}

void appendSanitizedUTF8(std::string& out, std::string_view s, ControlWriter control) {
  const char* const data = s.data();
  const size_t size = s.size();
  size_t plain = 0;  // start of the run of bytes that go out as they are, not copied yet
  for (size_t i = 0; i < size;) {
    const auto byte = static_cast<unsigned char>(data[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      ++i;
      continue;
    }
    const size_t start = i;
    UChar32 c = byte;
    if (byte < 0x80) {
      ++i;
    } else {
      U8_NEXT(data, i, size, c);
      if (c >= 0xA0) continue;  // past the C1 controls: a character as it is
    }
    out.append(data + plain, start - plain);
    if (c < 0) {
      out.append("\xEF\xBF\xBD");
    } else {
      control(out, static_cast<char32_t>(c));
    }
    plain = i;
  }
  out.append(data + plain, size - plain);
}

std::string normalizeNFC(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(s);
  icu::UnicodeString normalized = nfc->normalize(toUnicode(s), status);
  if (U_FAILURE(status)) return std::string(s);
  std::string out;
  return normalized.toUTF8String(out);
}

// --- UTF-16 units ---

std::u16string toUTF16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const UChar32 c = nextCodePoint(s, i);
    if (U16_LENGTH(c) == 2) {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string fromUTF16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size() * 3 / 2);
  for (size_t i = 0; i < s.size();) {
    UChar32 c;
    U16_NEXT(s.data(), i, s.size(), c);
    appendCodePoint(out, U_IS_SURROGATE(c) ? kReplacementCharacter : c);  // a surrogate here is unpaired
  }
  return out;
}

size_t utf16Length(std::string_view s) {
  size_t units = 0;
  for (size_t i = 0; i < s.size();) units += U16_LENGTH(nextCodePoint(s, i));
  return units;
}

size_t byteOffsetFromUTF16Offset(std::string_view s, size_t utf16Offset) {
  size_t units = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    units += U16_LENGTH(nextCodePoint(s, i));
    if (units > utf16Offset) return start;  // the offset is this code point's start or inside its pair
  }
  return s.size();
}

size_t utf16OffsetFromByteOffset(std::string_view s, size_t byteOffset) {
  size_t units = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t length = U16_LENGTH(nextCodePoint(s, i));
    if (i > byteOffset) return units;  // the offset is this code point's start or inside it
    units += length;
  }
  return units;
}

namespace {

// The boundary at `offset` when it is one, else the one before (`forward` false) or after it. Without ICU
// data, code points stand in for clusters.
size_t utf16ClusterBoundary(std::u16string_view units, size_t offset, bool forward) {
  offset = std::min(offset, units.size());
  if (offset == 0 || offset == units.size()) return offset;
  // The iterator takes code point offsets (it pins one inside a pair to the pair's start): step out first.
  if (U16_IS_TRAIL(units[offset]) && U16_IS_LEAD(units[offset - 1])) forward ? ++offset : --offset;
  if (offset == 0 || offset == units.size()) return offset;
  icu::BreakIterator* iterator = threadGraphemeIterator();
  if (!iterator) return offset;
  UErrorCode status = U_ZERO_ERROR;
  UText text = UTEXT_INITIALIZER;
  utext_openUChars(&text, units.data(), static_cast<int64_t>(units.size()), &status);
  iterator->setText(&text, status);
  utext_close(&text);
  if (U_FAILURE(status)) return offset;
  const auto at = static_cast<int32_t>(offset);
  if (iterator->isBoundary(at)) return offset;
  const int32_t b = forward ? iterator->following(at) : iterator->preceding(at);
  if (b == icu::BreakIterator::DONE) return forward ? units.size() : 0;
  return static_cast<size_t>(b);
}

}  // namespace

size_t utf16ClusterStart(std::u16string_view units, size_t offset) {
  return utf16ClusterBoundary(units, offset, false);
}

size_t utf16ClusterEnd(std::u16string_view units, size_t offset) {
  return utf16ClusterBoundary(units, offset, true);
}

std::string utf16Substring(std::string_view s, size_t utf16Location, size_t utf16Length) {
  if (utf16Length == 0) return {};  // a caret, even one inside a pair, holds no text
  // Start: the code point holding the location (a location inside a pair moves back to the pair).
  // End: the end of the code point holding the last unit (an end inside a pair moves on past the pair).
  const size_t end16 = utf16Length > static_cast<size_t>(-1) - utf16Location ? static_cast<size_t>(-1)
                                                                             : utf16Location + utf16Length;
  size_t units = 0;
  size_t from = s.size();
  size_t to = s.size();
  bool started = false;
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const size_t length = U16_LENGTH(nextCodePoint(s, i));
    if (!started && units + length > utf16Location) {
      from = start;
      started = true;
    }
    if (units >= end16) {
      to = start;
      break;
    }
    units += length;
  }
  if (!started || to <= from) return {};
  return std::string(s.substr(from, to - from));
}

// --- Replacement and regular expressions ---

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  size_t last = 0;
  for (size_t at = s.find(from); at != std::string_view::npos; at = s.find(from, last)) {
    out.append(s.substr(last, at - last));
    out.append(to);
    last = at + from.size();
  }
  if (last == 0) return std::string(s);
  out.append(s.substr(last));
  return out;
}

bool regexMatches(std::string_view s, std::string_view pattern) {
  Search search(s, pattern);
  return search.valid() && search.find();
}

bool regexFullMatch(std::string_view s, std::string_view pattern) {
  Search search(s, pattern);
  if (!search.valid()) return false;
  UErrorCode status = U_ZERO_ERROR;
  const bool matched = search.matcher().matches(status);
  search.check(status);
  return matched && U_SUCCESS(status);
}

std::optional<RegexMatch> regexFirstMatch(std::string_view s, std::string_view pattern) {
  Search search(s, pattern);
  if (!search.valid() || !search.find()) return std::nullopt;
  return search.current();
}

std::vector<RegexMatch> regexAllMatches(std::string_view s, std::string_view pattern) {
  std::vector<RegexMatch> matches;
  Search search(s, pattern);
  if (!search.valid()) return matches;
  while (search.find()) matches.push_back(search.current());
  if (search.gaveUp()) matches.clear();
  return matches;
}

std::string regexReplaceAll(std::string_view s, std::string_view pattern, std::string_view replacement) {
  Search search(s, pattern);
  if (!search.valid() || !search.find()) return std::string(s);
  // ICU's own replaceAll swallows a step-limit failure of its later finds; this loop sees every one.
  const icu::UnicodeString replacementTemplate = toUnicode(replacement);
  icu::UnicodeString replaced;
  do {
    UErrorCode status = U_ZERO_ERROR;
    search.matcher().appendReplacement(replaced, replacementTemplate, status);
    if (U_FAILURE(status)) {
      // A template naming a group the pattern lacks, or ending in a lone "$": replace nothing.
#ifndef NDEBUG
      std::fprintf(stderr, "tavik: invalid replacement \"%.*s\" for \"%.*s\": %s\n",
                   static_cast<int>(replacement.size()), replacement.data(), static_cast<int>(pattern.size()),
                   pattern.data(), u_errorName(status));
#endif
      return std::string(s);
    }
  } while (search.find());
  if (search.gaveUp()) return std::string(s);
  search.matcher().appendTail(replaced);
  std::string out;
  return replaced.toUTF8String(out);
}

std::string regexReplaceAll(std::string_view s, std::string_view pattern,
                            const std::function<std::string(const RegexMatch&)>& replacer) {
  Search search(s, pattern);
  if (!search.valid()) return std::string(s);
  std::string out;
  size_t last = 0;
  while (search.find()) {
    const RegexMatch match = search.current();
    out.append(s.substr(last, match.start - last));
    out.append(replacer(match));
    last = match.end;
  }
  if (search.gaveUp()) return std::string(s);
  out.append(s.substr(last));
  return out;
}

void setRegexLimitReporter(RegexLimitReporter reporter) {
  regexLimitReporter.store(reporter, std::memory_order_release);
}

bool isValidRegex(std::string_view pattern) {
  return patternCache().get(pattern) != nullptr;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace tavik::text
