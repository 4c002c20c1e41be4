#!/usr/bin/env bash
# Installs everything Moorlet needs to build and test on Debian 12, then stops.
# Safe to run again: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  libsqlite3-dev libcurl4-openssl-dev libgumbo-dev libxml2-dev libssl-dev zlib1g-dev libbz2-dev
  nlohmann-json3-dev libutf8proc-dev libhnswlib-dev
  libgtest-dev libgmock-dev libbenchmark-dev libexpat1-dev
  libpoppler-cpp-dev  # PDF text, read in the moorlet-pdftext child
  poppler-utils qpdf  # pdftotext for bench_pdf; qpdf encrypts the tests' PDFs
  # PDFs for bench_pdf (/usr/share/doc), of many producers and languages
  debmake-doc docbook-xsl-doc-pdf camlidl-doc 4ti2-doc asymptote-doc gnuplot-doc octave-doc apophenia-doc gmsh-doc
  clang libclang-rt-14-dev
  iproute2 curl openssl sqlite3
  git-doc  # real documentation pages for bench_fetch_cpu --docs
  python3-onnx python3-numpy
  chromium chromium-driver python3-selenium
  nodejs npm
)

missing=()
for p in "${PACKAGES[@]}"; do
  # A Node.js from elsewhere (NodeSource) ships its own npm and conflicts with Debian's.
  [ "$p" = npm ] && command -v npm >/dev/null && continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

bash "$(dirname "$0")/fetch_onnxruntime.sh"
bash "$(dirname "$0")/fetch_axe_core.sh"
