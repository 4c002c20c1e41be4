// The bookmark endpoint and its token (see bookmark.h). The token is the
// endpoint's only protection, so it is compared in constant time and is
// checked before anything else is looked at.
#include "web/bookmark.h"

#include <exception>

#include "acquire/clean_url.h"
#include "acquire/indexer.h"
#include "storage/settings.h"
#include "web/form_text.h"
#include "web/responses.h"
#include "web/secure_token.h"

namespace moorlet {

namespace {

// 128 bits of randomness: far beyond what repeated guessing could find.
constexpr size_t BOOKMARK_TOKEN_BYTES = 16;

// A plain-text answer that scripts on any site may read.
Response answer(std::string text, int status = 200) {
  Headers headers;
  headers.set("Access-Control-Allow-Origin", "*");
  return text_response(std::move(text), status, std::move(headers));
}

}  // namespace

std::string get_bookmark_token() {
  std::string token = get_setting("bookmark_token", "");
  if (token.empty()) {
    token = random_hex_token(BOOKMARK_TOKEN_BYTES);
    set_setting("bookmark_token", token);
  }
  return token;
}

Response handle_bookmark(const FormValues& query) {
  const std::string token = query.first_or("token");
  const std::string expected = get_bookmark_token();
  if (token.empty() || !tokens_equal(token, expected)) {
    return answer("error: invalid or missing token", 403);
  }

  const std::string url = clean_url(strip_text(query.first_or("url")));
  if (url.empty() || !(url.starts_with("http://") || url.starts_with("https://"))) {
    return answer("error: invalid url");
  }
  try {
    return answer("ok: " + index_url(url));
  } catch (const std::exception& error) {
    // The bookmarklet shows this to the user, who chose the page; the whole
    // text helps more than a cut one.
    return answer(std::string("error: ") + error.what());
  }
}

}  // namespace moorlet
