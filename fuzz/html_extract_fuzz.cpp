// Fuzzes page extraction on arbitrary bytes: the charset decoder, gumbo's
// parse in its arena and the extractor's walks must survive any markup, and
// what comes out must keep the extractor's promises.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "acquire/charset.h"
#include "acquire/html_extract.h"
#include "base/errors.h"
#include "base/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // The first line, when short, doubles as a Content-Type header, so the
  // decoder's header path is exercised too.
  std::string content_type;
  if (std::size_t nl = bytes.find('\n'); nl != std::string::npos && nl < 64) {
    content_type = bytes.substr(0, nl);
  }
  std::string html = moorlet::decode_body(bytes, content_type);
  if (!moorlet::is_valid_utf8(html)) std::abort();
  moorlet::is_blocked_response(html, 200);
  moorlet::FetchedPage page;
  try {
    page = moorlet::extract_page(html, "https://example.com/dir/page");
  } catch (const moorlet::InvalidValue&) {
    return 0;  // markup too complex to parse in time
  }
  for (const auto& link : page.links) {
    // Same site: the network location is exactly the page's.
    std::size_t host = link.url.find("://example.com");
    std::size_t after = host + 14;
    if ((link.url.rfind("https", 0) != 0 && link.url.rfind("http:", 0) != 0) || host > 5 ||
        (after < link.url.size() && link.url[after] != '/')) {
      std::abort();
    }
    std::size_t query = link.url.find('?');  // a bare "?" with nothing after it is allowed
    if (link.url.find('#') != std::string::npos || (query != std::string::npos && query + 1 != link.url.size())) {
      std::abort();
    }
    if (moorlet::count_chars(link.label) > moorlet::MAX_LABEL_CHARS || link.label.empty()) std::abort();
  }
  if (!moorlet::is_valid_utf8(page.body) || !moorlet::is_valid_utf8(page.title)) std::abort();
  return 0;
}
