// Reading and writing bookmarks files (see bookmark_file.h).
//
// The reader walks gumbo's tree once, in document order, with a stack of its
// own (a hostile file nests as deep as it likes). It keeps the open <DL>
// lists as a stack of folders: an <H3> names the folder whose <DL> opens
// next, and a <DL> closing leaves it. Where the parser puts an element
// varies with the markup around it (a folder's <DL> may end up inside the
// <DT> of its <H3>, inside a <DD> that describes the folder, or inside an
// <H3> or <A> left open), but the order of the elements does not, and order
// is all the walk uses:
//  - a bookmark (<A>) waits until the next element that is no part of it;
//    a <DD> that comes first is its note;
//  - a <DD> after a folder's <H3> describes the folder and is not kept.
#include "web/bookmark_file.h"

#include <gumbo.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "acquire/charset.h"
#include "acquire/html_document.h"
#include "base/errors.h"
#include "base/text.h"
#include "web/escape.h"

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

const GumboVector& children_of(const GumboNode* node) {
  static const GumboVector NONE = {nullptr, 0, 0};
  if (node->type == GUMBO_NODE_DOCUMENT) return node->v.document.children;
  if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
    return node->v.element.children;
  }
  return NONE;
}

bool is_element(const GumboNode* node, GumboTag tag) {
  return node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == tag;
}

const char* attribute(const GumboNode* element, std::string_view name) {
  const GumboVector& attrs = element->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (name == attr->name) return attr->value;
  }
  return nullptr;
}

std::string trimmed(std::string_view text, std::size_t limit) {
  return std::string(first_chars(trim_white_space(text), limit));
}

// The text inside `element`, <BR> as a line break, without the text of any
// <DL> inside it (a folder's description can hold the folder's list).
std::string text_of(const GumboNode* element, std::size_t limit_chars) {
  std::string out;
  std::vector<const GumboNode*> stack;
  const GumboVector& top = children_of(element);
  for (unsigned i = top.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(top.data[i]));
  while (!stack.empty() && out.size() < MAX_TEXT_BYTES) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
        node->type == GUMBO_NODE_CDATA) {
      out.append(node->v.text.text);
      continue;
    }
    if (is_element(node, GUMBO_TAG_BR)) out += '\n';
    if (is_element(node, GUMBO_TAG_DL) || is_element(node, GUMBO_TAG_SCRIPT) ||
        is_element(node, GUMBO_TAG_STYLE)) {
      continue;
    }
    const GumboVector& kids = children_of(node);
    for (unsigned i = kids.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
  }
  return trimmed(out, limit_chars);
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

bool is_true(const char* value) {
  if (value == nullptr) return false;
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

class Walker {
 public:
  Walker(const BookmarkReadOptions& options, const std::function<void(Bookmark&&)>& on_bookmark)
      : options_(options), on_bookmark_(on_bookmark) {}

  void walk(const GumboNode* root) {
    struct Step {
      const GumboNode* node;
      bool leaving;  // the end of a <DL>
    };
    std::vector<Step> stack = {{root, false}};
    while (!stack.empty()) {
      const Step step = stack.back();
      stack.pop_back();
      const GumboNode* node = step.node;
      if (step.leaving) {
        flush();
        folders_.pop_back();
        next_folder_.reset();
        continue;
      }
      if (node->type == GUMBO_NODE_ELEMENT) {
        switch (node->v.element.tag) {
          case GUMBO_TAG_A:
            // A copy the parser made of a link left open (to carry its
            // formatting into the next element, as HTML asks) is no
            // bookmark of its own.
            if (node->parse_flags & (GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT |
                                     GUMBO_INSERTION_ADOPTION_AGENCY_CLONED)) {
              break;
            }
            bookmark(node);
            break;  // a link left open can hold the next list
          case GUMBO_TAG_H3:
            folder(node);
            break;  // so can a folder name left open
          case GUMBO_TAG_DD:
            if (pending_) {
              pending_->note = text_of(node, MAX_BOOKMARK_NOTE_CHARS);
              flush();
            }
            break;  // a folder's list may sit inside its description
          case GUMBO_TAG_DL:
            flush();
            folders_.push_back(next_folder_.value_or(Folder{}));
            next_folder_.reset();
            stack.push_back({node, true});
            break;
          case GUMBO_TAG_SCRIPT:
          case GUMBO_TAG_STYLE:
            continue;
          default:
            break;
        }
      }
      const GumboVector& kids = children_of(node);
      for (unsigned i = kids.length; i-- > 0;) {
        stack.push_back({static_cast<const GumboNode*>(kids.data[i]), false});
      }
    }
    flush();
  }

  std::size_t handed() const { return handed_; }
  bool found_in_list() const { return found_in_list_; }

 private:
  struct Folder {
    std::string tag;  // "" for the file's own list and the browsers' root folders
  };

  void bookmark(const GumboNode* a) {
    flush();
    next_folder_.reset();  // a folder <H3> without a list of its own
    if (!folders_.empty()) found_in_list_ = true;
    Bookmark mark;
    const char* href = attribute(a, "href");
    if (href != nullptr) mark.href = std::string(trim_white_space(href));
    mark.title = one_line(text_of(a, MAX_BOOKMARK_TITLE_CHARS));
    if (const char* tags = attribute(a, "tags")) {
      std::string_view rest = tags;
      while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        add_tag(mark, std::string(first_chars(trim_white_space(rest.substr(0, comma)), MAX_BOOKMARK_TAG_CHARS)));
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
      }
    }
    if (is_true(attribute(a, "private"))) add_tag(mark, "private");
    if (options_.folder_tags) {
      for (const Folder& folder : folders_) add_tag(mark, folder.tag);
    }
    pending_ = std::move(mark);
  }

  void folder(const GumboNode* h3) {
    flush();
    const std::string name = one_line(text_of(h3, MAX_BOOKMARK_TAG_CHARS));
    bool root = false;
    for (std::string_view marker : ROOT_FOLDER_ATTRIBUTES) {
      if (attribute(h3, marker) != nullptr) root = true;
    }
    if (folders_.size() <= 1) {
      const std::string lower = lower_for_names(name);
      for (std::string_view known : ROOT_FOLDERS) {
        if (lower == known) root = true;
      }
    }
    next_folder_ = Folder{root ? std::string() : folder_tag(name)};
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
  std::vector<Folder> folders_;       // one per open <DL>
  std::optional<Folder> next_folder_;  // named by the last <H3>, for the next <DL>
  std::optional<Bookmark> pending_;   // read, waiting for a <DD>
  std::size_t handed_ = 0;
  bool found_in_list_ = false;
};

bool is_bookmark_doctype(const GumboNode* root) {
  const GumboDocument& document = root->v.document;
  return document.has_doctype && document.name != nullptr &&
         lower_ascii(document.name) == "netscape-bookmark-file-1";
}

bool is_utf8_label(std::string_view label) { return label == "utf-8" || label == "utf8"; }

}  // namespace

std::string decode_bookmark_file(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") ||
      bytes.starts_with("\xFE\xFF")) {
    return decode_body(bytes, "");
  }
  if (std::optional<std::string> declared = charset_from_meta(bytes)) {
    if (!is_utf8_label(*declared) && !declared->starts_with("utf-16")) {
      if (std::optional<std::string> text = convert_to_utf8(bytes, *declared)) return *text;
    }
  }
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return convert_to_utf8(bytes, "windows-1252").value_or(repair_utf8(bytes));
}

std::size_t read_bookmark_file(std::string_view bytes, const BookmarkReadOptions& options,
                               const std::function<void(Bookmark&&)>& on_bookmark) {
  if (trim_white_space(bytes).empty()) throw InvalidValue("The file is empty.");
  const std::string text = decode_bookmark_file(bytes);
  std::optional<HtmlDocument> document;
  try {
    document.emplace(text);
  } catch (const InvalidValue&) {
    throw InvalidValue("The file's markup is too complex to read.");
  }
  const bool doctype = is_bookmark_doctype(document->root());

  // A file that is not a bookmarks file hands out nothing: its links are
  // first counted on a walk that keeps none.
  if (!doctype) {
    const std::function<void(Bookmark&&)> ignore = [](Bookmark&&) {};
    Walker probe(options, ignore);
    probe.walk(document->root());
    if (!probe.found_in_list()) throw InvalidValue("This is not a bookmarks file.");
  }
  Walker walker(options, on_bookmark);
  walker.walk(document->root());
  return walker.handed();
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
