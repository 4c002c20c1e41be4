// Tag strings and tag assignments.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/database.h"
#include "storage/tags.h"
#include "support/temp_database.h"

namespace moorlet {
namespace {

using Names = std::vector<std::string>;

TEST(ParseTagString, TrimsLowerCasesAndDropsEmptiesAndRepeats) {
  struct Case {
    std::string input;
    Names expected;
  };
  const Case CASES[] = {
      {"Solarpunk, mesh,,  Mesh ,", {"solarpunk", "mesh"}},
      {"b, A, a", {"b", "a"}},  // first occurrence keeps its place
      {"", {}},
      {" , ,\t,\n", {}},
      {"  PRIVATE  ", {"private"}},
      {"new  York", {"new  york"}},  // inner spaces stay
      {"\xc3\x89" "CLAIR", {"\xc3\xa9" "clair"}},  // ÉCLAIR -> éclair
      {"\xce\x94\xce\x95\xce\x9b\xce\xa4\xce\x91", {"\xce\xb4\xce\xb5\xce\xbb\xcf\x84\xce\xb1"}},  // ΔΕΛΤΑ
      // No-break space, ideographic space, next line, information separator:
      // all white space to strip.
      {"\xc2\xa0" "a\xe3\x80\x80" ",\xc2\x85" "b\x1f", {"a", "b"}},
      // A zero-width space is not white space; it stays part of the name.
      {"\xe2\x80\x8b" "c", {"\xe2\x80\x8b" "c"}},
      // A byte that is not UTF-8 is kept visibly as U+FFFD, not dropped.
      {"\xff" "D", {"\xef\xbf\xbd" "d"}},
      // Control characters are no part of a name, wherever they stand.
      {"ne\x07" "ws, \x01" "Tech\x7f", {"news", "tech"}},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(parse_tag_string(c.input), c.expected);
  }
}

class TagsTest : public ::testing::Test {
 protected:
  TagsTest() : db_(get_db()) {
    db_->exec("INSERT INTO pages (url) VALUES ('https://a.example/'), ('https://b.example/')");
    db_->commit();
  }

  Names all_tags() {
    Statement query = db_->prepare("SELECT name FROM tags ORDER BY name");
    Names names;
    while (query.step()) names.push_back(query.text(0));
    return names;
  }

  testing::TempDatabase database_;
  PooledConnection db_;
};

TEST_F(TagsTest, PageTagsComeBackSortedByCodePoint) {
  set_page_tags(1, "b, A, a", *db_);
  EXPECT_EQ(get_page_tags(1, *db_), (Names{"a", "b"}));

  // é (U+00E9) sorts after z: bytes, not a language's alphabet.
  set_page_tags(2, "Zebra, \xc3\xa9" "clair, apple", *db_);
  EXPECT_EQ(get_page_tags(2, *db_), (Names{"apple", "zebra", "\xc3\xa9" "clair"}));
  EXPECT_EQ(get_page_tags(3, *db_), Names{});  // no such page: no tags
}

TEST_F(TagsTest, SettingReplacesAssignmentsButKeepsTagsUntilCleanup) {
  set_page_tags(1, "solar, mesh", *db_);
  set_page_tags(2, "mesh", *db_);
  set_page_tags(1, "garden, solar", *db_);
  EXPECT_EQ(get_page_tags(1, *db_), (Names{"garden", "solar"}));
  EXPECT_EQ(all_tags(), (Names{"garden", "mesh", "solar"}));

  set_page_tags(1, " , ", *db_);
  EXPECT_EQ(get_page_tags(1, *db_), Names{});
  EXPECT_EQ(all_tags(), (Names{"garden", "mesh", "solar"}));

  cleanup_orphaned_tags(*db_);
  EXPECT_EQ(all_tags(), Names{"mesh"});  // still carried by page 2
}

// The functions leave committing to the caller, so a caller's rollback takes
// their changes with it.
TEST_F(TagsTest, ChangesStayInTheCallersTransaction) {
  set_page_tags(1, "kept", *db_);
  db_->commit();
  set_page_tags(1, "new", *db_);
  cleanup_orphaned_tags(*db_);
  EXPECT_TRUE(db_->in_transaction());
  db_->rollback();
  EXPECT_EQ(get_page_tags(1, *db_), Names{"kept"});
  EXPECT_EQ(all_tags(), Names{"kept"});
}

TEST_F(TagsTest, MissingPageFailsOnlyWhenATagIsNamed) {
  set_page_tags(99, "", *db_);  // nothing to assign, nothing to fail
  EXPECT_THROW(set_page_tags(99, "orphan", *db_), DatabaseError);
}

}  // namespace
}  // namespace moorlet
