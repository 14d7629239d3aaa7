#include "app/quick_ask_answer_text.h"

#include <algorithm>
#include <set>

#include "base/text.h"
#include "context/web_url.h"
#include "platform/workspace.h"

namespace tavik {
namespace {

// Steps after the first line of a status: the panel has room for four lines.
constexpr size_t kMaxStatusFollowingLines = 3;
constexpr int kMaxStatusDots = 3;

// Trims white space, line breaks, full stops and ellipses at both ends, so the animated dots replace the ones
// the service wrote.
std::string trimStatus(std::string_view status) {
  return text::regexReplaceAll(status, "\\A[\\p{White_Space}.…]+|[\\p{White_Space}.…]+\\z", "");
}

std::string trimmedOrEmpty(const std::optional<std::string>& value) {
  return value ? text::trim(*value) : "";
}

std::string withoutWWW(std::string_view host) {
  return text::replaceAll(host, "www.", "");
}

std::string hostWithoutWWW(const QuickAskSearchResult& source) {
  return withoutWWW(urlHost(source.url.value_or("")));
}

std::string joinLines(const std::vector<std::string>& lines, size_t count) {
  std::string joined;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

}  // namespace

std::string quickAskStatusText(std::string_view status, int dotCount) {
  const std::string trimmed = trimStatus(status);
  const std::string dots(static_cast<size_t>(std::clamp(dotCount, 1, kMaxStatusDots)), '.');
  const size_t lineBreak = trimmed.find('\n');
  if (lineBreak == std::string::npos) return trimmed + dots;
  return trimStatus(std::string_view(trimmed).substr(0, lineBreak)) + dots + trimmed.substr(lineBreak);
}

std::vector<std::string> quickAskStatusSteps(std::string_view status) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= status.size()) {
    const size_t end = std::min(status.find('\n', start), status.size());
    std::string line = text::trim(status.substr(start, end - start));
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  if (lines.empty()) return {std::string(status)};
  std::vector<std::string> steps;
  const size_t count = std::min(lines.size(), kMaxStatusFollowingLines + 1);
  for (size_t taken = 1; taken <= count; ++taken) steps.push_back(joinLines(lines, taken));
  return steps;
}

std::string stripQuickAskSourcesSection(std::string_view answer) {
  // Only a section on a later line: an answer that begins with "来源：" is about sources and stays whole.
  return text::trim(text::regexReplaceAll(answer, "\\n\\s*来源[:：][\\s\\S]*$", ""));
}

std::vector<QuickAskSearchResult> uniqueQuickAskSources(const std::vector<QuickAskSearchResult>& sources) {
  std::vector<QuickAskSearchResult> unique;
  std::set<std::string> seen;
  for (const QuickAskSearchResult& source : sources) {
    if (unique.size() == kMaxQuickAskSources) break;
    std::string key = trimmedOrEmpty(source.url);
    if (key.empty()) key = trimmedOrEmpty(source.title);
    if (key.empty()) continue;
    if (!seen.insert(text::lowercase(key)).second) continue;
    unique.push_back(source);
  }
  return unique;
}

std::string quickAskSourceTitle(const QuickAskSearchResult& source) {
  for (std::string candidate :
       {trimmedOrEmpty(source.title), trimmedOrEmpty(source.source), hostWithoutWWW(source)}) {
    if (!candidate.empty()) return candidate;
  }
  return "来源";
}

std::string quickAskSourceSite(const QuickAskSearchResult& source) {
  if (std::string site = withoutWWW(trimmedOrEmpty(source.source)); !site.empty()) return site;
  return hostWithoutWWW(source);
}

std::string quickAskCopyText(std::string_view answer, const std::vector<QuickAskSearchResult>& sources) {
  const std::string trimmed = text::trim(answer);
  if (sources.empty()) return trimmed;
  std::string block = "来源：";
  for (size_t i = 0; i < sources.size(); ++i) {
    block += "\n" + std::to_string(i + 1) + ". " + quickAskSourceTitle(sources[i]);
    if (const std::string site = quickAskSourceSite(sources[i]); !site.empty()) block += "（" + site + "）";
  }
  if (trimmed.empty()) return block;
  return trimmed + "\n\n" + block;
}

QuickAskTextAttributes quickAskTextAttributes(QuickAskTextStyle style) {
  using Weight = QuickAskTextAttributes::Weight;
  using Colour = QuickAskTextAttributes::Colour;
  switch (style) {
    case QuickAskTextStyle::body:
      return {14.5, Weight::regular, Colour::white, 1.0, false, 4, 4};
    case QuickAskTextStyle::dimmedBody:
      return {14.5, Weight::regular, Colour::white, 0.62, false, 4, 4};
    case QuickAskTextStyle::sourcesHeading:
      return {12.5, Weight::semibold, Colour::white, 0.74, false, 2, 4};
    case QuickAskTextStyle::sourceNumber:
      return {12.5, Weight::regular, Colour::white, 0.58, false, 2, 4};
    case QuickAskTextStyle::sourceTitle:
      return {12.5, Weight::medium, Colour::systemBlue, 1.0, true, 2, 4};
    case QuickAskTextStyle::sourceSite:
      return {12, Weight::regular, Colour::white, 0.52, false, 2, 4};
  }
  return {};
}

std::string QuickAskAttributedText::string() const {
  std::string joined;
  for (const QuickAskTextRun& run : runs) joined += run.text;
  return joined;
}

QuickAskAttributedText quickAskAttributedAnswer(std::string_view text,
                                                const std::vector<QuickAskSearchResult>& sources,
                                                bool dimmed) {
  const QuickAskTextStyle body = dimmed ? QuickAskTextStyle::dimmedBody : QuickAskTextStyle::body;
  QuickAskAttributedText answer;
  answer.runs.push_back({std::string(text), body, std::nullopt});
  if (sources.empty()) return answer;
  answer.runs.push_back({"\n\n来源\n", QuickAskTextStyle::sourcesHeading, std::nullopt});
  for (size_t i = 0; i < sources.size(); ++i) {
    const QuickAskSearchResult& source = sources[i];
    answer.runs.push_back({std::to_string(i + 1) + ". ", QuickAskTextStyle::sourceNumber, std::nullopt});
    // Only web links become clickable: a source URL with any other scheme (file:, javascript:, an
    // application's own scheme) comes from the service's search and is shown as text, like a URL that does
    // not parse.
    std::optional<std::string> link;
    if (std::string url = trimmedOrEmpty(source.url); isWebLink(url)) link = std::move(url);
    answer.runs.push_back({quickAskSourceTitle(source), QuickAskTextStyle::sourceTitle, std::move(link)});
    if (const std::string site = quickAskSourceSite(source); !site.empty()) {
      answer.runs.push_back({"  " + site, QuickAskTextStyle::sourceSite, std::nullopt});
    }
    answer.runs.push_back({"\n", body, std::nullopt});
  }
  return answer;
}

bool openQuickAskLink(const QuickAskLinkValue& value) {
  if (value.kind == QuickAskLinkValue::Kind::other) return false;
  if (value.kind == QuickAskLinkValue::Kind::string && !parseWebURL(value.text)) return false;
  // Only web links go to the workspace. Any other URL (file:, javascript:, an application's own scheme) came
  // from the service's search and is never opened; the click still counts as handled, as does a web link the
  // workspace refused, so that the text view does not fall back to opening it by its own means.
  if (isWebLink(value.text)) platform::Workspace::shared().openURL(value.text);
  return true;
}

}  // namespace tavik
