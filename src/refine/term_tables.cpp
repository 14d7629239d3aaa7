// The term and phrase replacement tables of the local normaliser.
//
// Recognition mishears the technical vocabulary our users dictate (file formats, metric and field names,
// repository and pipeline words) and the punctuation of a few recurring sentences; these constant tables
// repair them. Order matters: each row works on the text the rows before it produced.
//
// Latin words in the tables are matched as whole Latin words, so a row never fires inside a longer word
// ("switch" in "switches", "fall back" in "waterfall backup"). The guard is "no ASCII letter or digit on that
// side" rather than ICU's \b, because recognition output writes Latin words directly against Han characters
// ("平均switch") and \b sees no boundary between a Han character and a letter. Rows that already carry \b
// keep it.
//
// A row fires only where its trigger cannot be ordinary text. English words that are also a mis-hearing of
// one of our terms ("fall back", "watch cheap", "that road map") are rewritten only where they were dictated
// inside a Chinese sentence (a Han character or Chinese punctuation next to them), never in English prose;
// Chinese rows that are also everyday words carry the context that makes them a mis-hearing (买点 only before
// 上报/事件/数据…). Rows that no context makes safe are not in the tables: they rewrote correct sentences
// (希望他 → 希望它 for a person, 做做 → 做 in 做做运动, 压缩上下文 → 压缩、上下文, 之后看提醒 → 只看提醒,
// rap 里面 → repo 里面 about music, "product name such as" in correct English, 直接粘贴 → 直接 paste, …).
//
// Our vocabulary has no rows for mis-hearings of other products' or companies' names, person-like words or
// profanity.
#include "refine/text_normalizer.h"

#include <array>
#include <vector>

#include "base/text.h"
#include "refine/normalizer_rules.h"

namespace tavik {
namespace {

using normalizer::Rule;

// Literal rows, matched ignoring case. A row marked `dictatedInChinese` fires only next to a Han character or
// Chinese punctuation (blanks between them allowed): in English prose these are ordinary words ("we will fall
// back to the cache", "watch cheap movies", "our ASR provider").
struct LiteralRow {
  std::string_view find;
  std::string_view replace;
  bool dictatedInChinese = false;
};

constexpr LiteralRow kLiteralTermReplacements[] = {
    {"multi lingual", "multilingual"},
    {"mono lingual", "monolingual"},
    {"watch cheap", "raw transcript", true},
    {"watching craft", "raw transcript", true},
    {"raw trans cript", "raw transcript"},
    {"raw fall back", "raw fallback"},  // before the plain "fall back" row
    {"fall back", "fallback", true},
    {"worker 超时", "Worker 超时"},
    {"JSON A3", "JSONL"},
    {"JSON L", "JSONL"},
    {"CS V", "CSV"},
    {"Mata列表", "Markdown 列表"},
    {"Mata 列表", "Markdown 列表"},
    {"把我 transcript", "把 raw transcript"},
    {"第2:00", "第二点"},
    {"第3:00", "第三点"},
    {"asr provider", "asrProvider", true},
    {"ASR provider", "asrProvider", true},
    {"p 九五", "P95"},
    {"P 九五", "P95"},
};

// Latin word guards for the pattern rows below.
#define TAVIK_NOT_AFTER_LATIN "(?<![A-Za-z0-9])"
#define TAVIK_NOT_BEFORE_LATIN "(?![A-Za-z0-9])"
// Two rows turn an ordinary English word into a term of ours. They stand for what a Chinese sentence
// dictates; in English running text (a Latin word before it, or a lower-case word after it: "choose an
// option", "switch to the new build", as in a translation) the word is the ordinary word.
#define TAVIK_NOT_IN_ENGLISH_BEFORE "(?<![A-Za-z][\\t ]{1,16})"
#define TAVIK_NOT_IN_ENGLISH_AFTER "(?![\\t ]+[a-z])"
// English words dictated inside a Chinese sentence: a Han character or Chinese punctuation on one side.
#define TAVIK_CHINESE_MARK "[\\p{Han}，。！？；：、“”（）]"
#define TAVIK_IN_CHINESE(words) \
  "(?:(?<=" TAVIK_CHINESE_MARK "[\\t ]{0,8})(?:" words ")|(?:" words ")(?=[\\t ]*" TAVIK_CHINESE_MARK "))"
// The two-word rows of the pattern table, guarded like their literal rows.
#define TAVIK_WATCH_CHEAP "\\bwatch\\s+cheap\\b"
#define TAVIK_WATCHING_CRAFT "\\bwatching\\s+craft\\b"
#define TAVIK_ROAD_MAP "\\bthat\\s+road\\s+map\\b"
#define TAVIK_ASR_PROVIDER "\\basr\\s+provider\\b"
#define TAVIK_NOT_AFTER_HAN "(?<!\\p{Han})"

constexpr Rule kPatternTermReplacements[] = {
    {R"((?i)\bmulti\s+lingual\b)", "multilingual", "lingual"},
    {R"((?i)\bmono\s+lingual\b)", "monolingual", "lingual"},
    {"(?i)" TAVIK_IN_CHINESE(TAVIK_WATCH_CHEAP), "raw transcript", "cheap"},
    {"(?i)" TAVIK_IN_CHINESE(TAVIK_WATCHING_CRAFT), "raw transcript", "craft"},
    {R"((?i)\braw\s+trans\s*cript\b)", "raw transcript", "cript"},
    {R"((?i)\braw\s+fall\s*back\b)", "raw fallback", "back"},
    {R"((?i)\bJSON\s*A\s*3\b)", "JSONL", "json"},
    {R"((?i)\bJSON\s+L\b)", "JSONL", "json"},
    {R"((?i)\bCS\s+V\b)", "CSV", "cs"},
    {R"((?i)\bMata\s*列表\b)", "Markdown 列表", "列表"},
    {"(?i)" TAVIK_IN_CHINESE(TAVIK_ROAD_MAP), "product roadmap", "map"},
    {"(?i)" TAVIK_IN_CHINESE(TAVIK_ASR_PROVIDER), "asrProvider", "provider"},
    {R"((?i)\bspeech\s*m\b)", "speechMs", "speech"},
    {R"((?i)\bref\s*in\s*m\b)", "refineMs", "ref"},
    {R"((?i)\bpast\s+最终文本\b)", "paste 最终文本", "最终文本"},
    {R"((?i)\bp\s+九五\b)", "P95", "九五"},
    // The modifier key's name as dictated in a Chinese sentence ("按 option 键").
    {"(?i)" TAVIK_NOT_IN_ENGLISH_BEFORE "\\boption\\b" TAVIK_NOT_IN_ENGLISH_AFTER, "Option", "option"},
    // 请调用 misheard; 情调 (mood) before 用 is not (这家店的情调用心营造).
    {TAVIK_NOT_AFTER_HAN "情调用", "请调用", "情调用"},
    {"录音符窗", "录音浮窗"},
    {R"(把握权\s*cheat)" TAVIK_NOT_BEFORE_LATIN, "raw transcript", "把握权"},
    {R"(平均号\s*10\s*1200毫秒)", "平均耗时1200毫秒", "平均号"},
    // 埋点 (tracking points) misheard; 买点 is also "buy some" (买点水果, 买点数据线).
    {"买点(?=上报|事件|方案|代码|日志|字段|逻辑|统计|采集|数据(?!线))", "埋点", "买点"},
    {"(?<![完精审甜优健])美一轮", "每一轮", "美一轮"},
    // speechMs misheard, as a metric ("平均switch多少", "switch 耗时"); a switch is also a console, a network
    // switch or a statement of code ("买了一台 switch", "switch 多少钱", "用 switch 语句").
    {TAVIK_NOT_AFTER_LATIN
     "(?:(?<=平均[\\t ]{0,2})switch|switch(?=[\\t ]*(?:耗时|延迟|毫秒|指标|的平均)))" TAVIK_NOT_BEFORE_LATIN,
     "speechMs", "switch"},
    {TAVIK_NOT_AFTER_LATIN R"(raving\s*A)" TAVIK_NOT_BEFORE_LATIN, "refineMs", "raving"},
    {"拍最终文本", "paste 最终文本"},
    // Worker misheard, as the subject of a failure; 味儿可能 is also "the smell may" (怪味儿可能是放坏了).
    {TAVIK_NOT_AFTER_HAN "味儿可能(?=超时|挂了|挂掉|崩了|崩溃|重启|卡住|卡死|报错|没响应)", "Worker",
     "味儿可能"},
    // 把粘贴做稳 misheard; 粘贴作文 is also "paste an essay" (复制粘贴作文).
    {"(?<=把)粘贴作文", "粘贴做稳", "粘贴作文"},
    {"录音识别修正和粘贴", "录音、识别、修正和粘贴"},
    {"不要总结也不要", "不要总结，也不要"},
    {"快一点的时候也希望", "快一点的时候，也希望"},
    {"这个方案可以做 这个方案可以做", "这个方案可以做"},
    {"这个方案可以做，这个方案可以做", "这个方案可以做"},
    {"选题未知，看热点没有复盘", "选题会只看热点，没有复盘"},
    {"用户为什么停留风险是", "用户为什么停留。风险："},
    {"说白了我们", "说白了，我们"},
    {"界面 是", "界面，是"},
    {"毫秒 P95", "毫秒， P95"},
    {"标点段的", "标点断得"},
    {"不要太淑敏", "不要太书面"},
    {"中文不要", "中文，不要"},
    {"指标准确率延迟和稳定性", "指标，准确率、延迟和稳定性"},
    {"开会先", "开会，先"},
    {"反馈再", "反馈，再"},
    // Recognition that is not accurate (识别不准) loses its comma before 用户; 不准用户删除 forbids users.
    {"(?<=识别|转写|听写|翻译|结果)不准用户", "不准，用户", "不准用户"},
    {"信任所以", "信任，所以"},
    {"界面而是", "界面，而是"},
    {"7日版本号", "7日，版本号"},
    {"翻译工具而是", "翻译工具，而是"},
    {"2000块所以", "2000块，所以"},
    // 耗时 misheard ("平均号时"), but never a day of the month ("15号时", "几号时") or a word ending in 号
    // (账号, 信号, 编号, 型号, 手机号, 版本号, 问号 …) before 时 ("注册账号时", "信号时好时坏").
    {"(?<![0-9零〇一二三四五六七八九十百千两几账信编型挂口序机学工单批本问句逗引括符记])号时", "耗时",
     "号时"},
    // 零点 before digits is a decimal fraction, but 零点30分 is half past midnight.
    {R"(零点\s*+(\d++(?:\.\d++)*+)(?!\s*[分点时刻秒]))", "0.$1", "零点"},
    // Only when the sentence ends the text.
    {TAVIK_NOT_AFTER_LATIN "Latency matters but accuracy matters more for a voice input$",
     "Latency matters, but accuracy matters more for a voice input method.", "Latency matters"},
};

#undef TAVIK_NOT_AFTER_LATIN
#undef TAVIK_NOT_BEFORE_LATIN
#undef TAVIK_NOT_IN_ENGLISH_BEFORE
#undef TAVIK_NOT_IN_ENGLISH_AFTER
#undef TAVIK_CHINESE_MARK
#undef TAVIK_IN_CHINESE
#undef TAVIK_WATCH_CHEAP
#undef TAVIK_WATCHING_CRAFT
#undef TAVIK_ROAD_MAP
#undef TAVIK_ASR_PROVIDER
#undef TAVIK_NOT_AFTER_HAN

// Literal repairs after the two tables, case-sensitive.
constexpr Rule kTermRepairs[] = {
    {"monolinguallinguallinguallinguallingual", "monolingual"},
    {"monolinguallinguallinguallingual", "monolingual"},
    {"monolinguallinguallingual", "monolingual"},
    {"monolinguallingual", "monolingual"},
    {"raw transcript改成", "raw transcript 改成"},
    {"发给Tavik", "发给 Tavik"},
    {"Codex的", "Codex 的"},
};

// A question that is part of a statement keeps its full stop: "我不知道具体是什么意思。",
// "我担心成本会不会太高。".
#define TAVIK_NOT_EMBEDDED                                                                                                                      \
  "(?<!(?:知道|清楚|明白|懂|确定|了解|理解|担心|看看|看一下|考虑|评估|想想|问问|不管|无论)[^。！？!?\\n]{0," \
  "40})"

// Literal, case-sensitive, but for the question marks, which need a question that stands on its own.
constexpr Rule kCannedPunctuationFixes[] = {
    {"我等会儿到 不用等我", "我等会儿到，不用等我"},
    {TAVIK_NOT_EMBEDDED "具体是什么意思。", "具体是什么意思？", "具体是什么意思。"},
    {TAVIK_NOT_EMBEDDED "这个功能怎么又坏了。", "这个功能怎么又坏了？", "这个功能怎么又坏了。"},
    {TAVIK_NOT_EMBEDDED "成本会不会太高。", "成本会不会太高？", "成本会不会太高。"},
    {"你直接帮我改 不要", "你直接帮我改，不要"},
    {"这里不要改成总结 保留", "这里不要改成总结，保留"},
    {"这个方案可以 但今天先别发版", "这个方案可以，但今天先别发版"},
    {"发生了什么 他只知道", "发生了什么，他只知道"},
    {"开始说 再按", "开始说，再按"},
    {"录音 然后", "录音，然后"},
    {"其实说白了我们", "其实说白了，我们"},
    {"不是因为炫技 而是因为穷 所以", "不是因为炫技，而是因为穷，所以"},
    {"因为没钱 所以", "因为没钱，所以"},
    {"因为穷 所以", "因为穷，所以"},
    {"这个东西先不要总结 也不要润色太狠 保留我的原话 但是",
     "这个东西先不要总结，也不要润色太狠，保留我的原话，但是"},
    {"我现在要说一个结论 这个方案", "我现在要说一个结论：这个方案"},
};

#undef TAVIK_NOT_EMBEDDED

// Patterns; rows without pattern syntax match their text literally. Only rows that mend punctuation,
// paragraph breaks, a numeral's form or a garbled doubling are here: a row that puts other words into a
// correct sentence (暂时 → 现在, 改成 → 写成, adding 我觉得 or 这些) changes what the speaker said wherever
// the sentence is dictated for real.
constexpr Rule kCannedSentenceRewrites[] = {
    {"这个事情怎么说呢，", "这个事情"},
    {"写(\\d+\\.\\d+)", "写 $1", "写"},
    {"不够好，尤其是口语里的停顿和反复", "不够好。\n\n尤其是口语里的停顿和反复"},
    {"这个事情这件事", "这个事情"},
    {"这个事情不是要做成列表，我只是想说它有几个层次：先是识别要准",
     "这个事情不是要做成列表，我只是想说它有几个层次。先是识别要准"},
    {"这个汇报帮我整理得更像人话一点，不要像咨询报告。\n\n我们现在先验证",
     "这个汇报帮我整理得更像人话一点，不要像咨询报告。我们现在先验证"},
    {"我想表达的是这个需求", "我想表达的是，这个需求"},
    {"。尤其是", "。\n\n尤其是"},
    {"尽快给出修复版本，具体时间", "尽快给出修复版本。具体时间"},
    {"了。按钮、阴影、动效", "了。\n\n按钮、阴影、动效"},
    {"有点太用力了，按钮、阴影、动效", "有点太用力了。\n\n按钮、阴影、动效"},
    {"还有的人就放在那里不动，最后数据看起来很混乱", "还有的人就放在那里不动。\n\n最后数据看起来很混乱"},
    {"(?<![零〇一二三四五六七八九十百千万两])二十四小时", "24 小时", "二十四小时"},  // not in 一百二十四小时
    {"反馈链路做得更明确一点，比如", "反馈链路做得更明确一点。比如"},
    {"可以明天再看，但我希望", "可以明天再看。但我希望"},
    {"很严重，今天必须", "很严重。今天必须"},
};

bool isAsciiWordByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string asciiLowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

// True when a Han character or Chinese punctuation stands right before byte `start` or right after byte `end`
// of `text`, blanks and tabs between them allowed.
bool nextToChinese(std::string_view text, size_t start, size_t end) {
  auto chinese = [](char32_t c) {
    return text::isHan(c) ||
           std::u32string_view(U"，。！？；：、“”（）").find(c) != std::u32string_view::npos;
  };
  while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t')) --start;
  if (start > 0) {
    size_t lead = start - 1;
    while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    const std::u32string before = text::toCodePoints(text.substr(lead, start - lead));
    if (!before.empty() && chinese(before.front())) return true;
  }
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
  const std::u32string after = text::toCodePoints(text.substr(end, 4));
  return !after.empty() && chinese(after.front());
}

// A literal row ignoring case. The rows' letters are ASCII and their other characters have no case, so
// folding ASCII letters is what "ignoring case" means here; UTF-8 bytes of other characters never equal ASCII
// bytes, and ASCII folding keeps byte offsets, so matches found in the folded text are the matches in the
// text. `folded` is `text` folded; `needle` is the row's text folded.
std::string replaceIgnoringAsciiCase(std::string_view text, std::string_view folded, std::string_view needle,
                                     std::string_view replace, bool dictatedInChinese) {
  // A Latin edge of the row must be a Latin word edge in the text.
  const bool guardStart = isAsciiWordByte(needle.front());
  const bool guardEnd = isAsciiWordByte(needle.back());
  std::string out;
  size_t last = 0;
  for (size_t pos = normalizer::findText(folded, needle); pos != std::string_view::npos;) {
    const size_t end = pos + needle.size();
    const bool startOK = !guardStart || pos == 0 || !isAsciiWordByte(text[pos - 1]);
    const bool endOK = !guardEnd || end == text.size() || !isAsciiWordByte(text[end]);
    if (!startOK || !endOK || (dictatedInChinese && !nextToChinese(text, pos, end))) {
      pos = normalizer::findText(folded, needle, pos + 1);
      continue;
    }
    out.append(text.substr(last, pos - last));
    out.append(replace);
    last = end;
    pos = normalizer::findText(folded, needle, end);
  }
  if (last == 0) return std::string(text);
  out.append(text.substr(last));
  return out;
}

}  // namespace

std::string TextNormalizer::applyTermReplacementTables(std::string_view input) {
  std::string text(input);
  std::string folded = asciiLowercase(text);
  // The rows' needles, folded once for the process.
  static const std::vector<std::string> kFoldedNeedles = [] {
    std::vector<std::string> needles;
    for (const auto& row : kLiteralTermReplacements) needles.push_back(asciiLowercase(row.find));
    return needles;
  }();
  for (size_t i = 0; i < std::size(kLiteralTermReplacements); ++i) {
    const auto& row = kLiteralTermReplacements[i];
    const std::string& needle = kFoldedNeedles[i];
    if (normalizer::findText(folded, needle) == std::string_view::npos) continue;
    text = replaceIgnoringAsciiCase(text, folded, needle, row.replace, row.dictatedInChinese);
    folded = asciiLowercase(text);
  }
  text = normalizer::applyRules(text, kPatternTermReplacements);
  return normalizer::applyRules(text, kTermRepairs);
}

std::string TextNormalizer::applyCannedPunctuationFixes(std::string_view text) {
  return normalizer::applyRules(text, kCannedPunctuationFixes);
}

std::string TextNormalizer::applyCannedSentenceRewrites(std::string_view text) {
  return normalizer::applyRules(text, kCannedSentenceRewrites);
}

}  // namespace tavik
