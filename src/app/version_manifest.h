// The version manifest that the service's web host serves at "/version.json", the comparison of dotted
// versions, and the checks a manifest passes before anything acts on it.
//
// The checks exist because the manifest's values reach the file system and the network: "latestVersion" names
// the downloaded disk image and a user default, so only a dotted numeric version ("1.4.2") is accepted; and
// "downloadUrl" is fetched and installed, so it must be https on the service's own host or its web host
// (plain http only to the loopback stand-in the service setting names).
//
// Pure functions on plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/url.h"

namespace tavik {

struct TavikVersionManifest {
  std::string latestVersion;
  std::string downloadUrl;
  std::optional<std::string> title;               // carried along, shown nowhere
  std::optional<std::vector<std::string>> notes;  // carried along, shown nowhere

  // A JSON object with "latestVersion" and "downloadUrl" as strings; "title" (string) and "notes" (array of
  // strings) may be missing or null; other keys are ignored. nullopt for anything else, a required key
  // missing or any of the four of another type.
  static std::optional<TavikVersionManifest> decode(std::string_view body);
};

// Compares two versions: split at ".", empty pieces dropped, each piece a decimal integer with an optional
// sign (anything else, or beyond 64 bits, counts as 0), a missing position counts as 0, the first differing
// position decides. Negative, zero or positive like a three-way comparison of `a` with `b`.
int compareVersions(std::string_view a, std::string_view b);
// True when `offered` is strictly newer than `current`.
bool isNewerVersion(std::string_view offered, std::string_view current);

// One to six groups of at most nine decimal digits joined by single dots ("1", "1.4.2"): the only versions
// accepted from a manifest, since the version becomes part of a file name and of a user default's key.
bool isDottedNumericVersion(std::string_view version);

// The hosts a manifest may send the download to: the service's API host and its web host.
struct UpdateHosts {
  platform::URL serviceBaseURL;
  platform::URL webBaseURL;
};

// The download URL when it is acceptable: https on one of the hosts (any port), or plain http to a loopback
// host and port that one of the hosts names with plain http (the stand-in). nullopt otherwise.
std::optional<platform::URL> acceptedDownloadURL(std::string_view text, const UpdateHosts& hosts);

// Why a decoded manifest is refused ("version" or "download_url"), or nullopt when it may be acted on.
std::optional<std::string> manifestRefusal(const TavikVersionManifest& manifest, const UpdateHosts& hosts);

}  // namespace tavik
