#include "base/text.h"

#include <unicode/locid.h>

#include <thread>

#include <gtest/gtest.h>

namespace tavik::text {
namespace {

// Named pieces of text, so the tables below say what they hold.
const std::string kThumbsUpMedium = "\U0001F44D\U0001F3FD";  // 👍🏽 skin-tone modifier
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";  // ZWJ sequence
const std::string kFlagCN = "\U0001F1E8\U0001F1F3";  // regional indicator pair
const std::string kEAcute = "e\u0301";               // e + combining acute
const std::string kGrinning = "\U0001F600";          // one surrogate pair
const std::string kInvalid =
    "a\xFF"
    "b\xE4\xB8";  // stray byte, cut sequence

struct ClusterCase {
  std::string text;
  std::vector<std::string> clusters;
};

TEST(TextGraphemes, SplitsIntoUserPerceivedCharacters) {
  const std::vector<ClusterCase> cases = {
      {"", {}},
      {"abc", {"a", "b", "c"}},
      {"a\r\nb", {"a", "\r\n", "b"}},
      {"好" + kThumbsUpMedium + "!", {"好", kThumbsUpMedium, "!"}},
      {kFamily + kFamily, {kFamily, kFamily}},
      {kFlagCN + kFlagCN, {kFlagCN, kFlagCN}},
      {"caf" + kEAcute + "s", {"c", "a", "f", kEAcute, "s"}},
      {"中文输入", {"中", "文", "输", "入"}},
      {"x" + kGrinning + "y", {"x", kGrinning, "y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(graphemes(c.text), c.clusters);
    EXPECT_EQ(graphemeCount(c.text), c.clusters.size());
  }
}

TEST(TextGraphemes, CutsNeverSplitAClusterAndClampToTheText) {
  const std::string text = "你" + kFamily + kEAcute + kFlagCN + "z";  // 5 clusters
  EXPECT_EQ(prefixGraphemes(text, 2), "你" + kFamily);
  EXPECT_EQ(prefixGraphemes(text, 0), "");
  EXPECT_EQ(prefixGraphemes(text, 99), text);
  EXPECT_EQ(suffixGraphemes(text, 3), kEAcute + kFlagCN + "z");
  EXPECT_EQ(suffixGraphemes(text, 0), "");
  EXPECT_EQ(suffixGraphemes(text, 99), text);
  EXPECT_EQ(substringGraphemes(text, 1, 2), kFamily + kEAcute);
  EXPECT_EQ(substringGraphemes(text, 3, 99), kFlagCN + "z");
  EXPECT_EQ(substringGraphemes(text, 5, 1), "");
  EXPECT_EQ(substringGraphemes(text, 99, 1), "");
  EXPECT_EQ(dropPrefixGraphemes(text, 4), "z");
  EXPECT_EQ(dropPrefixGraphemes(text, 99), "");
  EXPECT_EQ(dropSuffixGraphemes(text, 4), "你");
  EXPECT_EQ(dropSuffixGraphemes(text, 99), "");
  // ASCII takes its own path; CR LF still counts as one character there.
  EXPECT_EQ(suffixGraphemes("ab\r\n", 1), "\r\n");
  EXPECT_EQ(dropSuffixGraphemes("ab\r\n", 1), "ab");
  EXPECT_EQ(prefixGraphemes("\r\nab", 1), "\r\n");
}

TEST(TextGraphemes, IllFormedBytesStayInPlaceAndCount) {
  EXPECT_EQ(graphemeCount(kInvalid), 4u);
  std::string joined;
  for (const auto& g : graphemes(kInvalid)) joined += g;
  EXPECT_EQ(joined, kInvalid);
}

TEST(TextGraphemes, EachThreadGetsItsOwnIterator) {
  const std::string text = "中" + kFamily + kEAcute;
  std::vector<std::thread> threads;
  std::vector<int> failures(6, 0);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        if (graphemeCount(text) != 3 || suffixGraphemes(text, 1) != kEAcute) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(6, 0));
}

TEST(TextTrim, TrimsUnicodeWhiteSpaceOrBlanksOnly) {
  struct Case {
    std::string text, trimmed, blanksTrimmed;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"  plain  ", "plain", "plain"},
      {"\u3000全角空格\u3000", "全角空格", "全角空格"},
      {"\u00A0nbsp\u00A0\t", "nbsp", "nbsp"},
      {"\n\r\n line \u2028\u0085", "line", "\n\r\n line \u2028\u0085"},
      {" \ttab\n ", "tab", "tab\n"},
      {"\u200Bzero width\u200B", "\u200Bzero width\u200B", "\u200Bzero width\u200B"},  // not White_Space
      {" \u3000 \n", "", "\n"},
      {"in  side", "in  side", "in  side"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim(c.text), c.trimmed);
    EXPECT_EQ(trimBlanks(c.text), c.blanksTrimmed);
  }
  EXPECT_EQ(trim(" \xFF "), "\xFF");  // an ill-formed byte is not white space and is kept
}

// A text with no character anyone sees says nothing: every invisible kind alone, repeated and among white
// space; one seen character (a letter, a mark, an emoji made with a joiner, an ill-formed byte) among them
// makes a text that says something.
TEST(TextBlank, OnlyWhiteSpaceAndInvisibleCodePointsAreBlank) {
  const char32_t invisible[] = {0x200B,  0x200C,  0x200D,  0x200E, 0x200F, 0x2060, 0x2061, 0x2063,
                                0x2064,  0xFEFF,  0x00AD,  0x034F, 0x061C, 0x115F, 0x1160, 0x17B4,
                                0x180E,  0x3164,  0xFFA0,  0xFE00, 0xFE0F, 0x206A, 0x206F, 0xE0001,
                                0xE0020, 0xE007F, 0x1D173, 0x0007, 0x007F, 0x0085, 0x009B};
  const std::string spaces[] = {"", " ", "\t", "\n", "\r\n", "\u3000", "\u00A0", "\u2028", "\u2003"};
  for (char32_t c : invisible) {
    SCOPED_TRACE(static_cast<uint32_t>(c));
    EXPECT_TRUE(isInvisible(c));
    const std::string one = fromCodePoint(c);
    for (const std::string& space : spaces) {
      EXPECT_TRUE(isBlank(space + one + space + one));
      for (const std::string& seen :
           {std::string("a"), std::string("中"), kEAcute, kFamily, std::string("\u0301"),
            std::string("\u2800"), std::string("\xFF"), std::string("\xED\xA0\x80"), std::string("\xC0\x80"),
            std::string("\xEF\xBF\xBF"), std::string("\xEF\xB7\x90"), std::string("\U0001F44D\uFE0F"),
            std::string("\uE000")}) {
        EXPECT_FALSE(isBlank(one + space + seen + one)) << seen;
      }
    }
  }
  for (const std::string& space : spaces) EXPECT_TRUE(isBlank(space));
  for (char32_t c : {U'a', U'中', U'\u0301', U'\u2800', U'\U0001F600', U'\uFFFD'})
    EXPECT_FALSE(isInvisible(c));
}

// Format characters drawn as signs of their own (the Arabic number and end-of-ayah signs, the Syriac
// abbreviation mark, the Kaithi number signs): text, alone or among blanks, though their category is Cf.
TEST(TextBlank, FormatSignsThatAreDrawnAreSeen) {
  for (char32_t c : {U'\u0600', U'\u0601', U'\u0602', U'\u0603', U'\u0604', U'\u0605', U'\u06DD', U'\u070F',
                     U'\u0890', U'\u0891', U'\u08E2', U'\U000110BD', U'\U000110CD'}) {
    SCOPED_TRACE(static_cast<uint32_t>(c));
    EXPECT_TRUE(isControlOrFormat(c));
    EXPECT_FALSE(isInvisible(c));
    EXPECT_FALSE(isBlank(fromCodePoint(c)));
    EXPECT_FALSE(isBlank(" \u200B" + fromCodePoint(c) + "\uFEFF\n"));
  }
}

TEST(TextCase, FullCaseMappingInTheRootLocale) {
  EXPECT_EQ(lowercase("Hello WORLD"), "hello world");
  EXPECT_EQ(uppercase("Hello world"), "HELLO WORLD");
  EXPECT_EQ(uppercase("straße"), "STRASSE");
  EXPECT_EQ(lowercase("ÄÖÜ"), "äöü");
  EXPECT_EQ(lowercase("İSTANBUL"), "i\u0307stanbul");  // root locale, not Turkish
  EXPECT_EQ(uppercase("ılık"), "ILIK");
  EXPECT_EQ(lowercase("ΣΟΦΟΣ"), "σοφος");  // final sigma in context
  EXPECT_EQ(lowercase("中文ABC"), "中文abc");
  EXPECT_EQ(lowercase("A\xFF"), "a\uFFFD");
}

TEST(TextCase, EqualityIgnoresCaseAndCanonicalForm) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"Hello", "hELLO", true},    {"Hello", "Hell", false},     {"", "", true},
      {"STRASSE", "straße", true}, {"Café", "CAFE\u0301", true}, {"café", "cafe", false},  // accents count
      {"ΣΟΦΟΣ", "σοφος", true},    {"这个", "这个", true},       {"这个", "那个", false},
      {"ab", "a\u200Bb", false},  // an invisible character is still a difference
      {"İ", "i\u0307", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(equalsCaseInsensitive(c.a, c.b), c.equal);
    EXPECT_EQ(compareCaseInsensitive(c.a, c.b) == 0, c.equal);
  }
}

// Switches ICU's default locale (what "the current locale" is here) for one test.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : saved_(icu::Locale::getDefault()) { set(icu::Locale(name)); }
  ~ScopedLocale() { set(saved_); }

 private:
  static void set(const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(locale, status);
  }
  icu::Locale saved_;
};

TEST(TextCase, ComparisonIsAConsistentOrder) {
  for (const char* locale : {"en_US_POSIX", "en_US", "zh_CN"}) {
    SCOPED_TRACE(locale);
    ScopedLocale scoped(locale);
    EXPECT_LT(compareCaseInsensitive("apple", "Banana"), 0);
    EXPECT_GT(compareCaseInsensitive("Banana", "apple"), 0);
    EXPECT_EQ(compareCaseInsensitive("MacBook", "macbook"), 0);
  }
  EXPECT_LT(compareCaseInsensitive("Mic", "microphone"), 0);
  EXPECT_LT(compareCaseInsensitive("resume", "résumé"), 0);
  // Texts a collator cannot tell apart are still ordered, and in opposite directions when swapped.
  const int forward = compareCaseInsensitive("ab", "a\u200Bb");
  EXPECT_NE(forward, 0);
  EXPECT_EQ(compareCaseInsensitive("a\u200Bb", "ab"), -forward);
  // Chinese sorts by pinyin under a Chinese locale: 北京 (bei) before 上海 (shang), against code point order.
  ScopedLocale chinese("zh_CN");
  EXPECT_LT(compareCaseInsensitive("北京", "上海"), 0);
}

TEST(TextCase, TurkishLocaleFoldsDottedAndDotlessI) {
  {
    ScopedLocale turkish("tr_TR");
    EXPECT_TRUE(equalsCaseInsensitive("ISTANBUL", "ıstanbul"));
    EXPECT_TRUE(equalsCaseInsensitive("İzmir", "izmir"));
    EXPECT_FALSE(equalsCaseInsensitive("ISTANBUL", "istanbul"));
    EXPECT_TRUE(containsCaseInsensitive("KIRMIZI elma", "kırmızı"));
    EXPECT_FALSE(containsCaseInsensitive("KIRMIZI elma", "kirmizi"));
  }
  EXPECT_TRUE(equalsCaseInsensitive("ISTANBUL", "istanbul"));
}

TEST(TextCase, ContainmentIgnoresCaseOnCharacterBoundaries) {
  struct Case {
    std::string haystack, needle;
    bool found;
  };
  const std::vector<Case> cases = {
      {"Internal Microphone", "internal microphone", true},
      {"MacBook Pro 麦克风", "macbook", true},
      {"外接内建麦克风", "内建", true},
      {"AirPods Pro", "airpods", true},
      {"AirPods Pro", "bluetooth", false},
      {"anything", "", false},  // as the platform: an empty needle is not found
      {"", "a", false},
      {"GROSSE Straße", "strasse", true},
      {"Maße", "mas", false},  // "ß" folds to "ss" but is one character
      {"Maße", "MASS", true},
      {"CAF" + kEAcute, "café", true},
      {"caf" + kEAcute, "cafe", false},  // would end inside "é"
      {"Ⅻ Ⅻ", "ⅻ", true},
      {"x" + kFamily + "y", "\U0001F468", false},  // part of a ZWJ sequence
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.haystack + " / " + c.needle);
    EXPECT_EQ(containsCaseInsensitive(c.haystack, c.needle), c.found);
  }
  EXPECT_TRUE(contains("中文输入法", "输入"));
  EXPECT_FALSE(contains("abc", ""));
  EXPECT_FALSE(contains("abc", "C"));
  EXPECT_TRUE(startsWith("好的，", "好"));
  EXPECT_TRUE(endsWith("好的，", "，"));
  EXPECT_FALSE(endsWith("，", "好的，"));
}

TEST(TextCodePoints, CategoriesFollowTheUnicodeProperties) {
  EXPECT_TRUE(isLetter(U'a'));
  EXPECT_TRUE(isLetter(U'中'));
  EXPECT_FALSE(isLetter(U'1'));
  EXPECT_TRUE(isMark(0x0301));
  EXPECT_TRUE(isDecimalDigit(U'7'));
  EXPECT_TRUE(isDecimalDigit(0xFF17));  // fullwidth 7
  EXPECT_FALSE(isDecimalDigit(U'Ⅻ'));
  EXPECT_TRUE(isNumber(U'Ⅻ'));
  EXPECT_FALSE(isNumber(U'七'));  // a Han ideograph is a letter
  EXPECT_TRUE(isPunctuation(U'，'));
  EXPECT_TRUE(isPunctuation(U'。'));
  EXPECT_TRUE(isPunctuation(U'-'));
  EXPECT_TRUE(isSymbol(U'%') == false && isSymbol(U'$') && isSymbol(0x1F600));
  EXPECT_TRUE(isControlOrFormat(U'\t'));
  EXPECT_TRUE(isControlOrFormat(0x200D));
  EXPECT_FALSE(isControlOrFormat(U' '));
  EXPECT_TRUE(isWhitespace(0x3000) && isWhitespace(0x00A0) && isWhitespace(U'\n') && isWhitespace(0x2028));
  EXPECT_FALSE(isWhitespace(0x200B));
  EXPECT_TRUE(isNewline(U'\r') && isNewline(0x0085) && isNewline(0x2029));
  EXPECT_FALSE(isNewline(U'\t'));
  EXPECT_TRUE(isHan(U'中') && isHan(U'〇') && isHan(0x20000));
  EXPECT_FALSE(isHan(U'，') || isHan(U'あ') || isHan(U'a'));
}

TEST(TextCodePoints, ConversionsAndValidity) {
  EXPECT_EQ(toCodePoints("a中" + kGrinning), (std::u32string{U'a', U'中', 0x1F600}));
  EXPECT_EQ(toCodePoints(kInvalid), (std::u32string{U'a', 0xFFFD, U'b', 0xFFFD}));
  EXPECT_EQ(fromCodePoints(std::u32string{U'a', U'中', 0x1F600}), "a中" + kGrinning);
  EXPECT_EQ(fromCodePoint(0xD800), "\uFFFD");
  EXPECT_EQ(fromCodePoint(0x110000), "\uFFFD");

  struct Case {
    std::string text, sanitized;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain 中文 " + kFamily, "plain 中文 " + kFamily},
      {kInvalid, "a\uFFFDb\uFFFD"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},              // overlong: each byte on its own
      {"\xED\xA0\x80x", "\uFFFD\uFFFD\uFFFDx"},  // an encoded surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xE4\xB8\xE4\xB8\xAD", "\uFFFD中"},  // a cut sequence, then a whole one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sanitizeUTF8(c.text), c.sanitized);
    EXPECT_EQ(isValidUTF8(c.text), c.text == c.sanitized);
    EXPECT_TRUE(isValidUTF8(sanitizeUTF8(c.text)));
  }
}

TEST(TextUTF16, OffsetsNeverSplitASurrogatePair) {
  const std::string text = "a" + kGrinning + "中b";  // UTF-16: a, lead, trail, 中, b; bytes: 1 + 4 + 3 + 1
  EXPECT_EQ(toUTF16(text), u"a\U0001F600中b");
  EXPECT_EQ(fromUTF16(u"a\U0001F600中b"), text);
  EXPECT_EQ(fromUTF16(std::u16string{u'x', char16_t(0xD83D)}), "x\uFFFD");  // unpaired lead
  EXPECT_EQ(toUTF16(kInvalid).size(), utf16Length(kInvalid));
  EXPECT_EQ(utf16Length(text), 5u);

  // UTF-16 offset → byte offset; offset 2 is inside the pair and moves back to it.
  const std::vector<std::pair<size_t, size_t>> toBytes = {{0, 0}, {1, 1}, {2, 1}, {3, 5},
                                                          {4, 8}, {5, 9}, {99, 9}};
  for (auto [utf16, bytes] : toBytes) EXPECT_EQ(byteOffsetFromUTF16Offset(text, utf16), bytes) << utf16;
  // Byte offset → UTF-16 offset; a byte inside a code point counts from its start.
  const std::vector<std::pair<size_t, size_t>> toUnits = {{0, 0}, {1, 1}, {3, 1}, {5, 3},
                                                          {6, 3}, {8, 4}, {99, 5}};
  for (auto [bytes, utf16] : toUnits) EXPECT_EQ(utf16OffsetFromByteOffset(text, bytes), utf16) << bytes;

  struct Range {
    size_t location, length;
    std::string text;
  };
  const std::vector<Range> ranges = {
      {0, 1, "a"},
      {1, 2, kGrinning},
      {2, 1, kGrinning},        // starts inside the pair
      {0, 2, "a" + kGrinning},  // ends inside the pair
      {3, 99, "中b"},
      {5, 1, ""},
      {99, 1, ""},
      {2, 0, ""},
      {0, size_t(-1), text},
  };
  for (const auto& r : ranges) {
    EXPECT_EQ(utf16Substring(text, r.location, r.length), r.text) << r.location << "+" << r.length;
  }
}

TEST(TextReplace, LiteralReplacement) {
  EXPECT_EQ(replaceAll("a.b.c", ".", "。"), "a。b。c");
  EXPECT_EQ(replaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(replaceAll("abc", "z", "x"), "abc");
  EXPECT_EQ(replaceAll("中中", "中", ""), "");
}

TEST(TextRegex, MatchesWithICUSyntax) {
  struct Case {
    std::string text, pattern;
    bool anywhere, whole;
  };
  const std::vector<Case> cases = {
      {"今天天气", "\\p{Han}+", true, true},
      {"abc今天", "\\p{Han}", true, false},
      {"GitHub", "(?i)github", true, true},
      {"github", "GitHub", false, false},
      {"price: $5", "(?<=\\$)\\d", true, false},
      {"price: 5", "(?<=\\$)\\d", false, false},
      {"ab1", "^[A-Za-z]+\\d$", true, true},
      {"abc", "^[A-Za-z]{1,3}$", true, true},
      {"12:30，", "^[0-9零〇一二两三四五六七八九十百千万亿点分秒号年月日%％:：.,，/\\-]+$", true, true},
      {"it’s", "['’]", true, false},
      {"x" + kGrinning, "x.$", true, true},  // "." is one code point, not one UTF-16 unit
      {"", "a*", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " ~ " + c.pattern);
    EXPECT_TRUE(isValidRegex(c.pattern));
    EXPECT_EQ(regexMatches(c.text, c.pattern), c.anywhere);
    EXPECT_EQ(regexFullMatch(c.text, c.pattern), c.whole);
  }
}

TEST(TextRegex, MatchOffsetsAreBytesOfTheUTF8Text) {
  const std::string text = kGrinning + "中文 abc 日本";
  auto first = regexFirstMatch(text, "(\\p{Han}+)|(x)");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->start, 4u);
  EXPECT_EQ(first->end, 10u);
  EXPECT_EQ(first->text(), "中文");
  ASSERT_EQ(first->groups.size(), 3u);
  EXPECT_EQ(first->groups[1], "中文");
  EXPECT_EQ(first->groups[2], std::nullopt);

  auto all = regexAllMatches(text, "\\p{Han}+");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].text(), "日本");
  EXPECT_EQ(text.substr(all[1].start, all[1].end - all[1].start), "日本");
  EXPECT_EQ(all[1].end, text.size());

  EXPECT_FALSE(regexFirstMatch(text, "\\d"));
  EXPECT_EQ(regexAllMatches("aaa", "a*").size(), 2u);  // "aaa", then the empty match at the end
}

TEST(TextRegex, ReplacesWithTemplatesAndCallbacks) {
  EXPECT_EQ(regexReplaceAll("mono  audio", "\\s+", " "), "mono audio");
  EXPECT_EQ(regexReplaceAll("2024-05-06", "(\\d+)-(\\d+)-(\\d+)", "$3/$2/$1"), "06/05/2024");
  EXPECT_EQ(regexReplaceAll("cost 5", "(\\d)", "\\$$1"), "cost $5");
  EXPECT_EQ(regexReplaceAll("Github and GITHUB", "(?i)\\bgithub\\b", "GitHub"), "GitHub and GitHub");
  EXPECT_EQ(regexReplaceAll("嗯，好的", "(?<=嗯)，", ""), "嗯好的");
  EXPECT_EQ(regexReplaceAll("nothing here", "\\d", "#"), "nothing here");
  EXPECT_EQ(regexReplaceAll("a1", "(\\d)", "$2"), "a1");  // a group the pattern lacks: unchanged

  const auto doubled = regexReplaceAll(kGrinning + "a中b", "\\p{Han}|a",
                                       [](const RegexMatch& m) { return "[" + m.text() + m.text() + "]"; });
  EXPECT_EQ(doubled, kGrinning + "[aa][中中]b");
  EXPECT_EQ(regexReplaceAll("ab", "x?", [](const RegexMatch&) { return std::string("-"); }), "-a-b-");
}

TEST(TextRegex, AnInvalidPatternMatchesAndReplacesNothing) {
  for (const std::string pattern : {"(unclosed", "[z-a]", "*", "(?<=a+)b"}) {
    SCOPED_TRACE(pattern);
    EXPECT_FALSE(isValidRegex(pattern));
    EXPECT_FALSE(regexMatches("anything (unclosed", pattern));
    EXPECT_FALSE(regexFullMatch("", pattern));
    EXPECT_FALSE(regexFirstMatch("anything", pattern));
    EXPECT_TRUE(regexAllMatches("anything", pattern).empty());
    EXPECT_EQ(regexReplaceAll("keep (unclosed", pattern, "x"), "keep (unclosed");
    EXPECT_EQ(regexReplaceAll("keep", pattern, [](const RegexMatch&) { return std::string("x"); }), "keep");
  }
}

// The patterns the reporter saw, for the test below (the reporter is a plain function pointer).
std::vector<std::string>& reportedPatterns() {
  static std::vector<std::string> patterns;
  return patterns;
}

TEST(TextRegex, ABacktrackingPatternGivesUpAndLeavesTheTextAlone) {
  reportedPatterns().clear();
  setRegexLimitReporter([](std::string_view pattern, size_t) { reportedPatterns().emplace_back(pattern); });
  // Exponential backtracking: without a limit each of these would run for longer than the age of the
  // universe.
  const std::string pattern = "(a+)+b";
  const std::string text = std::string(40, 'a') + "c";
  EXPECT_FALSE(regexMatches(text, pattern));
  EXPECT_FALSE(regexFullMatch(text, pattern));
  EXPECT_FALSE(regexFirstMatch(text, pattern));
  EXPECT_TRUE(
      regexAllMatches("ab " + text, "(a+)+b|c").empty());  // a match found before giving up is dropped
  EXPECT_EQ(regexReplaceAll("ab " + text, "(a+)+b", "x"), "ab " + text);  // never half replaced
  EXPECT_EQ(regexReplaceAll(text, pattern, [](const RegexMatch&) { return std::string("x"); }), text);
  EXPECT_EQ(reportedPatterns().size(), 6u);
  EXPECT_EQ(reportedPatterns().front(), pattern);

  // A linear pattern scans a long text to the end: the budget grows with the text.
  std::string longText;
  for (int i = 0; i < 100000; ++i) longText += "词  ";
  EXPECT_EQ(regexReplaceAll(longText, "\\s+", " ").size(), longText.size() - 100000);
  EXPECT_EQ(regexAllMatches(longText, "[\\p{Han}A-Za-z]+(?=\\s)").size(), 100000u);
  EXPECT_EQ(reportedPatterns().size(), 6u);
  setRegexLimitReporter(nullptr);
}

TEST(TextRegex, OneCachedPatternServesManyThreads) {
  const std::string pattern = "(?i)(\\p{Han}+)|(?<=#)([a-z]+)";
  const std::string text = "中文 #Tag 日本語 #more";
  const std::vector<std::string> expected = {"中文", "Tag", "日本語", "more"};
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::vector<std::string> found;
        for (const auto& m : regexAllMatches(text, pattern)) found.push_back(m.text());
        if (found != expected) ++failures[t];
        if (regexReplaceAll(text, pattern, "<$0>") != "<中文> #<Tag> <日本語> #<more>") ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace tavik::text
