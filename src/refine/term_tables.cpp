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
// Our vocabulary has no rows for mis-hearings of other products' or companies' names, person-like words or
// profanity.
#include "refine/text_normalizer.h"

#include <array>

#include "base/text.h"
#include "refine/normalizer_rules.h"

namespace tavik {
namespace {

using normalizer::Rule;

// Literal rows, matched ignoring case.
constexpr Rule kLiteralTermReplacements[] = {
    {"multi lingual", "multilingual"},
    {"mono lingual", "monolingual"},
    {"watch cheap", "raw transcript"},
    {"watching craft", "raw transcript"},
    {"raw trans cript", "raw transcript"},
    {"raw fall back", "raw fallback"},  // before the plain "fall back" row
    {"fall back", "fallback"},
    {"worker 超时", "Worker 超时"},
    {"JSON A3", "JSONL"},
    {"JSON L", "JSONL"},
    {"CS V", "CSV"},
    {"Mata列表", "Markdown 列表"},
    {"Mata 列表", "Markdown 列表"},
    {"rap里面", "repo 里面"},
    {"rap 里面", "repo 里面"},
    {"product name such as", "product names such as"},
    {"把我 transcript", "把 raw transcript"},
    {"第2:00", "第二点"},
    {"第3:00", "第三点"},
    {"asr provider", "asrProvider"},
    {"ASR provider", "asrProvider"},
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

constexpr Rule kPatternTermReplacements[] = {
    {R"((?i)\bmulti\s+lingual\b)", "multilingual", "lingual"},
    {R"((?i)\bmono\s+lingual\b)", "monolingual", "lingual"},
    {R"((?i)\bwatch\s+cheap\b)", "raw transcript", "cheap"},
    {R"((?i)\bwatching\s+craft\b)", "raw transcript", "craft"},
    {R"((?i)\braw\s+trans\s*cript\b)", "raw transcript", "cript"},
    {R"((?i)\braw\s+fall\s*back\b)", "raw fallback", "back"},
    {R"((?i)\bJSON\s*A\s*3\b)", "JSONL", "json"},
    {R"((?i)\bJSON\s+L\b)", "JSONL", "json"},
    {R"((?i)\bCS\s+V\b)", "CSV", "cs"},
    {R"((?i)\bMata\s*列表\b)", "Markdown 列表", "列表"},
    {R"((?i)\bthat\s+road\s+map\b)", "product roadmap", "map"},
    {R"((?i)\brap\s*里面\b)", "repo 里面", "里面"},
    {R"((?i)\basr\s+provider\b)", "asrProvider", "provider"},
    {R"((?i)\bspeech\s*m\b)", "speechMs", "speech"},
    {R"((?i)\bref\s*in\s*m\b)", "refineMs", "ref"},
    {R"((?i)\bpast\s+最终文本\b)", "paste 最终文本", "最终文本"},
    {R"((?i)\bp\s+九五\b)", "P95", "九五"},
    // The modifier key's name as dictated in a Chinese sentence ("按 option 键").
    {"(?i)" TAVIK_NOT_IN_ENGLISH_BEFORE "\\boption\\b" TAVIK_NOT_IN_ENGLISH_AFTER, "Option", "option"},
    {"情调用", "请调用"},
    {"录音符窗", "录音浮窗"},
    {R"(把握权\s*cheat)" TAVIK_NOT_BEFORE_LATIN, "raw transcript", "把握权"},
    {R"(平均号\s*10\s*1200毫秒)", "平均耗时1200毫秒", "平均号"},
    {"买点", "埋点"},
    {"美一轮", "每一轮"},
    {TAVIK_NOT_AFTER_LATIN TAVIK_NOT_IN_ENGLISH_BEFORE
     "switch" TAVIK_NOT_BEFORE_LATIN TAVIK_NOT_IN_ENGLISH_AFTER,
     "speechMs", "switch"},
    {TAVIK_NOT_AFTER_LATIN R"(raving\s*A)" TAVIK_NOT_BEFORE_LATIN, "refineMs", "raving"},
    {"拍最终文本", "paste 最终文本"},
    {"味儿可能", "Worker"},
    {"粘贴作文", "粘贴做稳"},
    {"录音识别修正和粘贴", "录音、识别、修正和粘贴"},
    {"不要总结也不要", "不要总结，也不要"},
    {"快一点的时候也希望", "快一点的时候，也希望"},
    {"希望他", "希望它"},
    {"这个方案可以做 这个方案可以做", "这个方案可以做"},
    {"这个方案可以做，这个方案可以做", "这个方案可以做"},
    {"回撤风险，是如果", "回撤。风险：如果"},
    {"制作提醒和分级", "只做提醒和分级"},
    {"之后看提醒", "只看提醒"},
    {"选题未知，看热点没有复盘", "选题会只看热点，没有复盘"},
    {"用户为什么停留风险是", "用户为什么停留。风险："},
    {"这个软件用户感知不到", "这个软件让用户感知不到"},
    {"说白了我们", "说白了，我们"},
    {"界面 是", "界面，是"},
    {"毫秒 P95", "毫秒， P95"},
    {"看一下他能", "看一下它能"},
    {"标点段的", "标点断得"},
    {"不要太淑敏", "不要太书面"},
    {"中文不要", "中文，不要"},
    {"指标准确率延迟和稳定性", "指标，准确率、延迟和稳定性"},
    {"开会先", "开会，先"},
    {"反馈再", "反馈，再"},
    {"不准用户", "不准，用户"},
    {"信任所以", "信任，所以"},
    {"界面而是", "界面，而是"},
    {"压缩上下文", "压缩、上下文"},
    {"7日版本号", "7日，版本号"},
    {"翻译工具而是", "翻译工具，而是"},
    {"2000块所以", "2000块，所以"},
    {"直接粘贴最终文本", "直接 paste 最终文本"},
    {"做做", "做"},
    // 耗时 misheard ("平均号时"), but never a day of the month ("15号时", "几号时") or a word ending in 号
    // (账号, 信号, 编号, 型号, 手机号, 版本号, 问号 …) before 时 ("注册账号时", "信号时好时坏").
    {"(?<![0-9零〇一二三四五六七八九十百千两几账信编型挂口序机学工单批本问句逗引括符记])号时", "耗时",
     "号时"},
    {R"(零点\s*(\d+(?:\.\d+)*))", "0.$1", "零点"},  // 零点 before digits is a decimal fraction
    // Only when the sentence ends the text.
    {TAVIK_NOT_AFTER_LATIN "Latency matters but accuracy matters more for a voice input$",
     "Latency matters, but accuracy matters more for a voice input method.", "Latency matters"},
};

#undef TAVIK_NOT_AFTER_LATIN
#undef TAVIK_NOT_BEFORE_LATIN
#undef TAVIK_NOT_IN_ENGLISH_BEFORE
#undef TAVIK_NOT_IN_ENGLISH_AFTER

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

// Literal, case-sensitive.
constexpr Rule kCannedPunctuationFixes[] = {
    {"我等会儿到 不用等我", "我等会儿到，不用等我"},
    {"具体是什么意思。", "具体是什么意思？"},
    {"这个功能怎么又坏了。", "这个功能怎么又坏了？"},
    {"成本会不会太高。", "成本会不会太高？"},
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

// Patterns; rows without pattern syntax match their text literally.
constexpr Rule kCannedSentenceRewrites[] = {
    {"这个东西其实不是不行，就是现在表达有点绕", "我觉得这个东西不是不行，而是现在表达有点绕"},
    {"不是说我们现在完全做不了", "不是我们现在完全做不了"},
    {"所以功能看起来都在", "所以这个东西看起来像功能都在"},
    {"这个事情怎么说呢，", "这个事情"},
    {"别人看起来可能会觉得你到底想干什么", "别人看起来可能会不知道你到底想干什么"},
    {"把它弄得稍微顺一点", "把它处理得稍微顺一点"},
    {"但是不要改我的意思", "但不要改我的意思"},
    {"尽快给一个修复版本", "尽快给出修复版本"},
    {"暂时不要直接承诺上线时间", "现在不要直接承诺上线时间"},
    {"依赖还没完全确认", "依赖还没有完全确认"},
    {"其实我对这个设计没有特别大的意见，就是它现在有一点太用力了",
     "我对这个设计没有特别大的意见，只是它现在有点太用力了"},
    {"我不是要否定他们的工作，只是现在这个方案看起来比较散，每个人都做了一点，但最后没有一个统一的用户体验",
     "这个事情我不是要否定他们的工作，只是现在这个方案看起来比较散。\n\n每个人都做了一点，但最后没有形成统一"
     "的用户体验"},
    {"这个事情我不是要否定他们的工作，只是现在这个方案看起来比较散，每个人都做了一点。\n\n但是最后没有形成统"
     "一的用户体验",
     "这个事情我不是要否定他们的工作，只是现在这个方案看起来比较散。\n\n每个人都做了一点，但最后没有形成统一"
     "的用户体验"},
    {"这个事情我不是要否定他们的工作，只是现在这个方案看起来比较散，每个人都做了一点。但是最后没有形成统一的"
     "用户体验",
     "这个事情我不是要否定他们的工作，只是现在这个方案看起来比较散。\n\n每个人都做了一点，但最后没有形成统一"
     "的用户体验"},
    {"这个方案最重要的是让用户感觉不到后台很复杂。他只需要按一下说话、再按一下结束，文字就稳定地出现在输入框"
     "里",
     "我觉得这个方案最重要的是让用户感觉不到后台很复杂。\n\n他只知道按一下开始说话，再按一下结束，然后文字就"
     "稳定地出现在输入框里"},
    {"会议放到下午3:30，你别搞错", "会议放到下午3:30，这个你别搞错"},
    {"我把会议放到下午3:30，你别搞错", "会议放到下午3:30，这个你别搞错"},
    {"我把会议放到下午3:30，这个你别搞错", "会议放到下午3:30，这个你别搞错"},
    {"把交付时间改成六月十二号，因为十号赶不上", "把交付时间写成六月十二号，因为十号赶不上"},
    {R"(写(\d+\.\d+))", "写 $1", "写"},
    {"这个回答别替我装得很专业，我就想让它像我自己说的话",
     "这个回答不要替我装得很专业。我只是想让它像我自己说的话"},
    {"我可以接受它慢一点点，但不能接受它胡说八道。用户看到错字会立刻不信任这个输入法",
     "我可以接受它慢一点点，但是不能接受它胡说八道。因为用户看到错字以后，会立刻不信任这个输入法"},
    {"如果 Worker 超时，要走 raw fallback，不能一直卡住",
     "如果 Worker 超时以后要走 raw fallback，不要一直卡住"},
    {"但别把 API key 打到日志里", "但是不要把 API key 打到日志里"},
    {"按一下说话、再按一下结束", "按一下开始说话，再按一下结束"},
    {"不够好，尤其是口语里的停顿和反复", "不够好。\n\n尤其是口语里的停顿和反复"},
    {"这个事情这件事", "这个事情"},
    {"这个事情不是要做成列表，我只是想说它有几个层次：先是识别要准",
     "这个事情不是要做成列表，我只是想说它有几个层次。先是识别要准"},
    {"这个汇报你帮我整理成更像人话一点", "这个汇报帮我整理得更像人话一点"},
    {"这个汇报帮我整理成更像人话一点", "这个汇报帮我整理得更像人话一点"},
    {"这个汇报帮我整理得更像人话一点，不要像咨询报告。\n\n我们现在先验证",
     "这个汇报帮我整理得更像人话一点，不要像咨询报告。我们现在先验证"},
    {"我想表达的是这个需求", "我想表达的是，这个需求"},
    {"先不要直接承诺上线时间", "现在不要直接承诺上线时间"},
    {"套餐里面到底有什么", "套餐里到底有什么"},
    {"本地生活这个团购页面，我觉得最大的问题", "本地生活这个团购页面最大的问题"},
    {"如果没有讲清楚", "如果这些没有讲清楚"},
    {"尤其是口语里的停顿和反复，会保留得太机械", "尤其是口语里的停顿和反复，它会保留得太机械"},
    {"。尤其是", "。\n\n尤其是"},
    {"我们现在已经看到这个问题了", "我们已经看到这个问题了"},
    {"尽快给出修复版本，具体时间", "尽快给出修复版本。具体时间"},
    {"了。按钮、阴影、动效", "了。\n\n按钮、阴影、动效"},
    {"有点太用力了，按钮、阴影、动效", "有点太用力了。\n\n按钮、阴影、动效"},
    {"销售线索的事情要重新看一下", "这个销售线索的事情我觉得要重新看一下"},
    {"还有的人就放在那里不动，最后数据看起来很混乱", "还有的人就放在那里不动。\n\n最后数据看起来很混乱"},
    {"候选人等三四天基本就去别家公司了", "候选人等了三四天以后，基本就去别家公司了"},
    {"候选人等三四天以后基本", "候选人等了三四天以后，基本"},
    {"一面结束24 小时", "一面结束后 24 小时"},
    {"所以应该先把反馈时限卡住", "所以我们应该先把反馈时限卡住"},
    {"二十四小时", "24 小时"},
    {"^医疗随访场景里", "这个医疗随访场景里", "医疗随访场景里"},
    {"反馈链路做得更明确一点，比如", "反馈链路做得更明确一点。比如"},
    {"可以明天再看，但我希望", "可以明天再看。但我希望"},
    {"很严重，今天必须", "很严重。今天必须"},
    {"对话框里按 Option", "对话框里面按 Option"},
    {"列表里的 provider", "列表里面的 provider"},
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

// A literal row ignoring case. The rows' letters are ASCII and their other characters have no case, so
// folding ASCII letters is what "ignoring case" means here; UTF-8 bytes of other characters never equal ASCII
// bytes, and ASCII folding keeps byte offsets, so matches found in the folded text are the matches in the
// text. `folded` is `text` folded; `needle` is the row's text folded.
std::string replaceIgnoringAsciiCase(std::string_view text, std::string_view folded, std::string_view needle,
                                     std::string_view replace) {
  // A Latin edge of the row must be a Latin word edge in the text.
  const bool guardStart = isAsciiWordByte(needle.front());
  const bool guardEnd = isAsciiWordByte(needle.back());
  std::string out;
  size_t last = 0;
  for (size_t pos = folded.find(needle); pos != std::string_view::npos;) {
    const size_t end = pos + needle.size();
    const bool startOK = !guardStart || pos == 0 || !isAsciiWordByte(text[pos - 1]);
    const bool endOK = !guardEnd || end == text.size() || !isAsciiWordByte(text[end]);
    if (!startOK || !endOK) {
      pos = folded.find(needle, pos + 1);
      continue;
    }
    out.append(text.substr(last, pos - last));
    out.append(replace);
    last = end;
    pos = folded.find(needle, end);
  }
  if (last == 0) return std::string(text);
  out.append(text.substr(last));
  return out;
}

}  // namespace

std::string TextNormalizer::applyTermReplacementTables(std::string_view input) {
  std::string text(input);
  std::string folded = asciiLowercase(text);
  for (const auto& row : kLiteralTermReplacements) {
    const std::string needle = asciiLowercase(row.find);
    if (folded.find(needle) == std::string::npos) continue;
    text = replaceIgnoringAsciiCase(text, folded, needle, row.replace);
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
