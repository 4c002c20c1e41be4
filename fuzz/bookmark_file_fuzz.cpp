// Fuzzes the bookmarks file reader, which takes a whole uploaded file from
// the browser: every bookmark it hands on must be UTF-8 within the limits,
// and a file it cannot read must be refused with InvalidValue, never by a
// crash or another error.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/errors.h"
#include "base/utf8.h"
#include "web/transfer/bookmark_file.h"

namespace {

bool within(std::string_view text, std::size_t chars) {
  return moorlet::is_valid_utf8(text) && text.size() <= 4 * chars;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (bool folder_tags : {true, false}) {
    try {
      moorlet::read_bookmark_file(bytes, {.folder_tags = folder_tags}, [](moorlet::Bookmark&& bookmark) {
        if (!moorlet::is_valid_utf8(bookmark.href) ||
            !within(bookmark.title, moorlet::MAX_BOOKMARK_TITLE_CHARS) ||
            !within(bookmark.note, moorlet::MAX_BOOKMARK_NOTE_CHARS)) {
          std::abort();
        }
        for (const std::string& tag : bookmark.tags) {
          if (!within(tag, moorlet::MAX_BOOKMARK_TAG_CHARS)) std::abort();
        }
      });
    } catch (const moorlet::InvalidValue&) {
      // Not a bookmarks file: refused with a message, as it should be.
    }
  }
  return 0;
}
