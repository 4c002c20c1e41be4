// The import's binding to the indexer: each entry of a pasted list is saved
// exactly as if it had been added by hand, through the same fetch and store
// as index_url, several fetches at a time. Kept apart from import_page.cpp so
// that the reading and counting there depend on nothing but the function
// they are given.
#include "acquire/parallel_index.h"
#include "web/transfer/import_page.h"

namespace moorlet {

Response handle_import_submit(const WebContext& context, const CsrfToken& csrf, const FormValues& body) {
  return import_pages(csrf, body, [&](std::span<const IndexEntry> entries, const IndexDone& on_done) {
    index_urls(context.page_fetch, entries, on_done);
  });
}

}  // namespace moorlet
