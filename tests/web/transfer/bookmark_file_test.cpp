// Reading bookmarks files as browsers and bookmark managers write them, and
// as careless or hostile tools might; writing one and reading it back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "web/transfer/bookmark_file.h"

namespace moorlet {
namespace {

std::vector<Bookmark> read(const std::string& file, bool folder_tags = true) {
  std::vector<Bookmark> marks;
  BookmarkReadOptions options;
  options.folder_tags = folder_tags;
  const size_t n = read_bookmark_file(file, options, [&](Bookmark&& b) { marks.push_back(std::move(b)); });
  EXPECT_EQ(n, marks.size());
  return marks;
}

using Tags = std::vector<std::string>;

// Firefox: the menu's own bookmarks in the top list, nested folders (one
// with a description), TAGS, a place: query, the toolbar and "Other
// Bookmarks" marked by attributes, favicons in big ICON attributes.
const std::string FIREFOX = R"html(<!DOCTYPE NETSCAPE-Bookmark-file-1>
<!-- This is an automatically generated file.
     It will be read and overwritten.
     DO NOT EDIT! -->
<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">
<meta http-equiv="Content-Security-Policy"
      content="default-src 'self'; script-src 'none'; img-src data: *; object-src 'none'"></meta>
<TITLE>Bookmarks</TITLE>
<H1>Bookmarks Menu</H1>

<DL><p>
    <DT><A HREF="https://www.mozilla.org/en-US/firefox/central/" ADD_DATE="1600000000" LAST_MODIFIED="1600000001" ICON_URI="https://www.mozilla.org/favicon.ico" ICON="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8/9hAAAA">Getting Started</A>
    <DT><H3 ADD_DATE="1600000000" LAST_MODIFIED="1600000002">Reading</H3>
    <DL><p>
        <DT><H3 ADD_DATE="1600000000" LAST_MODIFIED="1600000002">Slow Web</H3>
        <DD>Pages worth the wait
        <DL><p>
            <DT><A HREF="https://solar.example/low-tech" ADD_DATE="1600000003" LAST_MODIFIED="1600000004" TAGS="energy,Solar">Low-tech &amp; Magazine</A>
            <DD>How to go solar &amp; stay offline
        </DL><p>
        <DT><A HREF="place:type=6&sort=14&maxResults=10">Recent Tags</A>
    </DL><p>
    <DT><H3 ADD_DATE="1600000000" LAST_MODIFIED="1600000005" PERSONAL_TOOLBAR_FOLDER="true">Bookmarks Toolbar</H3>
    <DL><p>
        <DT><A HREF="https://news.example/" ADD_DATE="1600000006" TAGS="news">News</A>
        <DT><A HREF="javascript:void(alert(1))">Bookmarklet</A>
    </DL><p>
    <DT><H3 ADD_DATE="1600000000" LAST_MODIFIED="1600000007" UNFILED_BOOKMARKS_FOLDER="true">Andere Lesezeichen</H3>
    <DL><p>
        <DT><A HREF="http://www.Example.com/a/?utm_source=x">Example</A>
    </DL><p>
</DL>
)html";

// Chrome: everything under "Bookmarks bar" and "Other bookmarks".
const std::string CHROME = R"html(<!DOCTYPE NETSCAPE-Bookmark-file-1>
<!-- This is an automatically generated file.
     It will be read and overwritten.
     DO NOT EDIT! -->
<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">
<TITLE>Bookmarks</TITLE>
<H1>Bookmarks</H1>
<DL><p>
    <DT><H3 ADD_DATE="1600000000" LAST_MODIFIED="1600000000" PERSONAL_TOOLBAR_FOLDER="true">Bookmarks bar</H3>
    <DL><p>
        <DT><A HREF="https://mesh.example/" ADD_DATE="1600000000" ICON="data:image/png;base64,iVBORw0KGgo=">Mesh</A>
        <DT><H3 ADD_DATE="1600000000" LAST_MODIFIED="0">Recipes</H3>
        <DL><p>
            <DT><A HREF="https://bread.example/sourdough" ADD_DATE="1600000000">Sourdough</A>
            <DT><H3 ADD_DATE="1600000000" LAST_MODIFIED="0">Empty, for now</H3>
            <DL><p>
            </DL><p>
        </DL><p>
    </DL><p>
    <DT><H3 ADD_DATE="1600000000" LAST_MODIFIED="0">Other bookmarks</H3>
    <DL><p>
        <DT><A HREF="https://other.example/" ADD_DATE="1600000000">Other</A>
    </DL><p>
</DL><p>
)html";

// A bookmark manager's export: no folders; notes as <DD> over several
// lines, PRIVATE, an empty TAGS, markup escaped in a title.
const std::string MANAGER = R"html(<!DOCTYPE NETSCAPE-Bookmark-file-1>
<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">
<TITLE>Pinboard Bookmarks</TITLE>
<H1>Bookmarks</H1>
<DL><p><DT><A HREF="https://zines.example/" ADD_DATE="1500000000" PRIVATE="1" TOREAD="0" TAGS="zines,diy">A &lt;b&gt; zine</A>
<DD>Multi-line
note, with <i>markup</i>
<DT><A HREF="https://b.example/" ADD_DATE="1500000001" PRIVATE="0" TAGS="">B</A>
</DL></p>
)html";

TEST(BookmarkFile, ReadsFirefoxExport) {
  const std::vector<Bookmark> marks = read(FIREFOX);
  ASSERT_EQ(marks.size(), 6u);
  EXPECT_EQ(marks[0].href, "https://www.mozilla.org/en-US/firefox/central/");
  EXPECT_EQ(marks[0].title, "Getting Started");
  EXPECT_EQ(marks[0].tags, Tags{});
  EXPECT_EQ(marks[1].title, "Low-tech & Magazine");
  EXPECT_EQ(marks[1].note, "How to go solar & stay offline");
  EXPECT_EQ(marks[1].tags, (Tags{"energy", "Solar", "Reading", "Slow Web"}));
  EXPECT_EQ(marks[2].href, "place:type=6&sort=14&maxResults=10");
  EXPECT_EQ(marks[2].tags, Tags{"Reading"});
  EXPECT_EQ(marks[2].note, "");  // the folder's description is not its bookmark's note
  EXPECT_EQ(marks[3].title, "News");
  EXPECT_EQ(marks[3].tags, Tags{"news"});  // the toolbar is no tag
  EXPECT_EQ(marks[4].href, "javascript:void(alert(1))");
  EXPECT_EQ(marks[5].href, "http://www.Example.com/a/?utm_source=x");
  EXPECT_EQ(marks[5].tags, Tags{});  // a root folder, whatever its name

  // Without folder tags only the bookmarks' own tags remain.
  const std::vector<Bookmark> plain = read(FIREFOX, false);
  EXPECT_EQ(plain[1].tags, (Tags{"energy", "Solar"}));
  EXPECT_EQ(plain[2].tags, Tags{});
}

TEST(BookmarkFile, ReadsChromeExport) {
  const std::vector<Bookmark> marks = read(CHROME);
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[0].title, "Mesh");
  EXPECT_EQ(marks[0].tags, Tags{});
  EXPECT_EQ(marks[1].title, "Sourdough");
  EXPECT_EQ(marks[1].tags, Tags{"Recipes"});
  EXPECT_EQ(marks[2].title, "Other");
  EXPECT_EQ(marks[2].tags, Tags{});
}

TEST(BookmarkFile, ReadsBookmarkManagerExport) {
  const std::vector<Bookmark> marks = read(MANAGER);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].title, "A <b> zine");
  EXPECT_EQ(marks[0].note, "Multi-line\nnote, with markup");
  EXPECT_EQ(marks[0].tags, (Tags{"zines", "diy", "private"}));
  EXPECT_EQ(marks[1].note, "");
  EXPECT_EQ(marks[1].tags, Tags{});
}

TEST(BookmarkFile, ReadsLooseMarkup) {
  // Nothing closed, attributes unquoted, tags in any case, a <DD> right
  // after a link left open (the parser copies the link into it).
  const std::string loose =
      "<dl><p><DT><a href=https://x.example/>X<dt><A HREF='https://y.example/'>Y<DD>note y"
      "<DT><h3>Folder<dl><DT><A HREF=https://z.example/ TAGS=t1>Z";
  const std::vector<Bookmark> marks = read(loose);
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[0].title, "X");
  EXPECT_EQ(marks[1].href, "https://y.example/");
  EXPECT_EQ(marks[1].note, "note y");
  EXPECT_EQ(marks[2].href, "https://z.example/");
  EXPECT_EQ(marks[2].tags, (Tags{"t1", "Folder"}));

  // A link outside any list counts in a file that says it is a bookmarks
  // file; an <H3> without a list names no folder for the next one.
  const std::vector<Bookmark> odd = read(
      "<!DOCTYPE NETSCAPE-Bookmark-file-1><A HREF=\"https://a.example/\">A</A>"
      "<DL><DT><H3>Lonely</H3><DT><A HREF=\"https://b.example/\">B</A><DT><H3>Kept</H3>"
      "<DL><DT><A HREF=\"https://c.example/\">C</A></DL></DL>");
  ASSERT_EQ(odd.size(), 3u);
  EXPECT_EQ(odd[1].tags, Tags{});
  EXPECT_EQ(odd[2].tags, Tags{"Kept"});
}

TEST(BookmarkFile, ReadsDeepFoldersAndManyEntries) {
  std::string deep = "<!DOCTYPE NETSCAPE-Bookmark-file-1><DL><p>\n";
  Tags expected;
  for (int i = 1; i <= 20; ++i) {
    deep += "<DT><H3>f" + std::to_string(i) + "</H3>\n<DL><p>\n";
    expected.push_back("f" + std::to_string(i));
  }
  deep += "<DT><A HREF=\"https://deep.example/\">Deep</A>\n";
  for (int i = 0; i < 20; ++i) deep += "</DL><p>\n";
  deep += "</DL>";
  const std::vector<Bookmark> marks = read(deep);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].tags, expected);

  std::string many = "<!DOCTYPE NETSCAPE-Bookmark-file-1><DL><p>\n";
  for (int i = 0; i < 100000; ++i) {
    many += "<DT><A HREF=\"https://s" + std::to_string(i % 97) + ".example/" + std::to_string(i) + "\">" +
            std::to_string(i) + "</A>\n";
  }
  many += "</DL><p>\n";
  size_t count = 0;
  std::string last;
  read_bookmark_file(many, {}, [&](Bookmark&& b) {
    ++count;
    last = b.title;
  });
  EXPECT_EQ(count, 100000u);
  EXPECT_EQ(last, "99999");
}

// What a file writes other than plain tags and text: character references
// of every kind, Windows line ends, comments and scripts that hold markup.
TEST(BookmarkFile, ReadsReferencesLineEndsAndWhatIsNoText) {
  struct Case {
    std::string entry;
    std::string title;
    std::string note;
    std::string href;
  };
  const std::vector<Case> cases = {
      {"<A HREF=\"https://a.example/?x=1&amp;y=2&copy=3\">Caf&eacute; &#233;&#xE9; &apos;q&apos; &amp &lt;b&gt; &nope;</A>",
       "Caf\xC3\xA9 \xC3\xA9\xC3\xA9 'q' & <b> &nope;", "", "https://a.example/?x=1&y=2&copy=3"},
      {"<A HREF=\"https://b.example/\">B</A>\r\n<DD>line one\r\nline two\r\n", "B", "line one\nline two",
       "https://b.example/"},
      {"<A HREF=\"https://c.example/\">C<!-- <DT><A HREF=\"https://hidden.example/\">x</A> --></A>"
       "<script>document.write('<A HREF=\"https://script.example/\">s</A>')</script>",
       "C", "", "https://c.example/"},
      {"<A HREF=https://d.example/ TITLE='a > b'>D<br>E</A>", "D E", "", "https://d.example/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const std::vector<Bookmark> marks = read("<!DOCTYPE NETSCAPE-Bookmark-file-1><DL><DT>" + c.entry + "</DL>");
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].title, c.title);
    EXPECT_EQ(marks[0].note, c.note);
    EXPECT_EQ(marks[0].href, c.href);
  }
}

TEST(BookmarkFile, CutsHugeValuesDownToSize) {
  // A favicon of 16 MiB (the most a request body holds), a title and a
  // note of a mebibyte each.
  const std::string huge(16 * 1024 * 1024, 'x');
  const std::string big(1024 * 1024, 'y');
  const std::string file = "<!DOCTYPE NETSCAPE-Bookmark-file-1><DL><DT><A HREF=\"https://a.example/\" ICON=\"" + huge +
                           "\" TAGS=\"" + std::string(5000, 't') + "," + std::string(200, ',') + "ok\">" +
                           big + "</A><DD>" + big + "<DT><A HREF=\"https://b.example/\">B</A></DL>";
  const std::vector<Bookmark> marks = read(file);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].title.size(), MAX_BOOKMARK_TITLE_CHARS);
  EXPECT_EQ(marks[0].note.size(), MAX_BOOKMARK_NOTE_CHARS);
  EXPECT_EQ(marks[0].tags, (Tags{std::string(MAX_BOOKMARK_TAG_CHARS, 't'), "ok"}));
  EXPECT_EQ(marks[1].title, "B");

  std::string crowded = "<!DOCTYPE NETSCAPE-Bookmark-file-1><DL><DT><A HREF=\"https://a.example/\" TAGS=\"";
  for (int i = 0; i < 1000; ++i) crowded += "t" + std::to_string(i) + ",";
  crowded += "\">A</A></DL>";
  EXPECT_EQ(read(crowded)[0].tags.size(), MAX_BOOKMARK_TAGS);
}

TEST(BookmarkFile, DecodesEveryEncodingBrowsersWrote) {
  const std::string body = "<DL><DT><A HREF=\"https://cafe.example/\">Caf\xC3\xA9</A></DL>";
  const std::pair<std::string, std::string> files[] = {
      {"UTF-8", body},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + body},
      {"Latin-1, undeclared", "<DL><DT><A HREF=\"https://cafe.example/\">Caf\xE9</A></DL>"},
      {"Latin-1, declared",
       "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=ISO-8859-1\">"
       "<DL><DT><A HREF=\"https://cafe.example/\">Caf\xE9</A></DL>"},
      {"Latin-1 declared as UTF-8",
       "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">"
       "<DL><DT><A HREF=\"https://cafe.example/\">Caf\xE9</A></DL>"},
      {"UTF-16 with a byte-order mark",
       std::string("\xFF\xFE") + [] {
         std::string wide;
         for (char c : std::string("<DL><DT><A HREF=\"https://cafe.example/\">Caf")) {
           wide += c;
           wide += '\0';
         }
         return wide + "\xE9" + '\0' + std::string("<\0/\0D\0L\0>\0", 10);
       }()},
  };
  for (const auto& [name, file] : files) {
    const std::vector<Bookmark> marks = read(file);
    ASSERT_EQ(marks.size(), 1u) << name;
    EXPECT_EQ(marks[0].title, "Caf\xC3\xA9") << name;
  }
}

TEST(BookmarkFile, RefusesWhatIsNoBookmarksFile) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "The file is empty."},
      {" \n\t", "The file is empty."},
      {"[{\"url\": \"https://a.example/\"}]", "This is not a bookmarks file."},
      {"<html><body><p>A page with a <a href=\"https://a.example/\">link</a></p></body></html>",
       "This is not a bookmarks file."},
      {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "This is not a bookmarks file."},
  };
  for (const auto& [file, message] : cases) {
    try {
      read(file);
      ADD_FAILURE() << "read: " << file;
    } catch (const InvalidValue& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
  // A bookmarks file without bookmarks is read, and hands out none.
  EXPECT_TRUE(read("<!DOCTYPE NETSCAPE-Bookmark-file-1><TITLE>Bookmarks</TITLE><DL><p></DL>").empty());
}

TEST(BookmarkFile, WritesTheFormatAndReadsItBack) {
  std::string file(bookmark_file_head());
  append_bookmark(file, {"https://a.example/?x=1&y=\"2\"", "Tom & <Jerry>", "it's \"quoted\"\nline two",
                         "cats,private", 1600000000, true});
  append_bookmark(file, {"https://b.example/", "B", "", "", 0, false});
  file += bookmark_file_tail();
  EXPECT_TRUE(file.starts_with("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"));
  EXPECT_NE(file.find("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
                      "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n"),
            std::string::npos);
  EXPECT_NE(file.find("    <DT><A HREF=\"https://a.example/?x=1&amp;y=&quot;2&quot;\" ADD_DATE=\"1600000000\" "
                      "TAGS=\"cats,private\" PRIVATE=\"1\">Tom &amp; &lt;Jerry&gt;</A>\n"
                      "    <DD>it&#x27;s &quot;quoted&quot;\nline two\n"
                      "    <DT><A HREF=\"https://b.example/\">B</A>\n</DL><p>\n"),
            std::string::npos);

  const std::vector<Bookmark> marks = read(file);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].href, "https://a.example/?x=1&y=\"2\"");
  EXPECT_EQ(marks[0].title, "Tom & <Jerry>");
  EXPECT_EQ(marks[0].note, "it's \"quoted\"\nline two");
  EXPECT_EQ(marks[0].tags, (Tags{"cats", "private"}));
  EXPECT_EQ(marks[1].tags, Tags{});
}

}  // namespace
}  // namespace moorlet
