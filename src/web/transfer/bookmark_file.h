// The bookmarks file every browser and bookmark manager reads and writes
// (bookmarks.html, the "Netscape bookmark file"): reading one, leniently, as
// browsers write it, and writing one of the saved pages.
//
// The file is old, loose HTML: a <DL> list whose <DT> items hold either a
// bookmark, <A HREF="..." ADD_DATE="..." TAGS="a,b" PRIVATE="1">title</A>,
// optionally followed by a <DD> with a note, or a folder, <H3>name</H3>
// followed by its own <DL>. It is read token by token, in file order and
// without a tree, so bookmarks are found however the markup nests and
// whatever it leaves open; a folder is the <H3> that comes last before a
// <DL> opens.
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace moorlet {

// Limits on what one bookmark brings in. A browser's bookmark never comes
// near them; a hostile file (one 16 MiB title) is cut down to size instead
// of being stored whole.
inline constexpr std::size_t MAX_BOOKMARK_TITLE_CHARS = 1000;
inline constexpr std::size_t MAX_BOOKMARK_NOTE_CHARS = 10000;
inline constexpr std::size_t MAX_BOOKMARK_TAG_CHARS = 100;
inline constexpr std::size_t MAX_BOOKMARK_TAGS = 64;

// One bookmark as the file has it. Text is UTF-8, trimmed.
struct Bookmark {
  std::string href;               // the HREF attribute as written ("" when missing)
  std::string title;              // the link text, at most MAX_BOOKMARK_TITLE_CHARS
  std::string note;               // the <DD> after it, at most MAX_BOOKMARK_NOTE_CHARS
  std::vector<std::string> tags;  // TAGS, then "private" for PRIVATE="1", then the folders
};

struct BookmarkReadOptions {
  // Adds the name of every folder the bookmark sits in as a tag, outer
  // first, except the browsers' own root folders (the bookmarks bar or
  // toolbar, the menu, other and mobile bookmarks).
  bool folder_tags = true;
};

// The file's bytes as UTF-8 text. Browsers write UTF-8 and say so; older
// tools wrote Latin-1, with or without saying so. A byte-order mark decides
// first, then a <meta> charset other than UTF-8; otherwise bytes that are
// valid UTF-8 are taken as such and anything else as Windows-1252 (which
// Latin-1 is part of), so no bookmark's name turns into replacement marks.
std::string decode_bookmark_file(std::string_view bytes);

// Reads a bookmarks file (any encoding, see decode_bookmark_file) and hands
// each bookmark to `on_bookmark`, in file order. Returns how many it handed.
// Throws InvalidValue with a message for the user when the file is empty,
// is not a bookmarks file (neither the format's doctype nor a bookmark in a
// <DL> list), or is too complex to parse in time.
std::size_t read_bookmark_file(std::string_view bytes, const BookmarkReadOptions& options,
                               const std::function<void(Bookmark&&)>& on_bookmark);

// One saved page as the export writes it.
struct BookmarkOut {
  std::string_view url;
  std::string_view title;
  std::string_view note;
  std::string_view tags;     // names joined by ","
  long long add_date = 0;    // seconds since 1970; 0: not written
  bool is_private = false;   // also written as PRIVATE="1"
};

// The opening of a bookmarks file, up to and including the list's "<DL><p>".
std::string_view bookmark_file_head();
// Appends one bookmark's <DT> line (and its <DD> note when it has one).
void append_bookmark(std::string& out, const BookmarkOut& bookmark);
// The closing "</DL><p>" line.
std::string_view bookmark_file_tail();

}  // namespace moorlet
