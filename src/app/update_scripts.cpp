#include "app/update_scripts.h"

#include <algorithm>
#include <cctype>

#include "app/install_failure_report.h"
#include "base/text.h"
#include "platform/bundle.h"

namespace tavik {
namespace {

using platform::SystemTool;

constexpr SystemTool kTools[] = {
    SystemTool::zsh,        SystemTool::spctl, SystemTool::hdiutil,   SystemTool::ditto, SystemTool::xattr,
    SystemTool::lsregister, SystemTool::open,  SystemTool::pkill,     SystemTool::find,  SystemTool::head,
    SystemTool::rm,         SystemTool::mv,    SystemTool::plistBuddy};

// How both scripts begin. The application that started the script quits within a second, and the pipes it
// gave for the script's output close with it: a message written to them after that (a tool's complaint, the
// shell's own about a log it cannot write) would kill the script with SIGPIPE before its exit handler ran.
const char* const kPreamble =
    "set -euo pipefail\n"
    "exec </dev/null >/dev/null 2>&1\n";

bool isPlainShellText(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',' ||
           c == ':';
  });
}

std::string singleQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// An assignment's value: in double quotes when plain (the form the scripts have always used), else in single
// quotes so nothing in it is expanded.
std::string quotedValue(const std::string& text) {
  return isPlainShellText(text) ? "\"" + text + "\"" : singleQuoted(text);
}

// `text` with "@<tool name>@" replaced by the tool's path and "@out@" by `output`, where the script sends
// what its tools print.
std::string filled(std::string text, const ScriptPaths& paths, const std::string& output) {
  for (SystemTool tool : kTools) {
    text = text::replaceAll(text, "@" + std::string(platform::systemToolName(tool)) + "@",
                            shellWord(paths.tool(tool)));
  }
  text = text::replaceAll(text, "@identifier@", quotedValue(platform::kBundleIdentifier));
  return text::replaceAll(text, "@out@", output);
}

// The names both scripts share: the destination, the copy beside it and the old copy while they are swapped,
// the copy to reopen and the report to leave when the script stops before the new copy is open, the step
// under way, and whether the new copy took the installed one's place and was opened.
std::string sharedNames(const std::string& destination, const std::string& reopen, InstallScript script) {
  return "DEST=" + destination +
         "\n"
         "STAGED=\"$DEST.staged-$$\"\n"
         "PREVIOUS=\"$DEST.previous-$$\"\n"
         "REOPEN=\"" +
         reopen +
         "\"\n"
         "REPORT=\"$HOME/" +
         kUpdatesFolder + "/" + installFailureReportName(script) +
         "\"\n"
         "STEP=\"prepare\"\n"
         "SWAPPED=0\n"
         "OPENED=0\n";
}

// The check every new copy passes before it takes the installed one's place: an executable that the bundle
// names inside its own MacOS folder (a link that leads out of the bundle names something else, which may be
// gone once the image is detached), this application's identifier, and the version expected ($2), spelt
// either way the update check counts as the same version ("2.1" and "2.1.0"); STEP says which part failed.
// The caller exits with status 3 on a failed check: the Z shell skips the exit handler when ERR_EXIT ends the
// script on a function's status. `present` also holds for a link whose target is gone.
const char* const kCheckFunctions =
    "present() {\n"
    "  [ -e \"$1\" ] || [ -L \"$1\" ]\n"
    "}\n"
    "plist_value() {\n"
    "  local value\n"
    "  if value=\"$(@PlistBuddy@ -c \"Print :$2\" \"$1/Contents/Info.plist\" 2>/dev/null)\"; then\n"
    "    printf '%s' \"$value\"\n"
    "  fi\n"
    "}\n"
    "version_key() {\n"
    "  local key=\"\" piece\n"
    "  if [[ -n \"$1\" && \"$1\" != *[!0-9.]* && \"$1\" != .* && \"$1\" != *. && \"$1\" != *..* ]]; then\n"
    "    for piece in \"${(@s:.:)1}\"; do\n"
    "      while [[ \"$piece\" == 0?* ]]; do piece=\"${piece#0}\"; done\n"
    "      key=\"$key.$piece\"\n"
    "    done\n"
    "    key=\"${key#.}\"\n"
    "    while [[ \"$key\" == *.0 ]]; do key=\"${key%.0}\"; done\n"
    "    printf '%s' \"$key\"\n"
    "  else\n"
    "    printf '%s' \"$1\"\n"
    "  fi\n"
    "}\n"
    "check_app() {\n"
    "  local executable version\n"
    "  STEP=\"check_executable\"\n"
    "  executable=\"$(plist_value \"$1\" CFBundleExecutable)\"\n"
    "  case \"$executable\" in\n"
    "    \"\"|.|..|*/*) return 1 ;;\n"
    "  esac\n"
    "  executable=\"$1/Contents/MacOS/$executable\"\n"
    "  [ -f \"$executable\" ] && [ -x \"$executable\" ] || return 1\n"
    "  [ ! -L \"$1\" ] && [[ \"${executable:A}\" == \"${1:A}/\"* ]] || return 1\n"
    "  STEP=\"check_identifier\"\n"
    "  [ \"$(plist_value \"$1\" CFBundleIdentifier)\" = @identifier@ ] || return 1\n"
    "  STEP=\"check_version\"\n"
    "  [ -n \"$2\" ] || return 1\n"
    "  version=\"$(plist_value \"$1\" CFBundleShortVersionString)\"\n"
    "  [ \"$(version_key \"$version\")\" = \"$(version_key \"$2\")\" ] || return 1\n"
    "}\n";

// The exit handler. Once the new copy is open only the old one goes. Otherwise, whatever step failed, the
// Applications folder is put back as it was (a new copy that took the old one's place but did not open goes
// again), the report for the next launch is left, and the old copy is reopened: the instance that started the
// script quits within a second of starting it, so the reopening waits that long, or it would only bring that
// instance forward. Neither the reopening nor the detaching writes to the log: a log that cannot be written
// must not keep them from running. A hang-up, an interrupt or a termination request (a logout) ends the script
// through the handler too: the Z shell would otherwise die on them without running it. `before` runs first,
// `stopped` when the script failed, before the report.
// The report and the log are made the user's alone, as every file the app keeps; the umask is narrowed
// around their writes only, since the copied application keeps modes others must be able to read and run.
std::string finishFunction(const std::string& before, const std::string& stopped) {
  return "finish() {\n"
         "  code=$?\n" +
         before +
         "  @rm@ -rf \"$STAGED\" || true\n"
         "  if [ \"$OPENED\" = 1 ]; then\n"
         "    @rm@ -rf \"$PREVIOUS\" || true\n"
         "    return\n"
         "  fi\n"
         "  if [ \"$SWAPPED\" = 1 ]; then\n"
         "    @mv@ \"$DEST\" \"$STAGED\" || true\n"
         "    @rm@ -rf \"$STAGED\" || true\n"
         "  fi\n"
         "  if present \"$PREVIOUS\" && ! present \"$DEST\"; then\n"
         "    @mv@ \"$PREVIOUS\" \"$DEST\" || true\n"
         "  fi\n"
         "  if [ \"$code\" -eq 0 ]; then\n"
         "    code=1\n"
         "  fi\n" +
         stopped +
         "  (umask 077 && mkdir -p \"$(dirname \"$REPORT\")\" &&\n"
         "    printf 'status=%s\\nstep=%s\\nversion=%s\\n' \"$code\" \"$STEP\" \"$VERSION\" > \"$REPORT\") "
         "|| true\n"
         "  sleep 1 || true\n"
         "  @open@ -a \"$REOPEN\" >/dev/null 2>&1 || true\n"
         "}\n"
         "trap finish EXIT\n"
         "trap 'exit 129' HUP\n"
         "trap 'exit 130' INT\n"
         "trap 'exit 143' TERM\n";
}

// Copy beside the destination, check the copy, then swap: two renames in one folder, never a moment without
// a whole copy except between them; then register and open the new copy. `copyOutput` is appended to the
// copy command (the install script logs it).
std::string installSteps(const std::string& copyOutput) {
  return "STEP=\"copy\"\n"
         "@rm@ -rf \"$STAGED\"\n"
         "@ditto@ \"$SRC\" \"$STAGED\"" +
         copyOutput +
         "\n"
         "if ! check_app \"$STAGED\" \"$VERSION\"; then\n"
         "  exit 3\n"
         "fi\n"
         "STEP=\"swap\"\n"
         "if present \"$DEST\"; then\n"
         "  @mv@ \"$DEST\" \"$PREVIOUS\"\n"
         "fi\n"
         "@mv@ \"$STAGED\" \"$DEST\"\n"
         "SWAPPED=1\n"
         "@xattr@ -cr \"$DEST\" @out@ || true\n"
         "@lsregister@ -f \"$DEST\" @out@ || true\n"
         "STEP=\"open\"\n"
         "@open@ -a \"$DEST\"\n"
         "OPENED=1";
}

}  // namespace

std::string shellWord(const std::string& text) {
  return isPlainShellText(text) ? text : singleQuoted(text);
}

ScriptPaths ScriptPaths::mac() {
  return {[](SystemTool tool) { return std::string(platform::macToolPath(tool)); },
          platform::Path("/Applications") / kInstalledAppName};
}

ScriptPaths ScriptPaths::current(const platform::Path& applicationsDirectory) {
  return {[](SystemTool tool) { return platform::systemToolPath(tool).string(); },
          applicationsDirectory / kInstalledAppName};
}

std::string installScriptText(const ScriptPaths& paths) {
  const std::string folder = paths.destination.parent_path().string();
  std::string name = paths.destination.filename().string();
  std::string lowerName = name;
  if (!lowerName.empty())
    lowerName[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowerName[0])));
  auto killPattern = [&](const std::string& bundleName) {
    return "@pkill@ -f " +
           singleQuoted("^" + folder + "/" + bundleName + "/Contents/MacOS/(BrixVoiceInput|tavik)$") +
           " >> \"$LOG\" 2>&1 || true\n";
  };

  std::string text =
      "#!/bin/zsh\n" + std::string(kPreamble) +
      "DMG=\"${1:-}\"\n"
      "VERSION=\"${2:-}\"\n" +
      sharedNames(quotedValue(paths.destination.string()), "$DEST", InstallScript::update) +
      "LOG=\"$HOME/Library/Logs/Tavik/update-install.log\"\n"
      // Only a regular file of this user is written: a FIFO would hold every line (and the update) forever, a
      // link would write into some other file. The app has logged the refusal before starting the script.
      "if [ -L \"$LOG\" ] || { [ -e \"$LOG\" ] && { [ ! -f \"$LOG\" ] || [ ! -O \"$LOG\" ]; }; }; then\n"
      "  LOG=/dev/null\n"
      "fi\n"
      "MOUNT=\"\"\n" +
      kCheckFunctions +
      finishFunction(
          "  if [ -n \"$MOUNT\" ]; then\n"
          "    @hdiutil@ detach \"$MOUNT\" -quiet >/dev/null 2>&1 || true\n"
          "  fi\n",
          "  (umask 077 && echo \"$(date) update stopped with status $code at $STEP\" >> \"$LOG\") || "
          "true\n") +
      "sleep 1\n"
      "(umask 077 && mkdir -p \"$(dirname \"$LOG\")\" && : >> \"$LOG\")\n"
      "echo \"$(date) starting update from $DMG\" >> \"$LOG\"\n"
      "exec 2>>\"$LOG\"\n"
      "MOUNT=\"/tmp/tavik-update-$(uuidgen)\"\n"
      "STEP=\"attach\"\n"
      "@hdiutil@ attach \"$DMG\" -nobrowse -readonly -mountpoint \"$MOUNT\" >> \"$LOG\" 2>&1\n"
      "STEP=\"find_app\"\n"
      "SRC=\"$MOUNT/" +
      std::string(kInstalledAppName) +
      "\"\n"
      "if [ ! -d \"$SRC\" ]; then\n"
      "  SRC=\"$(@find@ \"$MOUNT\" -maxdepth 1 -name '*.app' -type d | @head@ -n 1)\"\n"
      "fi\n"
      "if [ -z \"$SRC\" ] || [ ! -d \"$SRC\" ]; then\n"
      "  echo \"$(date) missing app in dmg\" >> \"$LOG\"\n"
      "  exit 2\n"
      "fi\n" +
      killPattern(name) + killPattern(lowerName) + "sleep 1\n" + installSteps(" >> \"$LOG\" 2>&1") +
      "\n"
      "echo \"$(date) update complete\" >> \"$LOG\" || true";
  return filled(std::move(text), paths, ">> \"$LOG\" 2>&1");
}

std::string moveScriptText(const ScriptPaths& paths) {
  std::string text = std::string(kPreamble) + "SRC=\"${1:-}\"\n" +
                     sharedNames("\"${2:-}\"", "$SRC", InstallScript::move) + "VERSION=\"\"\n" +
                     kCheckFunctions + finishFunction("", "") +
                     "VERSION=\"$(plist_value \"$SRC\" CFBundleShortVersionString)\"\n" + installSteps("");
  return filled(std::move(text), paths, ">/dev/null 2>&1");
}

}  // namespace tavik
