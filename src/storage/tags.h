// Tags: free-form, trimmed, lower-case names attached to saved pages. These
// functions own all reading and writing of tag assignments. Each works on the
// caller's connection and leaves committing to the caller.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace moorlet {

class Connection;

// The tag that keeps a page to its owner: left out of the site list friends
// fetch and of the saved pages' feed, exported as a bookmark marked private.
inline constexpr std::string_view PRIVATE_TAG = "private";

// Drops control characters (remove_control_characters), splits the tag
// string at ",", trims and lower-cases each name, drops empty ones and
// repeats (first occurrence kept).
std::vector<std::string> parse_tag_string(std::string_view tag_string);

// `names` joined with ", ": the tag string that parse_tag_string reads back
// as the same names (given names as it returns them).
std::string join_tag_names(const std::vector<std::string>& names);

// The page's tag names in code-point order.
std::vector<std::string> get_page_tags(int64_t page_id, Connection& db);

// The tag names of each of `page_ids`, each list in get_page_tags order, read
// with one query; pages without tags are absent from the map.
std::unordered_map<int64_t, std::vector<std::string>> get_tags_of_pages(
    std::span<const int64_t> page_ids, Connection& db);

// Makes the page's tags exactly those named in `tag_string`, creating tags as
// needed. Never removes a row from `tags`.
void set_page_tags(int64_t page_id, std::string_view tag_string, Connection& db);

// Adds `new_names` (as parse_tag_string gives them) to the page's tags,
// keeping the ones it has. The union is sorted by character code and joined
// with ", " before set_page_tags stores it, so it reads back as the same
// names. Changes nothing when every name is already there.
void add_page_tags(int64_t page_id, const std::vector<std::string>& new_names, Connection& db);

// Deletes every tag that no page carries. Does not commit.
void cleanup_orphaned_tags(Connection& db);

}  // namespace moorlet
