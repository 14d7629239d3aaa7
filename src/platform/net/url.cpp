#include "platform/net/url.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tavik::platform {

namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}
// A character of a path segment (RFC 3986 pchar without the escape itself).
bool isPathChar(char c) {
  return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@';
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool validScheme(std::string_view s) {
  if (s.empty() || !isAlpha(s[0])) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; });
}

// Every character is one the URL grammar allows somewhere, and every "%" starts a valid escape.
bool validText(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      continue;
    }
    if (isUnreserved(c) || isSubDelim(c)) continue;
    if (std::string_view(":/?#[]@").find(c) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

bool validRegName(std::string_view host) {
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return isUnreserved(c) || isSubDelim(c) || c == '%'; });
}

bool validIPv6(std::string_view host) {
  return !host.empty() &&
         std::all_of(host.begin(), host.end(), [](char c) { return isHex(c) || c == ':' || c == '.'; });
}

std::string encode(std::string_view text, bool (*keep)(char)) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (keep(c)) {
      out.push_back(c);
    } else {
      auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 15]);
    }
  }
  return out;
}

bool keepInQueryComponent(char c) {
  return isUnreserved(c) || std::string_view("!$'()*,/:;?@").find(c) != std::string_view::npos;
}
bool keepInPath(char c) {
  return isPathChar(c) || c == '/';
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
  std::string in(input);
  std::string out;
  while (!in.empty()) {
    if (in.rfind("../", 0) == 0) {
      in.erase(0, 3);
    } else if (in.rfind("./", 0) == 0) {
      in.erase(0, 2);
    } else if (in.rfind("/./", 0) == 0) {
      in.replace(0, 3, "/");
    } else if (in == "/.") {
      in = "/";
    } else if (in.rfind("/../", 0) == 0 || in == "/..") {
      in = in == "/.." ? "/" : in.substr(3);
      size_t cut = out.rfind('/');
      out.erase(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      size_t start = in[0] == '/' ? 1 : 0;
      size_t end = in.find('/', start);
      if (end == std::string::npos) end = in.size();
      out += in.substr(0, end);
      in.erase(0, end);
    }
  }
  return out;
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
  if (text.empty() || !validText(text)) return std::nullopt;
  size_t colon = text.find(':');
  size_t firstDelimiter = text.find_first_of("/?#");
  if (colon == std::string_view::npos ||
      (firstDelimiter != std::string_view::npos && firstDelimiter < colon)) {
    return std::nullopt;
  }
  std::string_view scheme = text.substr(0, colon);
  if (!validScheme(scheme)) return std::nullopt;
  URL url;
  url.scheme_ = lower(scheme);
  std::string_view rest = text.substr(colon + 1);

  if (rest.rfind("//", 0) == 0) {
    rest.remove_prefix(2);
    size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    url.hasAuthority_ = true;
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      url.userInfo_ = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    std::string_view portText;
    if (!authority.empty() && authority[0] == '[') {
      size_t close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view literal = authority.substr(1, close - 1);
      if (!validIPv6(literal)) return std::nullopt;
      url.host_ = lower(literal);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::nullopt;
        portText = after.substr(1);
      }
    } else {
      size_t portColon = authority.rfind(':');
      std::string_view host = authority.substr(0, portColon);
      if (portColon != std::string_view::npos) portText = authority.substr(portColon + 1);
      if (!validRegName(host)) return std::nullopt;
      url.host_ = lower(host);
    }
    if (!portText.empty()) {
      int port = 0;
      auto [ptr, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
      if (ec != std::errc() || ptr != portText.data() + portText.size() || port < 0 || port > 65535) {
        return std::nullopt;
      }
      url.port_ = port;
    }
  }
  if (rest.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    std::string_view fragment = rest.substr(hash + 1);
    if (fragment.find('#') != std::string_view::npos) return std::nullopt;
    url.fragment_ = std::string(fragment);
    rest = rest.substr(0, hash);
  }
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query_ = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  url.path_ = std::string(rest);
  return url;
}

std::optional<URL> URL::make(std::string_view scheme, std::string_view host, std::optional<int> port,
                             std::string_view path, const std::vector<URLQueryItem>& queryItems) {
  if (!validScheme(scheme)) return std::nullopt;
  if (port && (*port < 0 || *port > 65535)) return std::nullopt;
  std::string hostText = lower(host);
  if (hostText.find(':') != std::string::npos ? !validIPv6(hostText) : !validRegName(hostText))
    return std::nullopt;
  URL url;
  url.scheme_ = lower(scheme);
  url.hasAuthority_ = true;
  url.host_ = hostText;
  url.port_ = port;
  url.path_ = encode(path, keepInPath);
  if (!url.path_.empty() && url.path_[0] != '/') url.path_.insert(0, "/");
  if (!queryItems.empty()) return url.withQueryItems(queryItems);
  return url;
}

std::optional<int> URL::effectivePort() const {
  if (port_) return port_;
  if (scheme_ == "http" || scheme_ == "ws") return 80;
  if (scheme_ == "https" || scheme_ == "wss") return 443;
  return std::nullopt;
}

std::string URL::path() const {
  return percentDecode(path_);
}

std::vector<URLQueryItem> URL::queryItems() const {
  std::vector<URLQueryItem> items;
  if (!query_) return items;
  std::string_view query = *query_;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      size_t equals = piece.find('=');
      URLQueryItem item;
      item.name = percentDecode(piece.substr(0, equals));
      if (equals != std::string_view::npos) item.value = percentDecode(piece.substr(equals + 1));
      items.push_back(std::move(item));
    }
    start = end + 1;
  }
  return items;
}

std::string URL::string() const {
  if (isEmpty()) return "";
  std::string out = scheme_ + ":";
  if (hasAuthority_) {
    out += "//";
    if (!userInfo_.empty()) out += userInfo_ + "@";
    out += host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
    if (port_) out += ":" + std::to_string(*port_);
  }
  out += path_;
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string URL::requestTarget() const {
  std::string target = path_.empty() ? "/" : path_;
  if (query_) target += "?" + *query_;
  return target;
}

std::optional<URL> URL::resolving(std::string_view reference) const {
  if (auto absolute = parse(reference)) {
    absolute->path_ = removeDotSegments(absolute->path_);
    return absolute;
  }
  // Parse the relative reference against a placeholder scheme to reuse the grammar checks.
  std::string probeText = "x:";
  probeText += reference;
  std::optional<URL> ref = parse(probeText);
  if (!ref) return std::nullopt;
  URL result = *this;
  result.fragment_ = ref->fragment_;
  if (ref->hasAuthority_) {
    result.hasAuthority_ = true;
    result.userInfo_ = ref->userInfo_;
    result.host_ = ref->host_;
    result.port_ = ref->port_;
    result.path_ = removeDotSegments(ref->path_);
    result.query_ = ref->query_;
    return result;
  }
  if (ref->path_.empty()) {
    if (ref->query_) result.query_ = ref->query_;
    return result;
  }
  if (ref->path_[0] == '/') {
    result.path_ = removeDotSegments(ref->path_);
  } else {
    std::string merged;
    if (hasAuthority_ && path_.empty()) {
      merged = "/" + ref->path_;
    } else {
      size_t slash = path_.rfind('/');
      merged = (slash == std::string::npos ? "" : path_.substr(0, slash + 1)) + ref->path_;
    }
    result.path_ = removeDotSegments(merged);
  }
  result.query_ = ref->query_;
  return result;
}

URL URL::appendingPath(std::string_view path) const {
  URL result = *this;
  std::string encoded = encode(path, keepInPath);
  bool baseSlash = !result.path_.empty() && result.path_.back() == '/';
  bool addedSlash = !encoded.empty() && encoded.front() == '/';
  if (baseSlash && addedSlash) {
    encoded.erase(0, 1);
  } else if (!baseSlash && !addedSlash) {
    encoded.insert(0, "/");
  }
  result.path_ += encoded;
  return result;
}

URL URL::withQueryItems(const std::vector<URLQueryItem>& items) const {
  URL result = *this;
  if (items.empty()) {
    result.query_.reset();
    return result;
  }
  std::string query;
  for (const URLQueryItem& item : items) {
    if (!query.empty()) query += "&";
    query += encodeQueryComponent(item.name);
    if (item.value) query += "=" + encodeQueryComponent(*item.value);
  }
  result.query_ = std::move(query);
  return result;
}

bool URL::isLoopback() const {
  if (host_ == "localhost" || host_ == "::1" || host_ == "0:0:0:0:0:0:0:1") return true;
  // Dotted IPv4 with 127 as its first octet.
  int octets = 0;
  size_t start = 0;
  int first = -1;
  while (start <= host_.size()) {
    size_t end = host_.find('.', start);
    if (end == std::string::npos) end = host_.size();
    std::string_view piece(host_.data() + start, end - start);
    int value = 0;
    auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (piece.empty() || ec != std::errc() || ptr != piece.data() + piece.size() || value > 255) return false;
    if (octets == 0) first = value;
    ++octets;
    start = end + 1;
  }
  return octets == 4 && first == 127;
}

std::string URL::encodeQueryComponent(std::string_view text) {
  return encode(text, keepInQueryComponent);
}

std::string URL::percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace tavik::platform
