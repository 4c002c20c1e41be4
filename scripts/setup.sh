#!/usr/bin/env bash
# Installs what Moorlet needs on Debian 12, then stops.
#
#   setup.sh run    what the programs need to build and run: compiler, the
#                   libraries, ONNX Runtime (fetched with npm)
#   setup.sh test   that, and the tools the tests, benchmarks and the fuzz
#                   build use: GoogleTest, the browser and its driver, clang,
#                   the network and certificate tools, axe-core (the default)
#
# Safe to run again: packages already present are left alone.
set -euo pipefail

WHAT="${1:-test}"
case "$WHAT" in
  run | test) ;;
  *) echo "usage: setup.sh [run|test]" >&2; exit 2 ;;
esac

# What the programs (moorlet, moorlet-relay, moorlet-gateway) need.
PACKAGES=(
  build-essential cmake pkg-config
  libsqlite3-dev libcurl4-openssl-dev libgumbo-dev libxml2-dev libssl-dev zlib1g-dev libbz2-dev
  nlohmann-json3-dev libutf8proc-dev libicu-dev libhnswlib-dev
  libpoppler-cpp-dev  # PDF text, read in the moorlet-pdftext child
  ca-certificates  # the CA bundle the fetcher checks sites against
  git              # `moorlet --version` in a checkout
  sqlite3          # the command a misconfigured mesh setting's message gives
  nodejs npm       # fetch_onnxruntime.sh
)

# What only the tests, benchmarks and fuzz targets need.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev libexpat1-dev
  clang libclang-rt-14-dev  # the fuzz build
  iproute2 curl openssl     # network namespaces, bench_http.sh, test certificates
  git-doc                   # real documentation pages for bench_fetch_cpu --docs
  # Real Japanese, Chinese and Korean text for bench_search_quality, and the
  # segmenters that choose its queries (never used by Moorlet itself).
  manpages-ja manpages-zh debian-faq-ko mecab mecab-ipadic-utf8 python3-jieba
  poppler-utils qpdf        # pdftotext for bench_pdf; qpdf encrypts the tests' PDFs
  # PDFs of many producers and languages under /usr/share/doc, for bench_pdf
  debmake-doc docbook-xsl-doc-pdf camlidl-doc 4ti2-doc asymptote-doc gnuplot-doc octave-doc apophenia-doc gmsh-doc
  python3-onnx python3-numpy
  chromium chromium-driver python3-selenium
)

wanted=("${PACKAGES[@]}")
[ "$WHAT" = test ] && wanted+=("${TEST_PACKAGES[@]}")

missing=()
for p in "${wanted[@]}"; do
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
[ "$WHAT" = test ] && bash "$(dirname "$0")/fetch_axe_core.sh"
exit 0
