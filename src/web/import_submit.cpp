// The import's binding to the indexer: each entry of a pasted list is saved
// exactly as if it had been added by hand, through index_url. Kept apart from
// import_page.cpp so that the reading and counting there depend on nothing
// but the function they are given.
#include "acquire/indexer.h"
#include "web/import_page.h"

namespace moorlet {

Response handle_import_submit(const FormValues& body) {
  return import_pages(body, [](std::string_view url, std::string_view note) {
    index_url(url, note);
  });
}

}  // namespace moorlet
