#include "context/web_url.h"

#include <cctype>

namespace tavik {
namespace {

bool isHexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Every byte must be one a URL may hold unescaped: ASCII letters, digits, the reserved and unreserved marks,
// "%" escapes, and any non-ASCII byte (an internationalised address).
bool hasOnlyURLCharacters(std::string_view text) {
  static constexpr std::string_view kMarks = "-._~:/?#[]@!$&'()*+,;=";
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80 || std::isalnum(c) != 0 || kMarks.find(static_cast<char>(c)) != std::string_view::npos)
      continue;
    if (c == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2])) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

// The scheme's length when the text begins with "scheme:", else 0.
size_t schemeLength(std::string_view text) {
  if (text.empty() || std::isalpha(static_cast<unsigned char>(text[0])) == 0) return 0;
  for (size_t i = 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ':') return i;
    if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The host of an authority ("user:pass@host:port"); nullopt when the port or the IPv6 literal is malformed.
std::optional<std::string> hostOfAuthority(std::string_view authority) {
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  std::string_view rest;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    rest = authority.substr(close + 1);
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (!rest.empty()) {
    if (rest.front() != ':') return std::nullopt;
    for (char c : rest.substr(1)) {
      if (std::isdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
    }
  }
  return std::string(host);
}

}  // namespace

std::optional<WebURL> parseWebURL(std::string_view text) {
  if (text.empty() || !hasOnlyURLCharacters(text)) return std::nullopt;
  WebURL url;
  std::string_view rest = text;
  if (const size_t length = schemeLength(text); length > 0) {
    url.scheme = asciiLower(text.substr(0, length));
    rest.remove_prefix(length + 1);
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const auto host = hostOfAuthority(rest.substr(0, rest.find_first_of("/?#")));
    if (!host) return std::nullopt;
    url.host = *host;
  }
  return url;
}

std::string urlHost(std::string_view text) {
  const auto url = parseWebURL(text);
  return url ? url->host : std::string();
}

bool isWebLink(std::string_view text) {
  const auto url = parseWebURL(text);
  return url && (url->scheme == "http" || url->scheme == "https") && !url->host.empty();
}

}  // namespace tavik
