// The program's PageFetch (see document_fetch.h).
#include "acquire/document_fetch.h"

#include <charconv>
#include <string>

#include "storage/settings.h"

namespace moorlet {

std::size_t largest_document() {
  const std::string stored = get_setting(MAX_DOCUMENT_SETTING);
  std::size_t mib = 0;
  auto [end, error] = std::from_chars(stored.data(), stored.data() + stored.size(), mib);
  if (error != std::errc() || end != stored.data() + stored.size() || mib < MIN_DOCUMENT_MIB ||
      mib > MAX_DOCUMENT_MIB) {
    return DEFAULT_MAX_DOCUMENT;
  }
  return mib << 20;
}

PageFetch document_fetch(DocumentOptions options) {
  return [options = std::move(options)](std::string_view url) {
    DocumentOptions now = options;
    now.max_document = largest_document();
    return fetch_document(url, system_resolve, now);
  };
}

}  // namespace moorlet
