#!/usr/bin/env bash
# Puts axe-core, the accessibility checker the browser suite runs on every
# page it visits, into third_party/axe-core (git-ignored). It is a test tool
# only: nothing Moorlet builds or serves uses it. It comes from the npm
# registry; the tarball is checked against a pinned SHA-256 before anything
# is taken from it, and only the script and the licence texts are kept:
#
#   third_party/axe-core/axe.min.js, LICENSE, LICENSE-3RD-PARTY.txt, STAMP
#
# Safe to run again: when STAMP names this exact package, nothing is done.
# Without it the browser suite still runs and says it skipped the checks.
set -euo pipefail

PACKAGE=axe-core
VERSION=4.10.3
SHA256=0f2b4d7dcdf7d1219df8d1959ad68e565f51d14c3f0d88bb71cd59abeb956292

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
DEST="$ROOT/third_party/axe-core"
STAMP_TEXT="$PACKAGE@$VERSION sha256:$SHA256"

if [ -f "$DEST/STAMP" ] && [ "$(cat "$DEST/STAMP")" = "$STAMP_TEXT" ] && [ -f "$DEST/axe.min.js" ]; then
  exit 0
fi

command -v npm >/dev/null || { echo "fetch_axe_core: npm is needed" >&2; exit 1; }

mkdir -p "$ROOT/third_party"
work="$(mktemp -d "$ROOT/third_party/.axe-core.XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "Fetching $PACKAGE@$VERSION from the npm registry"
(cd "$work" && npm pack --silent "$PACKAGE@$VERSION" >/dev/null)
tarball="$work/$PACKAGE-$VERSION.tgz"
echo "$SHA256  $tarball" | sha256sum --check --quiet - || {
  echo "fetch_axe_core: checksum mismatch for $PACKAGE@$VERSION; refusing it" >&2
  exit 1
}

tar -xzf "$tarball" -C "$work" package/axe.min.js package/LICENSE package/LICENSE-3RD-PARTY.txt
stage="$work/axe-core"
mkdir -p "$stage"
cp "$work/package/axe.min.js" "$work/package/LICENSE" "$work/package/LICENSE-3RD-PARTY.txt" "$stage/"
chmod -R u=rwX,go=rX "$stage"
echo "$STAMP_TEXT" > "$stage/STAMP"

rm -rf "$DEST"
mv "$stage" "$DEST"
echo "axe-core is in $DEST"
