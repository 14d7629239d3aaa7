#!/bin/zsh
set -euo pipefail
DMG="$1"
MOUNT="/tmp/tavik-update-$(uuidgen)"
DEST="/Applications/Tavik.app"
STAGED="$DEST.staged-$$"
PREVIOUS="$DEST.previous-$$"
LOG="$HOME/Library/Logs/Tavik/update-install.log"
mkdir -p "$(dirname "$LOG")"
if [ -L "$LOG" ] || { [ -e "$LOG" ] && { [ ! -f "$LOG" ] || [ ! -O "$LOG" ]; }; }; then
  LOG=/dev/null
fi
echo "$(date) starting update from $DMG" >> "$LOG"
cleanup() {
  code=$?
  /usr/bin/hdiutil detach "$MOUNT" -quiet >> "$LOG" 2>&1 || true
  /bin/rm -rf "$STAGED" || true
  if [ -e "$PREVIOUS" ]; then
    if [ -e "$DEST" ]; then
      /bin/rm -rf "$PREVIOUS" || true
    else
      /bin/mv "$PREVIOUS" "$DEST" || true
    fi
  fi
  if [ "$code" -ne 0 ]; then
    echo "$(date) update stopped with status $code" >> "$LOG"
  fi
}
trap cleanup EXIT
sleep 1
/usr/bin/hdiutil attach "$DMG" -nobrowse -readonly -mountpoint "$MOUNT" >> "$LOG" 2>&1
SRC="$MOUNT/Tavik.app"
if [ ! -d "$SRC" ]; then
  SRC="$(/usr/bin/find "$MOUNT" -maxdepth 1 -name '*.app' -type d | /usr/bin/head -n 1)"
fi
if [ -z "$SRC" ] || [ ! -d "$SRC" ]; then
  echo "$(date) missing app in dmg" >> "$LOG"
  exit 2
fi
/usr/bin/pkill -f '^/Applications/Tavik.app/Contents/MacOS/(BrixVoiceInput|tavik)$' >> "$LOG" 2>&1 || true
/usr/bin/pkill -f '^/Applications/tavik.app/Contents/MacOS/(BrixVoiceInput|tavik)$' >> "$LOG" 2>&1 || true
sleep 1
/bin/rm -rf "$STAGED"
/usr/bin/ditto "$SRC" "$STAGED" >> "$LOG" 2>&1
if [ -e "$DEST" ]; then
  /bin/mv "$DEST" "$PREVIOUS"
fi
/bin/mv "$STAGED" "$DEST"
/usr/bin/xattr -cr "$DEST" >> "$LOG" 2>&1 || true
/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/Support/lsregister -f "$DEST" >> "$LOG" 2>&1 || true
/usr/bin/open -a "$DEST"
echo "$(date) update complete" >> "$LOG"