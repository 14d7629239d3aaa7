set -euo pipefail
SRC="$1"
DEST="$2"
STAGED="$DEST.staged-$$"
PREVIOUS="$DEST.previous-$$"
cleanup() {
  /bin/rm -rf "$STAGED" || true
  if [ -e "$PREVIOUS" ]; then
    if [ -e "$DEST" ]; then
      /bin/rm -rf "$PREVIOUS" || true
    else
      /bin/mv "$PREVIOUS" "$DEST" || true
    fi
  fi
}
trap cleanup EXIT
/bin/rm -rf "$STAGED"
/usr/bin/ditto "$SRC" "$STAGED"
if [ -e "$DEST" ]; then
  /bin/mv "$DEST" "$PREVIOUS"
fi
/bin/mv "$STAGED" "$DEST"
/usr/bin/xattr -cr "$DEST" >/dev/null 2>&1 || true
/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/Support/lsregister -f "$DEST" >/dev/null 2>&1 || true
/usr/bin/open -a "$DEST"