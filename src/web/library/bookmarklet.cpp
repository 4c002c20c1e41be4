// The bookmark endpoint and its token (see bookmarklet.h). The token is the
// endpoint's only protection, so it is compared in constant time and is
// checked before anything else is looked at.
#include "web/library/bookmarklet.h"

#include <exception>

#include "acquire/clean_url.h"
#include "acquire/indexer.h"
#include "base/escape.h"
#include "base/text.h"
#include "storage/settings.h"
#include "web/kit/form_text.h"
#include "web/kit/responses.h"
#include "web/kit/secure_token.h"
#include "web/kit/templates.h"

namespace moorlet {

namespace {

// 128 bits of randomness: far beyond what repeated guessing could find.
constexpr size_t BOOKMARK_TOKEN_BYTES = 16;

// The bookmarklet's own window asks with this value of `view`.
constexpr std::string_view WINDOW_VIEW = "window";

// Closes the bookmarklet's window a moment after a success, long enough to
// read the answer. Only a window a script opened (or a fresh tab) may close
// itself; when the bookmarklet had to use the reading tab instead, the
// answer simply stays there.
constexpr std::string_view CLOSE_WHEN_READ =
    "<script>if(window.opener||history.length<2)"
    "setTimeout(function(){window.close()},2000)</script>";

// The answer `text` with `status`: plain text that scripts on any site may
// read, or, for the bookmarklet's window, the same text as a page in the
// built-in layout (so it is readable whatever the custom template does),
// which closes the window when the page was `saved`.
Response answer(const FormValues& query, std::string text, int status = 200,
                bool saved = false) {
  Response response;
  if (query.first_or("view") == WINDOW_VIEW) {
    std::string html = "<p id=\"bookmark-answer\">" + esc(text) + "</p>";
    if (saved) html += CLOSE_WHEN_READ;
    response = respond(join_title(text, "bookmark"), html, status, /*use_default=*/true);
  } else {
    response = text_response(std::move(text), status);
  }
  response.headers.set("Access-Control-Allow-Origin", "*");
  return response;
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

Response handle_bookmark(const WebContext& context, const FormValues& query) {
  const std::string token = query.first_or("token");
  const std::string expected = get_bookmark_token();
  if (token.empty() || !tokens_equal(token, expected)) {
    return answer(query, "error: invalid or missing token", 403);
  }

  const std::string given(trim_white_space(query.first_or("url")));
  const std::string url = clean_url(given);
  if (url.empty() || !(url.starts_with("http://") || url.starts_with("https://"))) {
    return answer(query, "error: invalid url");
  }
  try {
    const IndexedPage saved = index_entry(context.page_fetch, {url, "", "", given});
    // Saved either way; a document without text says why it has none.
    const std::string why = saved.without_text.empty() ? "" : " (saved without text: " + saved.without_text + ")";
    return answer(query, "ok: " + saved.title + why, 200, /*saved=*/true);
  } catch (const std::exception& error) {
    // The bookmarklet shows this to the user, who chose the page; the whole
    // text helps more than a cut one.
    return answer(query, std::string("error: ") + error.what());
  }
}

}  // namespace moorlet
