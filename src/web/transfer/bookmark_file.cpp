// Reading and writing bookmarks files (see bookmark_file.h).
//
// The reader goes through the file's tokens once, in order, without building
// a tree: a file of 100,000 bookmarks is read in memory that does not grow
// with it. It keeps the open <DL> lists as a stack of folders: an <H3> names
// the folder whose <DL> opens next, and a </DL> leaves it (one with no list
// open is ignored, and the end of the file closes every list). Order is all
// it needs, whatever a careless file leaves open:
//  - the text of a link, of a folder's <H3> and of a note's <DD> runs until
//    the element's end tag or the next tag that begins another item (<DT>,
//    <DD>, <DL>, </DL>, <A>, a heading), so an element left open ends where
//    the next item begins;
//  - a bookmark (<A>) waits until the next item; a <DD> that comes first is
//    its note;
//  - a <DD> after a folder's <H3> describes the folder and is not kept.
#include "web/transfer/bookmark_file.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "acquire/charset.h"
#include "base/errors.h"
#include "base/escape.h"
#include "base/text.h"
#include "base/utf8.h"
#include "web/transfer/markup_scanner.h"

namespace moorlet {

namespace {

// Folder names that browsers give their own root folders. Placing a bookmark
// on the bar says nothing about it, so these make no tags. Compared with the
// lower-cased name, and only for folders at the top of the file.
constexpr std::string_view ROOT_FOLDERS[] = {
    "bookmarks bar",    "bookmarks toolbar", "bookmarks menu",  "other bookmarks",
    "mobile bookmarks", "favorites bar",     "other favorites", "bookmarks",
};

// Attributes with which Firefox and Chrome mark their root folders, whatever
// the folder is called in the browser's language.
constexpr std::string_view ROOT_FOLDER_ATTRIBUTES[] = {"personal_toolbar_folder",
                                                       "unfiled_bookmarks_folder"};

// Bytes of text gathered before the character limits are applied: enough
// for any limit in characters, so a huge title is never copied whole.
constexpr std::size_t MAX_TEXT_BYTES = 4 * MAX_BOOKMARK_NOTE_CHARS;

std::string trimmed(std::string_view text, std::size_t limit) {
  return std::string(first_chars(trim_white_space(text), limit));
}

// Runs of white space (line breaks and indentation) as one space: a title is
// one line.
std::string one_line(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

bool is_true(std::string_view value) {
  const std::string text = lower_ascii(trim_white_space(value));
  return text == "1" || text == "true" || text == "yes";
}

// A folder name as one tag: a tag string splits at commas, a folder name
// must not.
std::string folder_tag(std::string_view name) {
  std::string tag(first_chars(name, MAX_BOOKMARK_TAG_CHARS));
  for (char& c : tag) {
    if (c == ',') c = ' ';
  }
  return tag;
}

// The text of the element being read (a link's title, a folder's name, a
// note), gathered up to MAX_TEXT_BYTES.
struct Capture {
  enum class What { NOTHING, TITLE, FOLDER, NOTE };
  What what = What::NOTHING;
  std::string text;

  void add(std::string_view raw) {
    if (what == What::NOTHING || text.size() >= MAX_TEXT_BYTES) return;
    append_markup_text(text, raw.substr(0, MAX_TEXT_BYTES - text.size()), /*in_attribute=*/false);
  }
};

bool is_heading(std::string_view name) {
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

// Tags that begin another item of the list, and so end the text of the one
// before.
bool begins_item(const MarkupToken& token) {
  const std::string_view name = token.name;
  if (token.kind == MarkupToken::Kind::START_TAG) {
    return name == "a" || name == "dt" || name == "dd" || name == "dl" || is_heading(name);
  }
  return name == "dl" || name == "dt" || name == "dd";
}

class Reader {
 public:
  Reader(const BookmarkReadOptions& options, const std::function<void(Bookmark&&)>& on_bookmark)
      : options_(options), on_bookmark_(on_bookmark) {}

  void read(std::string_view text) {
    MarkupScanner scanner(text);
    MarkupToken token;
    while (true) {
      scanner.next(token);
      if (token.kind == MarkupToken::Kind::END) break;
      take(token);
    }
    end_capture();
    flush();
  }

  std::size_t handed() const { return handed_; }
  bool found_in_list() const { return found_in_list_; }

 private:
  struct Folder {
    std::string tag;  // "" for the file's own list and the browsers' root folders
  };

  void take(const MarkupToken& token) {
    switch (token.kind) {
      case MarkupToken::Kind::TEXT:
        capture_.add(token.text);
        return;
      case MarkupToken::Kind::START_TAG:
        if (begins_item(token)) end_capture();
        if (token.name == "a") {
          bookmark(token);
        } else if (token.name == "h3") {
          folder(token);
        } else if (token.name == "dd") {
          if (pending_) capture_.what = Capture::What::NOTE;
        } else if (token.name == "dl") {
          flush();
          folders_.push_back(next_folder_.value_or(Folder{}));
          next_folder_.reset();
        } else if (token.name == "br") {
          capture_.add("\n");
        }
        return;
      case MarkupToken::Kind::END_TAG:
        if (begins_item(token) || (token.name == "a" && capture_.what == Capture::What::TITLE) ||
            (is_heading(token.name) && capture_.what == Capture::What::FOLDER)) {
          end_capture();
        }
        if (token.name == "dl" && !folders_.empty()) {
          flush();
          folders_.pop_back();
          next_folder_.reset();
        } else if (token.name == "br") {
          capture_.add("\n");
        }
        return;
      default:
        return;
    }
  }

  // The element whose text was being gathered has ended.
  void end_capture() {
    const Capture::What what = capture_.what;
    capture_.what = Capture::What::NOTHING;
    if (what == Capture::What::NOTHING) return;
    std::string text = std::move(capture_.text);
    capture_.text.clear();
    if (what == Capture::What::TITLE && pending_) {
      pending_->title = one_line(trimmed(text, MAX_BOOKMARK_TITLE_CHARS));
    } else if (what == Capture::What::NOTE && pending_) {
      pending_->note = trimmed(text, MAX_BOOKMARK_NOTE_CHARS);
      flush();
    } else if (what == Capture::What::FOLDER) {
      const std::string name = one_line(trimmed(text, MAX_BOOKMARK_TAG_CHARS));
      bool root = folder_is_root_;
      if (folders_.size() <= 1) {
        const std::string lower = lower_for_names(name);
        for (std::string_view known : ROOT_FOLDERS) {
          if (lower == known) root = true;
        }
      }
      next_folder_ = Folder{root ? std::string() : folder_tag(name)};
    }
  }

  void bookmark(const MarkupToken& a) {
    flush();
    next_folder_.reset();  // a folder <H3> without a list of its own
    if (!folders_.empty()) found_in_list_ = true;
    Bookmark mark;
    if (const std::string_view* href = a.attribute("href")) {
      mark.href = std::string(trim_white_space(decode_markup_text(*href, true)));
    }
    if (const std::string_view* raw_tags = a.attribute("tags")) {
      const std::string tags = decode_markup_text(*raw_tags, true);
      std::string_view rest = tags;
      while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        add_tag(mark, std::string(first_chars(trim_white_space(rest.substr(0, comma)), MAX_BOOKMARK_TAG_CHARS)));
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
      }
    }
    if (const std::string_view* is_private = a.attribute("private")) {
      if (is_true(decode_markup_text(*is_private, true))) add_tag(mark, "private");
    }
    if (options_.folder_tags) {
      for (const Folder& folder : folders_) add_tag(mark, folder.tag);
    }
    pending_ = std::move(mark);
    capture_.what = Capture::What::TITLE;
  }

  void folder(const MarkupToken& h3) {
    flush();
    folder_is_root_ = false;
    for (std::string_view marker : ROOT_FOLDER_ATTRIBUTES) {
      if (h3.attribute(marker) != nullptr) folder_is_root_ = true;
    }
    capture_.what = Capture::What::FOLDER;
  }

  static void add_tag(Bookmark& mark, std::string tag) {
    if (tag.empty() || mark.tags.size() >= MAX_BOOKMARK_TAGS) return;
    for (const std::string& known : mark.tags) {
      if (known == tag) return;
    }
    mark.tags.push_back(std::move(tag));
  }

  void flush() {
    if (!pending_) return;
    on_bookmark_(std::move(*pending_));
    pending_.reset();
    ++handed_;
  }

  const BookmarkReadOptions& options_;
  const std::function<void(Bookmark&&)>& on_bookmark_;
  std::vector<Folder> folders_;        // one per open <DL>
  std::optional<Folder> next_folder_;  // named by the last <H3>, for the next <DL>
  std::optional<Bookmark> pending_;    // read, waiting for a <DD>
  Capture capture_;
  bool folder_is_root_ = false;  // the <H3> being read carries a root folder's mark
  std::size_t handed_ = 0;
  bool found_in_list_ = false;
};

// Whether `text` opens with the format's doctype (after white space and
// comments only, as a doctype anywhere else counts for nothing).
bool opens_with_bookmark_doctype(std::string_view text) {
  MarkupScanner scanner(text);
  MarkupToken token;
  while (true) {
    scanner.next(token);
    if (token.kind != MarkupToken::Kind::TEXT || !trim_white_space(token.text).empty()) break;
  }
  return token.kind == MarkupToken::Kind::DOCTYPE && token.name == "netscape-bookmark-file-1";
}

bool is_utf8_label(std::string_view label) { return label == "utf-8" || label == "utf8"; }

}  // namespace

namespace {

// The file as UTF-8 text: `bytes` themselves when they are that already
// (the usual case, and no copy is made), else a converted copy in `holder`.
std::string_view bookmark_text(std::string_view bytes, std::string& holder) {
  if (bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") ||
      bytes.starts_with("\xFE\xFF")) {
    return holder = decode_body(bytes, "");
  }
  if (std::optional<std::string> declared = charset_from_meta(bytes)) {
    if (!is_utf8_label(*declared) && !declared->starts_with("utf-16")) {
      if (std::optional<std::string> text = convert_to_utf8(bytes, *declared)) return holder = std::move(*text);
    }
  }
  if (is_valid_utf8(bytes)) return bytes;
  return holder = convert_to_utf8(bytes, "windows-1252").value_or(repair_utf8(bytes));
}

}  // namespace

std::string decode_bookmark_file(std::string_view bytes) {
  std::string holder;
  const std::string_view text = bookmark_text(bytes, holder);
  return holder.empty() ? std::string(text) : holder;
}

std::size_t read_bookmark_file(std::string_view bytes, const BookmarkReadOptions& options,
                               const std::function<void(Bookmark&&)>& on_bookmark) {
  if (trim_white_space(bytes).empty()) throw InvalidValue("The file is empty.");
  std::string holder;
  const std::string_view text = bookmark_text(bytes, holder);

  // A file that is not a bookmarks file hands out nothing: its links are
  // first counted on a reading that keeps none.
  if (!opens_with_bookmark_doctype(text)) {
    const std::function<void(Bookmark&&)> ignore = [](Bookmark&&) {};
    Reader probe(options, ignore);
    probe.read(text);
    if (!probe.found_in_list()) throw InvalidValue("This is not a bookmarks file.");
  }
  Reader reader(options, on_bookmark);
  reader.read(text);
  return reader.handed();
}

std::string_view bookmark_file_head() {
  return "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
         "<!-- This is an automatically generated file.\n"
         "     It will be read and overwritten.\n"
         "     DO NOT EDIT! -->\n"
         "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
         "<TITLE>Bookmarks</TITLE>\n"
         "<H1>Bookmarks</H1>\n"
         "<DL><p>\n";
}

void append_bookmark(std::string& out, const BookmarkOut& bookmark) {
  out += "    <DT><A HREF=\"";
  out += esc(bookmark.url);
  out += '"';
  if (bookmark.add_date > 0) {
    out += " ADD_DATE=\"";
    out += std::to_string(bookmark.add_date);
    out += '"';
  }
  if (!bookmark.tags.empty()) {
    out += " TAGS=\"";
    out += esc(bookmark.tags);
    out += '"';
  }
  if (bookmark.is_private) out += " PRIVATE=\"1\"";
  out += '>';
  out += esc(bookmark.title);
  out += "</A>\n";
  if (!bookmark.note.empty()) {
    out += "    <DD>";
    out += esc(bookmark.note);
    out += '\n';
  }
}

std::string_view bookmark_file_tail() { return "</DL><p>\n"; }

}  // namespace moorlet
