// The text operations behind the Quick Ask answer panel: the waiting status line with one to three dots, the
// split of a multi-line status into growing steps, the removal of a sources section the model wrote into the
// answer itself, the de-duplication and capping of the service's sources, the plain text the copy button
// copies, the styled answer with clickable source titles, and opening a clicked link.
//
// The styled answer is a toolkit-free model (runs of text, each with a style and an optional link); the panel
// (hud/, on Qt) renders it. Everything here is a pure function of its arguments except `openQuickAskLink`,
// which hands a web link to the shared workspace. The panel calls them on the main thread; they hold no
// shared state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/quick_ask_search_result.h"

namespace tavik {

// The most sources an answer shows.
inline constexpr size_t kMaxQuickAskSources = 5;

// The status trimmed of white space, line breaks, "." and "…" at both ends, followed by `dotCount` dots
// (limited to 1 to 3); for a status of several lines the dots follow its first line.
std::string quickAskStatusText(std::string_view status, int dotCount);

// The growing steps of a status of several lines: its first line, then the first two lines, up to the first
// four (joined by "\n"). A status without a non-blank line is its own single step. Never empty.
std::vector<std::string> quickAskStatusSteps(std::string_view status);

// The answer without a trailing "来源：" section that starts on a later line, trimmed.
std::string stripQuickAskSourcesSection(std::string_view answer);

// The sources without repeats (the same URL, or the same title when there is no URL, ignoring case) and
// without those that have neither; at most five, in their order, unchanged.
std::vector<QuickAskSearchResult> uniqueQuickAskSources(const std::vector<QuickAskSearchResult>& sources);

// The title shown for a source: its title, else its source, else its URL's host without "www.", else "来源".
std::string quickAskSourceTitle(const QuickAskSearchResult& source);
// The site shown beside the title: its source, else its URL's host, without "www."; possibly empty.
std::string quickAskSourceSite(const QuickAskSearchResult& source);

// The trimmed answer, a blank line, and "来源：" with one numbered line per source ("1. 标题（site）");
// either part left out when empty.
std::string quickAskCopyText(std::string_view answer, const std::vector<QuickAskSearchResult>& sources);

// The styles of the pieces of the styled answer. All fonts are the system font; every paragraph breaks lines
// at word boundaries.
enum class QuickAskTextStyle { body, dimmedBody, sourcesHeading, sourceNumber, sourceTitle, sourceSite };

struct QuickAskTextAttributes {
  enum class Weight { regular, medium, semibold };
  enum class Colour { white, systemBlue };
  double fontSize = 14.5;
  Weight weight = Weight::regular;
  Colour colour = Colour::white;
  double alpha = 1;
  bool underline = false;
  double lineSpacing = 4;
  double paragraphSpacing = 4;
  bool operator==(const QuickAskTextAttributes&) const = default;
};

QuickAskTextAttributes quickAskTextAttributes(QuickAskTextStyle style);

struct QuickAskTextRun {
  std::string text;
  QuickAskTextStyle style = QuickAskTextStyle::body;
  // The URL a click on this run opens; only web (http and https) links are ever set.
  std::optional<std::string> link;
  bool operator==(const QuickAskTextRun&) const = default;
};

struct QuickAskAttributedText {
  std::vector<QuickAskTextRun> runs;
  // The plain string of all runs.
  std::string string() const;
};

// The text in the body style (dimmed while pending or empty), then, with sources, "\n\n来源\n" and per source
// its number, its title (a link over exactly the title when the trimmed URL is a web link) and its site.
QuickAskAttributedText quickAskAttributedAnswer(std::string_view text,
                                                const std::vector<QuickAskSearchResult>& sources,
                                                bool dimmed);

// What a click on a link of the answer hands over: the URL of a link attribute, a plain string, or anything
// else.
struct QuickAskLinkValue {
  enum class Kind { url, string, other };
  Kind kind = Kind::other;
  std::string text;
};

// Whether the click was handled: true for a URL value and for a string that parses as a URL, false for
// anything else (the text view then falls back to its own behaviour). Of the handled values only web links
// (http or https, with a host) are opened, with the shared workspace; any other URL (file:, javascript:, a
// custom app scheme, a relative reference) is never opened, whatever the service sent, and counting it as
// handled keeps the text view from opening it by its own means.
bool openQuickAskLink(const QuickAskLinkValue& value);

}  // namespace tavik
