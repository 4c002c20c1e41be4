// A forward-only reader of the tokens of HTML text: start and end tags with
// their attributes, runs of text and the doctype, read the way a browser's
// tokenizer reads them (unquoted and single-quoted attribute values, tags in
// any case, comments, the raw text of <script> and <style>). It builds no
// tree and copies nothing of the text: a token's text and attribute values
// are views into the scanned text, so a file of any size is read in memory
// that does not grow with it. What nests in what is the reader's business.
//
// Not thread-safe; one scanner per text, used by one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace moorlet {

struct MarkupAttribute {
  std::string name;            // lower-cased
  std::string_view raw_value;  // as written, character references not decoded
};

struct MarkupToken {
  enum class Kind { START_TAG, END_TAG, TEXT, DOCTYPE, END };
  Kind kind = Kind::END;
  std::string name;        // tag or doctype name, lower-cased
  std::string_view text;   // TEXT: as written, character references not decoded
  std::vector<MarkupAttribute> attributes;  // START_TAG; the first of a repeated name only

  // The raw value of attribute `name` (lower case), or nullptr when absent.
  const std::string_view* attribute(std::string_view name) const;
};

class MarkupScanner {
 public:
  // `html` must outlive the scanner and every token it gives.
  explicit MarkupScanner(std::string_view html) : html_(html) {}

  // Reads the next token into `token` (reusing its storage). Comments and
  // the contents of <script>, <style> and like elements are passed over;
  // the contents of <title> and <textarea> are text. After the last token
  // every call gives END.
  void next(MarkupToken& token);

 private:
  void read_tag(MarkupToken& token, bool end_tag);
  void skip_past(std::string_view marker);

  std::string_view html_;
  size_t pos_ = 0;
  // Set after a start tag whose contents are raw text or RCDATA: the text
  // runs to the matching end tag.
  std::string raw_until_;
  bool raw_is_text_ = false;
};

// Appends `raw` (text or an attribute value as written) to `out` with its
// character references decoded and its line breaks (CR LF, CR) made LF.
// In an attribute value a named reference without its ";" is left as it is
// when a letter, digit or "=" follows, as browsers leave "&copy=1" in a URL.
void append_markup_text(std::string& out, std::string_view raw, bool in_attribute);

inline std::string decode_markup_text(std::string_view raw, bool in_attribute) {
  std::string out;
  append_markup_text(out, raw, in_attribute);
  return out;
}

}  // namespace moorlet
