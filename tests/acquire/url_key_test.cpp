// The "same page" key of an address and the hash of a page's text: which
// spellings and texts count as the same page, and which do not.
#include "acquire/url_key.h"

#include <gtest/gtest.h>

#include "acquire/clean_url.h"
#include "acquire/text_hash.h"

namespace moorlet {
namespace {

struct Case {
  const char* input;
  const char* key;
};

const Case CASES[] = {
    // Built on the canonical form: scheme, one "www.", port, slashes, order.
    {"http://www.Example.com:80/a/?b=2&a=1#top", "https://example.com/a?a=1&b=2"},
    {"https://example.com/a", "https://example.com/a"},
    // Tracking parameters beyond clean_url's list, in any letter case.
    {"https://example.com/a?utm_id=7", "https://example.com/a"},
    {"https://example.com/a?UTM_Whatever=x&id=3", "https://example.com/a?id=3"},
    {"https://example.com/a?id=3&fbclid=x&gclid=y&mc_eid=z&msclkid=w", "https://example.com/a?id=3"},
    {"https://example.com/a?dclid=1&gbraid=2&wbraid=3&_hsenc=4&_hsmi=5&mkt_tok=6&srsltid=7",
     "https://example.com/a"},
    // Names that merely resemble them stay, and so does every other value.
    {"https://example.com/a?my_utm_source=1&utm=2&refs=3", "https://example.com/a?my_utm_source=1&refs=3&utm=2"},
    {"https://example.com/a?q=utm_source", "https://example.com/a?q=utm_source"},
    // A trailing index file.
    {"https://example.com/index.html", "https://example.com/"},
    {"https://example.com/docs/index.htm", "https://example.com/docs"},
    {"http://www.example.com/docs/INDEX.HTML?utm_source=x", "https://example.com/docs"},
    {"https://example.com/docs/index.html/", "https://example.com/docs"},
    {"https://example.com//index.html", "https://example.com/"},
    {"https://example.com/docs/index.html?page=2", "https://example.com/docs?page=2"},
    // ... only as the whole last segment, and only on web addresses.
    {"https://example.com/myindex.html", "https://example.com/myindex.html"},
    {"https://example.com/index.html/more", "https://example.com/index.html/more"},
    {"https://example.com/index.php", "https://example.com/index.php"},
    {"ftp://example.com/index.html", "ftp://example.com/index.html"},
    // Other addresses keep their canonical form.
    {"reticulum:0123456789abcdef0123456789abcdef", "reticulum:0123456789abcdef0123456789abcdef"},
    {"example.com/a", "example.com/a"},
    // An address clean_url refuses is its own key.
    {"https://example.com:99999/a", "https://example.com:99999/a"},
};

TEST(UrlKey, Cases) {
  for (const Case& c : CASES) EXPECT_EQ(url_key(c.input), c.key) << c.input;
}

TEST(UrlKey, IsAFixedPointAndLeavesTheCanonicalFormAlone) {
  for (const Case& c : CASES) EXPECT_EQ(url_key(url_key(c.input)), url_key(c.input)) << c.input;
  // Stored addresses, exports and shared lists keep every parameter clean_url
  // keeps: the key is for comparing only.
  EXPECT_EQ(clean_url("https://example.com/docs/index.html?utm_id=7"),
            "https://example.com/docs/index.html?utm_id=7");
}

TEST(TextHash, FoldsWhiteSpaceAndKnowsNoEmptyText) {
  const std::optional<std::string> hash = text_hash("Solar punk gardens");
  ASSERT_TRUE(hash);
  EXPECT_EQ(*hash, "6d72cbc336574d3273a99fb8a0ac8d67cf0059a94753966960be9d29f655e354");
  EXPECT_EQ(text_hash("  Solar\n\npunk\tgardens \r\n"), hash);
  EXPECT_NE(text_hash("Solar punk garden"), hash);
  EXPECT_NE(text_hash("solar punk gardens"), hash);
  for (const char* empty : {"", " ", "\n\t \r\n"}) EXPECT_FALSE(text_hash(empty)) << '"' << empty << '"';

  // Folding carries across the pieces a long text is hashed in.
  std::string spaced, single;
  for (int i = 0; i < 20000; ++i) {
    spaced += std::string(1 + i % 7, ' ') + "w" + std::to_string(i) + (i % 5 == 0 ? "\n\n" : "");
    single += (i > 0 ? " w" : "w") + std::to_string(i);
  }
  EXPECT_EQ(text_hash(spaced), text_hash(single));
  EXPECT_NE(text_hash(single + "x"), text_hash(single));
}

}  // namespace
}  // namespace moorlet
