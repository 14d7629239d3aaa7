// Absolute URLs: parsing, components, query items and resolving a path against a base.
//
// What the system's URL handling relies on: a base URL of the service ("https://host"), endpoint paths
// resolved against it, query items added through components (the history limit, the relay's hot words and
// context), the query items of the browser sign-in callback ("tavik://auth?token=...") and the host test
// behind the plain-http rule of the transport. `URL` holds an absolute URL: a scheme, an optional authority
// (host, port) and a path, query and fragment kept percent-encoded as written.
//
// Parsing is strict in the way the platform's URL parser is: text with blanks, control characters, non-ASCII
// characters or a bad percent escape is not a URL (nullopt). Thread: a plain value, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::platform {

// One query item. `value` is nullopt for an item written without "=" ("a" in "?a&b=1"), "" for "a=".
struct URLQueryItem {
  std::string name;
  std::optional<std::string> value;

  bool operator==(const URLQueryItem&) const = default;
};

class URL {
 public:
  // The empty URL (no scheme): the value of a request that has not been given one. `isEmpty()` is true.
  URL() = default;

  // An absolute URL ("scheme:..."), or nullopt when the text is not one.
  static std::optional<URL> parse(std::string_view text);
  // A URL from components: scheme and host as given (the host lower-cased), the path percent-encoded where it
  // needs it ("/" kept), and the query items encoded as query components. nullopt when the scheme or host is
  // not valid.
  static std::optional<URL> make(std::string_view scheme, std::string_view host, std::optional<int> port = {},
                                 std::string_view path = "",
                                 const std::vector<URLQueryItem>& queryItems = {});

  bool isEmpty() const { return scheme_.empty(); }

  // Lower-cased ("https").
  const std::string& scheme() const { return scheme_; }
  // Lower-cased; an IPv6 literal without its brackets. Empty when the URL has no authority ("mailto:x").
  const std::string& host() const { return host_; }
  std::optional<int> port() const { return port_; }
  // The port given, else the scheme's default (80 for http and ws, 443 for https and wss), else nullopt.
  std::optional<int> effectivePort() const;
  // The path with percent escapes decoded ("/api/v1/account/terms"); "" when the URL has none.
  std::string path() const;
  const std::string& percentEncodedPath() const { return path_; }
  // The query as written, without "?" (nullopt when there is no "?").
  const std::optional<std::string>& percentEncodedQuery() const { return query_; }
  // The query split at "&" into items, names and values percent-decoded; "+" stays "+". Empty pieces ("a&&b")
  // are skipped. Empty when there is no query.
  std::vector<URLQueryItem> queryItems() const;
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The whole URL as text.
  std::string string() const;
  // What goes on an HTTP request line: the path ("/" when empty) and "?" with the query when there is one.
  std::string requestTarget() const;

  // RFC 3986 reference resolution of `reference` against this URL: "/api/v1/x" replaces path and query,
  // "x?y=1" is merged with this URL's folder, an absolute URL stands for itself. nullopt when the reference
  // is not valid URL text.
  std::optional<URL> resolving(std::string_view reference) const;
  // This URL with `path` appended to its path (a "/" between them exactly once); query and fragment kept.
  URL appendingPath(std::string_view path) const;
  // This URL with its query replaced by the items, encoded as query components (none: no "?" at all).
  URL withQueryItems(const std::vector<URLQueryItem>& items) const;

  // The host is "localhost", an address in 127.0.0.0/8, or "::1".
  bool isLoopback() const;

  bool operator==(const URL&) const = default;

  // Percent-encodes a query component (a name or a value): everything but the unreserved characters and
  // "!$'()*,/:;?@" is escaped. Unlike the platform's own encoder "+" is escaped too, so that no server reads
  // a
  // "+" in a hot word as a blank.
  static std::string encodeQueryComponent(std::string_view text);
  // Decodes percent escapes; an invalid escape is kept as written.
  static std::string percentDecode(std::string_view text);

 private:
  std::string scheme_;
  bool hasAuthority_ = false;
  std::string userInfo_;
  std::string host_;
  std::optional<int> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace tavik::platform
