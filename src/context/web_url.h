// A small URL reader for the few questions the context and answer code asks of a URL: does the text parse as
// a URL, what is its scheme, what is its host.
//
// The rules follow the generic URI syntax the platform's URL parser accepts: an optional scheme (a letter,
// then letters, digits, "+", "-" or "."), an optional "//" authority whose user information and port are
// dropped from the host, and no white space, control characters or the ASCII characters that a URL must
// escape (`"<>\^`{|}`). A "%" must start a two-digit escape. Non-ASCII text is accepted as the platform
// accepts internationalised addresses. A text without a scheme is a relative URL: it parses, but has neither
// scheme nor host. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavik {

struct WebURL {
  std::string scheme;  // lower-cased; empty for a relative URL
  std::string host;  // as written (brackets of an IPv6 literal removed); empty when the URL has no authority
};

// nullopt when the text is not a URL (empty, or holding a character a URL cannot hold unescaped).
std::optional<WebURL> parseWebURL(std::string_view text);

// The host of the text parsed as a URL; empty when it does not parse or has no host.
std::string urlHost(std::string_view text);

// True for a URL with the scheme "http" or "https" and a host: the only links the system hands to the
// workspace.
bool isWebLink(std::string_view text);

}  // namespace tavik
