// The bookmark import job (see bookmark_job.h): reading a file into entries,
// and saving a batch of entries on the runner thread.
//
// An entry's url is the bookmark's canonical URL (the raw address, cut
// short, for a skipped one), its title the bookmark's name, and its data the
// note, the tag string and, for an http:// bookmark, its address as written
// (so that a site without HTTPS can be read over plain HTTP) as a small JSON
// object.
//
// Saving a fetched page with its tags and recording the entry's outcome are
// two transactions (the indexer commits the page itself). A process that
// ends between the two finds the entry pending on its next start and its
// page saved: the entry then counts as already there, so it is not fetched a
// second time.
#include "web/transfer/bookmark_job.h"

#include <cctype>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "acquire/clean_url.h"
#include "acquire/fetched_page.h"
#include "acquire/page_store.h"
#include "acquire/parallel_index.h"
#include "acquire/url.h"
#include "base/errors.h"
#include "base/text.h"
#include "storage/saved_pages.h"
#include "storage/tags.h"
#include "web/kit/json.h"

namespace moorlet {

namespace {

constexpr std::string_view SAVED = "saved";
constexpr std::string_view SAVED_WITHOUT_TEXT = "saved_without_text";
constexpr std::string_view PRESENT = "present";
constexpr std::string_view SKIPPED = "skipped";
constexpr std::string_view FAILED = "failed";

constexpr JobOutcome OUTCOMES[] = {
    {SAVED, "saved", false, false},
    {SAVED_WITHOUT_TEXT, "saved without text", true, true},
    {PRESENT, "already there", false, false},
    {SKIPPED, "skipped", true, false},
    {FAILED, "failed", true, true},
};

// Characters of a failure's text kept as the entry's reason: the fetcher's
// messages are short; a site's error page quoted in one is not kept whole.
constexpr std::size_t MAX_REASON_CHARS = 300;

// Characters of a skipped bookmark's address kept to show it (a data:
// address can be megabytes).
constexpr std::size_t MAX_SKIPPED_ADDRESS_CHARS = 300;

struct EntryData {
  std::string note;
  std::string tags;   // a tag string, names joined by ","
  std::string given;  // the bookmark's address when it is http://, else ""
};

std::string write_data(const EntryData& entry) {
  ordered_json data = ordered_json::object();
  data["note"] = entry.note;
  data["tags"] = entry.tags;
  if (!entry.given.empty()) data["given"] = entry.given;
  return data.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

EntryData read_data(const std::string& text) {
  const ordered_json data = ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  EntryData out;
  if (!data.is_object()) return out;
  if (auto it = data.find("note"); it != data.end() && it->is_string()) out.note = *it;
  if (auto it = data.find("tags"); it != data.end() && it->is_string()) out.tags = *it;
  if (auto it = data.find("given"); it != data.end() && it->is_string()) out.given = *it;
  return out;
}

// The scheme of `address` lower-cased ("" when it has none): letters first,
// then letters, digits, "+", "-" and ".", up to a ":".
std::string scheme_of(std::string_view address) {
  const size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  const std::string_view scheme = address.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return "";
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
  }
  return lower_ascii(scheme);
}

// A bookmark's address as the job stores it: the canonical URL, or the
// reason it is skipped.
struct Address {
  std::string url;     // canonical, or the raw address cut short when skipped
  std::string reason;  // non-empty: skipped
};

Address read_address(std::string_view href) {
  const std::string shown(first_chars(href, MAX_SKIPPED_ADDRESS_CHARS));
  if (href.empty()) return {"", "The bookmark has no address."};
  const std::string scheme = scheme_of(href);
  if (scheme != "http" && scheme != "https") {
    return {shown, scheme.empty() ? "Not a web address."
                                  : "Not a web address (" + scheme + ":); only http and https pages are saved."};
  }
  if (href.size() > MAX_BOOKMARK_URL_BYTES) return {shown, "The address is too long."};
  std::string url;
  try {
    url = clean_url(href);
  } catch (const InvalidValue& error) {
    return {shown, std::string("The address cannot be read: ") + error.what()};
  }
  // An address without a host cannot be fetched, and saving it would store
  // a page that leads nowhere.
  if (is_hostless_web_url(url)) return {shown, "The address names no site."};
  return {url, ""};
}

void add_entry(JobEntryWriter& writer, Bookmark&& bookmark) {
  const std::string tags = join_text(bookmark.tags, ",");
  const Address address = read_address(bookmark.href);
  if (!address.reason.empty()) {
    writer.add({0, address.url, bookmark.title, write_data({bookmark.note, tags, ""}),
                std::string(SKIPPED), address.reason, 0});
    return;
  }
  if (std::optional<JobEntry> earlier = writer.find(address.url)) {
    // A page listed twice (in two folders, say) is saved once, with the tags
    // of both places; the second listing counts as already there.
    if (earlier->outcome.empty()) {
      EntryData data = read_data(earlier->data);
      std::vector<std::string> names = parse_tag_string(data.tags + "," + tags);
      if (names.size() > MAX_BOOKMARK_TAGS) names.resize(MAX_BOOKMARK_TAGS);
      if (data.note.empty()) data.note = bookmark.note;
      data.tags = join_text(names, ",");
      writer.update(earlier->seq, earlier->title.empty() ? bookmark.title : earlier->title, write_data(data));
    }
    writer.add({0, address.url, bookmark.title, write_data({bookmark.note, tags, ""}),
                std::string(PRESENT), "Listed earlier in the file.", 0});
    return;
  }
  const std::string given = scheme_of(bookmark.href) == "http" ? bookmark.href : "";
  writer.add({0, address.url, bookmark.title, write_data({bookmark.note, tags, given}), "", "", 0});
}

std::string error_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string(first_chars(e.what(), MAX_REASON_CHARS));
  } catch (...) {
    return "Unknown error.";
  }
}

void tag_page(int64_t page_id, const std::string& tags, Connection& db) {
  const std::vector<std::string> names = parse_tag_string(tags);
  if (!names.empty()) add_page_tags(page_id, names, db);
}

// The bookmark as it is saved when its page could not be fetched: without
// text, under its own title (or its address). A page already stored under
// the URL (saved meanwhile, or by an earlier try) is left as it is but for
// the bookmark's tags.
PageToStore without_text(std::string_view url, const JobEntry& entry, const EntryData& data) {
  PageToStore page;
  page.url = url;
  page.title = entry.title.empty() ? std::string(url) : entry.title;
  page.note = data.note;
  page.tags = data.tags;
  page.tag_use = TagUse::ADD;
  page.source = PageSource::NO_TEXT;
  page.when_saved = WhenSaved::KEEP;
  return page;
}

// The kinds of the documents that came without text, by the canonical
// (https) address they were fetched for, so that what is saved of their
// bookmarks keeps the kind: a PDF that needs a password is still a PDF.
// Thread-safe: the fetches run in parallel.
class KindsWithoutText {
 public:
  void note(std::string_view fetched_url, DocumentKind kind) {
    std::string url(fetched_url);
    if (url.starts_with("http://")) url = "https://" + url.substr(7);  // read over plain HTTP
    std::lock_guard<std::mutex> lock(mutex_);
    kinds_[url] = doc_type_name(kind);
  }
  std::optional<std::string> take(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = kinds_.find(url);
    if (found == kinds_.end()) return std::nullopt;
    std::string kind = std::move(found->second);
    kinds_.erase(found);
    return kind;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> kinds_;
};

// A document with no text Moorlet reads (an image, a PDF that needs a
// password) counts as a page that could not be fetched: what is saved of it
// is the bookmark's own title, note and tags, and the job lists the reason.
PageFetch text_or_failure(const PageFetch& fetch, KindsWithoutText& kinds) {
  return [&fetch, &kinds](std::string_view url) {
    FetchedPage page = fetch(url);
    if (!page.without_text.empty()) {
      kinds.note(url, page.kind);
      throw InvalidValue(page.without_text);
    }
    return page;
  };
}

void run_batch(JobBatch& batch) {
  const std::vector<JobEntry>& entries = batch.entries();
  // The indexer stores a page under clean_url of the address it is given;
  // for a canonical address that is the same text but for a host that
  // begins with "www.www.".
  std::vector<std::string> stored_urls;
  std::vector<EntryData> data;
  stored_urls.reserve(entries.size());
  data.reserve(entries.size());
  for (const JobEntry& entry : entries) {
    stored_urls.push_back(clean_url(entry.url));
    data.push_back(read_data(entry.data));
  }

  // A first try of a page that is saved already only adds its tags. These
  // are quick, so they share one transaction (a file imported twice is
  // nearly all of them).
  std::vector<size_t> to_fetch;
  {
    PooledConnection db = get_db();
    for (size_t i = 0; i < entries.size(); ++i) {
      std::optional<int64_t> page_id;
      if (entries[i].attempts == 0) page_id = page_id_of(stored_urls[i], *db);
      if (!page_id) {
        to_fetch.push_back(i);
        continue;
      }
      tag_page(*page_id, data[i].tags, *db);
      batch.finish(i, PRESENT, "", *db, /*commit=*/false);
    }
    db->commit();
  }
  if (batch.cancelled()) return;

  std::vector<IndexEntry> list;
  list.reserve(to_fetch.size());
  for (size_t i : to_fetch) {
    list.push_back({entries[i].url, data[i].note, "", data[i].given, data[i].tags, TagUse::ADD});
  }
  KindsWithoutText kinds;
  const PageFetch fetch = text_or_failure(batch.context().page_fetch, kinds);
  index_urls(
      fetch, list,
      [&](size_t k, const IndexOutcome& outcome) {
        const size_t i = to_fetch[k];
        PooledConnection db = get_db();
        if (!outcome.error) {
          batch.finish(i, SAVED, "", *db);
          return;
        }
        const std::string reason = error_text(outcome.error);
        PageToStore page = without_text(stored_urls[i], entries[i], data[i]);
        page.doc_type = kinds.take(stored_urls[i]);
        std::optional<StoredRow> stored;
        try {
          stored = write_page(page, *db);
        } catch (const DatabaseError& error) {
          db->rollback();
          batch.finish(i, FAILED, reason + " Saving it failed too: " + error.what(), *db);
          return;
        }
        batch.finish(i, SAVED_WITHOUT_TEXT, reason, *db);
        embed_stored_page(page, *stored, *db);  // KEEP always stores or finds the page
      },
      [&] { return batch.cancelled(); });
}

}  // namespace

const JobKind& bookmark_import_kind() {
  static const JobKind KIND{BOOKMARK_JOB_KIND, "bookmark import", OUTCOMES, FAILED, run_batch};
  return KIND;
}

void read_bookmarks_into(JobEntryWriter& writer, std::string_view bytes,
                         const BookmarkReadOptions& options) {
  read_bookmark_file(bytes, options, [&](Bookmark&& bookmark) { add_entry(writer, std::move(bookmark)); });
  if (writer.added() == 0) throw InvalidValue("The file holds no bookmarks.");
}

JobStart start_bookmark_import(const WebContext& context, std::string_view bytes,
                               const BookmarkReadOptions& options) {
  ordered_json settings = ordered_json::object();
  settings["folder_tags"] = options.folder_tags;
  return start_job(context, BOOKMARK_JOB_KIND, settings.dump(),
                   [&](JobEntryWriter& writer) { read_bookmarks_into(writer, bytes, options); });
}

}  // namespace moorlet
