#include "app/version_manifest.h"

#include <charconv>
#include <cstdint>

#include "base/json.h"
#include "base/service_text.h"

namespace tavik {
namespace {

// A piece as the platform's integer reading takes it: an optional sign, then decimal digits only.
int64_t versionPieceValue(std::string_view piece) {
  std::string_view digits = piece;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return negative ? -value : value;
}

std::vector<int64_t> versionNumbers(std::string_view version) {
  std::vector<int64_t> numbers;
  size_t start = 0;
  while (start <= version.size()) {
    size_t dot = version.find('.', start);
    if (dot == std::string_view::npos) dot = version.size();
    if (dot > start) numbers.push_back(versionPieceValue(version.substr(start, dot - start)));
    start = dot + 1;
  }
  return numbers;
}

bool sameOrigin(const platform::URL& url, const platform::URL& base) {
  return url.scheme() == base.scheme() && url.host() == base.host() &&
         url.effectivePort() == base.effectivePort();
}

}  // namespace

std::optional<TavikVersionManifest> TavikVersionManifest::decode(std::string_view body) {
  auto object = json::parseObjectFromService(body);
  if (!object) return std::nullopt;
  TavikVersionManifest manifest;
  auto latest = json::getString(*object, "latestVersion");
  auto download = json::getString(*object, "downloadUrl");
  if (!latest || !download) return std::nullopt;
  manifest.latestVersion = std::move(*latest);
  manifest.downloadUrl = std::move(*download);
  // Optional members: missing or null is absent, any other type spoils the whole manifest.
  auto present = [&](const char* key) {
    auto it = object->find(key);
    return it != object->end() && !it->is_null();
  };
  if (present("title")) {
    manifest.title = json::getString(*object, "title");
    if (!manifest.title) return std::nullopt;
  }
  if (present("notes")) {
    manifest.notes = json::getStringArray(*object, "notes");
    if (!manifest.notes) return std::nullopt;
  }
  return manifest;
}

int compareVersions(std::string_view a, std::string_view b) {
  std::vector<int64_t> left = versionNumbers(a);
  std::vector<int64_t> right = versionNumbers(b);
  size_t count = std::max(left.size(), right.size());
  for (size_t i = 0; i < count; ++i) {
    int64_t x = i < left.size() ? left[i] : 0;
    int64_t y = i < right.size() ? right[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool isNewerVersion(std::string_view offered, std::string_view current) {
  return compareVersions(offered, current) > 0;
}

bool isDottedNumericVersion(std::string_view version) {
  constexpr int kMaxGroups = 6;
  constexpr size_t kMaxDigits = 9;
  int groups = 0;
  size_t digits = 0;
  for (char c : version) {
    if (c >= '0' && c <= '9') {
      if (++digits > kMaxDigits) return false;
    } else if (c == '.' && digits > 0) {
      ++groups;
      digits = 0;
    } else {
      return false;
    }
  }
  return digits > 0 && groups + 1 <= kMaxGroups;
}

std::optional<platform::URL> acceptedDownloadURL(std::string_view text, const UpdateHosts& hosts) {
  auto url = platform::URL::parse(text);
  if (!url || url->host().empty()) return std::nullopt;
  for (const platform::URL* base : {&hosts.serviceBaseURL, &hosts.webBaseURL}) {
    if (base->isEmpty()) continue;
    if (url->scheme() == "https" && url->host() == base->host()) return url;
    // The stand-in serves plain http on loopback: only the very host and port the setting names.
    if (url->scheme() == "http" && url->isLoopback() && sameOrigin(*url, *base)) return url;
  }
  return std::nullopt;
}

std::optional<std::string> manifestRefusal(const TavikVersionManifest& manifest, const UpdateHosts& hosts) {
  if (!isDottedNumericVersion(manifest.latestVersion)) return "version";
  if (!acceptedDownloadURL(manifest.downloadUrl, hosts)) return "download_url";
  return std::nullopt;
}

}  // namespace tavik
