// Fuzzes the feed and OPML readers, which take documents fetched from any
// site or uploaded by the person: every item they keep must have an id, a
// link that is empty or a web address, and valid UTF-8 texts; a document
// they cannot read must be refused with InvalidValue, never by a crash or
// another error.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "acquire/feed_parse.h"
#include "acquire/opml.h"
#include "acquire/url.h"
#include "base/errors.h"
#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    moorlet::Feed feed = moorlet::parse_feed(bytes, "https://feed.example/dir/feed.xml");
    for (const moorlet::FeedItem& item : feed.items) {
      if (item.id.empty() || (!item.link.empty() && !moorlet::is_followable_web_url(item.link)) ||
          !moorlet::is_valid_utf8(item.title) || !moorlet::is_valid_utf8(moorlet::item_text(item))) {
        std::abort();
      }
    }
  } catch (const moorlet::InvalidValue&) {
  }
  try {
    moorlet::OpmlList list = moorlet::parse_opml(bytes);
    for (const moorlet::OpmlFeed& f : list.feeds) {
      if (!moorlet::is_followable_web_url(f.url)) std::abort();
    }
  } catch (const moorlet::InvalidValue&) {
  }
  return 0;
}
