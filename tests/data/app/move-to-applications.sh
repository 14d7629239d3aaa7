set -euo pipefail
exec </dev/null >/dev/null 2>&1
SRC="${1:-}"
DEST="${2:-}"
STAGED="$DEST.staged-$$"
PREVIOUS="$DEST.previous-$$"
REOPEN="$SRC"
REPORT="$HOME/Library/Caches/Tavik/Updates/move-to-applications.failed"
STEP="prepare"
SWAPPED=0
OPENED=0
VERSION=""
present() {
  [ -e "$1" ] || [ -L "$1" ]
}
plist_value() {
  local value
  if value="$(/usr/libexec/PlistBuddy -c "Print :$2" "$1/Contents/Info.plist" 2>/dev/null)"; then
    printf '%s' "$value"
  fi
}
version_key() {
  local key="" piece
  if [[ -n "$1" && "$1" != *[!0-9.]* && "$1" != .* && "$1" != *. && "$1" != *..* ]]; then
    for piece in "${(@s:.:)1}"; do
      while [[ "$piece" == 0?* ]]; do piece="${piece#0}"; done
      key="$key.$piece"
    done
    key="${key#.}"
    while [[ "$key" == *.0 ]]; do key="${key%.0}"; done
    printf '%s' "$key"
  else
    printf '%s' "$1"
  fi
}
check_app() {
  local executable version
  STEP="check_executable"
  executable="$(plist_value "$1" CFBundleExecutable)"
  case "$executable" in
    ""|.|..|*/*) return 1 ;;
  esac
  executable="$1/Contents/MacOS/$executable"
  [ -f "$executable" ] && [ -x "$executable" ] || return 1
  [ ! -L "$1" ] && [[ "${executable:A}" == "${1:A}/"* ]] || return 1
  STEP="check_identifier"
  [ "$(plist_value "$1" CFBundleIdentifier)" = "com.dorvanthel.app" ] || return 1
  STEP="check_version"
  [ -n "$2" ] || return 1
  version="$(plist_value "$1" CFBundleShortVersionString)"
  [ "$(version_key "$version")" = "$(version_key "$2")" ] || return 1
}
finish() {
  code=$?
  /bin/rm -rf "$STAGED" || true
  if [ "$OPENED" = 1 ]; then
    /bin/rm -rf "$PREVIOUS" || true
    return
  fi
  if [ "$SWAPPED" = 1 ]; then
    /bin/mv "$DEST" "$STAGED" || true
    /bin/rm -rf "$STAGED" || true
  fi
  if present "$PREVIOUS" && ! present "$DEST"; then
    /bin/mv "$PREVIOUS" "$DEST" || true
  fi
  if [ "$code" -eq 0 ]; then
    code=1
  fi
  (umask 077 && mkdir -p "$(dirname "$REPORT")" &&
    printf 'status=%s\nstep=%s\nversion=%s\n' "$code" "$STEP" "$VERSION" > "$REPORT") || true
  sleep 1 || true
  /usr/bin/open -a "$REOPEN" >/dev/null 2>&1 || true
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
VERSION="$(plist_value "$SRC" CFBundleShortVersionString)"
STEP="copy"
/bin/rm -rf "$STAGED"
/usr/bin/ditto "$SRC" "$STAGED"
if ! check_app "$STAGED" "$VERSION"; then
  exit 3
fi
STEP="swap"
if present "$DEST"; then
  /bin/mv "$DEST" "$PREVIOUS"
fi
/bin/mv "$STAGED" "$DEST"
SWAPPED=1
/usr/bin/xattr -cr "$DEST" >/dev/null 2>&1 || true
/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/Support/lsregister -f "$DEST" >/dev/null 2>&1 || true
STEP="open"
/usr/bin/open -a "$DEST"
OPENED=1