#include "app/update_scripts.h"

#include <algorithm>
#include <cctype>

namespace tavik {
namespace {

using platform::SystemTool;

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

// The exit handler's half that belongs to the swap: the partial copy goes, and the old application comes
// back unless the new one took its place.
std::string restoreSteps(const ScriptPaths& paths) {
  const std::string rm = shellWord(paths.tool(SystemTool::rm));
  const std::string mv = shellWord(paths.tool(SystemTool::mv));
  return "  " + rm + " -rf \"$STAGED\" || true\n" +
         "  if [ -e \"$PREVIOUS\" ]; then\n"
         "    if [ -e \"$DEST\" ]; then\n"
         "      " +
         rm + " -rf \"$PREVIOUS\" || true\n" +
         "    else\n"
         "      " +
         mv + " \"$PREVIOUS\" \"$DEST\" || true\n" +
         "    fi\n"
         "  fi\n";
}

// Copy beside the destination, then swap: two renames in one folder, never a moment without a whole copy
// except between them. `copyOutput` is appended to the copy command (the install script logs it).
std::string copyAndSwapSteps(const ScriptPaths& paths, const std::string& copyOutput) {
  const std::string rm = shellWord(paths.tool(SystemTool::rm));
  const std::string mv = shellWord(paths.tool(SystemTool::mv));
  return rm + " -rf \"$STAGED\"\n" + shellWord(paths.tool(SystemTool::ditto)) + " \"$SRC\" \"$STAGED\"" +
         copyOutput + "\n" +
         "if [ -e \"$DEST\" ]; then\n"
         "  " +
         mv + " \"$DEST\" \"$PREVIOUS\"\n" + "fi\n" + mv + " \"$STAGED\" \"$DEST\"\n";
}

// Clearing the attributes, registering and opening the new copy; `output` is where the first two write.
std::string finishSteps(const ScriptPaths& paths, const std::string& output) {
  return shellWord(paths.tool(SystemTool::xattr)) + " -cr \"$DEST\" " + output + " || true\n" +
         shellWord(paths.tool(SystemTool::lsregister)) + " -f \"$DEST\" " + output + " || true\n" +
         shellWord(paths.tool(SystemTool::open)) + " -a \"$DEST\"";
}

const std::string kTemporaryNames =
    "STAGED=\"$DEST.staged-$$\"\n"
    "PREVIOUS=\"$DEST.previous-$$\"\n";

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
  const std::string hdiutil = shellWord(paths.tool(SystemTool::hdiutil));
  const std::string destination = paths.destination.string();
  const std::string folder = paths.destination.parent_path().string();
  std::string name = paths.destination.filename().string();
  std::string lowerName = name;
  if (!lowerName.empty())
    lowerName[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowerName[0])));
  auto killPattern = [&](const std::string& bundleName) {
    return shellWord(paths.tool(SystemTool::pkill)) + " -f " +
           singleQuoted("^" + folder + "/" + bundleName + "/Contents/MacOS/(BrixVoiceInput|tavik)$") +
           " >> \"$LOG\" 2>&1 || true\n";
  };

  std::string text =
      "#!/bin/zsh\n"
      "set -euo pipefail\n"
      "DMG=\"$1\"\n"
      "MOUNT=\"/tmp/tavik-update-$(uuidgen)\"\n"
      "DEST=" +
      quotedValue(destination) + "\n" + kTemporaryNames +
      "LOG=\"$HOME/Library/Logs/Tavik/update-install.log\"\n"
      "mkdir -p \"$(dirname \"$LOG\")\"\n"
      // Only a regular file of this user is written: a FIFO would hold every line (and the update) forever, a
      // link would write into some other file. The app has logged the refusal before starting the script.
      "if [ -L \"$LOG\" ] || { [ -e \"$LOG\" ] && { [ ! -f \"$LOG\" ] || [ ! -O \"$LOG\" ]; }; }; then\n"
      "  LOG=/dev/null\n"
      "fi\n"
      "echo \"$(date) starting update from $DMG\" >> \"$LOG\"\n"
      "cleanup() {\n"
      "  code=$?\n"
      "  " +
      hdiutil + " detach \"$MOUNT\" -quiet >> \"$LOG\" 2>&1 || true\n" + restoreSteps(paths) +
      "  if [ \"$code\" -ne 0 ]; then\n"
      "    echo \"$(date) update stopped with status $code\" >> \"$LOG\"\n"
      "  fi\n"
      "}\n"
      "trap cleanup EXIT\n"
      "sleep 1\n" +
      hdiutil +
      " attach \"$DMG\" -nobrowse -readonly -mountpoint \"$MOUNT\" >> \"$LOG\" 2>&1\n"
      "SRC=\"$MOUNT/" +
      std::string(kInstalledAppName) +
      "\"\n"
      "if [ ! -d \"$SRC\" ]; then\n"
      "  SRC=\"$(" +
      shellWord(paths.tool(SystemTool::find)) + " \"$MOUNT\" -maxdepth 1 -name '*.app' -type d | " +
      shellWord(paths.tool(SystemTool::head)) +
      " -n 1)\"\n"
      "fi\n"
      "if [ -z \"$SRC\" ] || [ ! -d \"$SRC\" ]; then\n"
      "  echo \"$(date) missing app in dmg\" >> \"$LOG\"\n"
      "  exit 2\n"
      "fi\n" +
      killPattern(name) + killPattern(lowerName) + "sleep 1\n" +
      copyAndSwapSteps(paths, " >> \"$LOG\" 2>&1") + finishSteps(paths, ">> \"$LOG\" 2>&1") + "\n" +
      "echo \"$(date) update complete\" >> \"$LOG\"";
  return text;
}

std::string moveScriptText(const ScriptPaths& paths) {
  return "set -euo pipefail\n"
         "SRC=\"$1\"\n"
         "DEST=\"$2\"\n" +
         kTemporaryNames + "cleanup() {\n" + restoreSteps(paths) +
         "}\n"
         "trap cleanup EXIT\n" +
         copyAndSwapSteps(paths, "") + finishSteps(paths, ">/dev/null 2>&1");
}

}  // namespace tavik
