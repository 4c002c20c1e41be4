// The multipart/form-data reader: bodies as browsers send them, the values a
// handler then reads, and the malformed bodies it refuses.
#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "records/multipart_form.h"

namespace moorlet {
namespace {

constexpr const char* TYPE = "multipart/form-data; boundary=----WebKitFormBoundaryx7Kq";

std::string part(const std::string& disposition, const std::string& value,
                 const std::string& extra_header = "") {
  return "------WebKitFormBoundaryx7Kq\r\nContent-Disposition: form-data; " + disposition + "\r\n" +
         extra_header + "\r\n" + value + "\r\n";
}

const std::string CLOSE = "------WebKitFormBoundaryx7Kq--\r\n";

TEST(MultipartForm, ReadsTextFieldsAndFileBytesInOrder) {
  // A Latin-1 file with a byte-order mark and a CR LF inside: kept byte for
  // byte. Text fields are repaired as UTF-8, like a urlencoded body.
  const std::string file = "\xEF\xBB\xBF<DL><p>\r\n<DT><A HREF=\"https://caf\xE9.example/\">caf\xE9</A>\r\n";
  const std::string body = part("name=\"_csrf\"", "abc") +
                           part("name=\"bookmarks_file\"; filename=\"bookmarks.html\"", file,
                                "Content-Type: text/html\r\n") +
                           part("name=\"note\"", "bad \xFF byte") + part("name=\"tags\"", "a") +
                           part("name=\"tags\"", "b") + CLOSE;
  FormValues form = decode_multipart_form(TYPE, body);
  EXPECT_EQ(form.first_or("_csrf"), "abc");
  EXPECT_EQ(form.first_or("bookmarks_file"), file);
  EXPECT_EQ(form.first_or("note"), "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(form.all("tags"), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(form.size(), 4u);
  EXPECT_EQ(form.begin()->first, "_csrf");
}

TEST(MultipartForm, FollowsTheSmallPrintOfTheFormat) {
  // Quoted boundary, upper-case names, a preamble and an epilogue, padding
  // after a delimiter, a part without a file chosen (empty: left out), an
  // empty text field (left out), a part whose value holds a near-delimiter,
  // and a name with the escapes browsers use for a quote and a line break.
  const std::string body =
      "preamble to ignore\r\n"
      "--b0 \t\r\nCONTENT-DISPOSITION: Form-Data; NAME=\"file\"; filename=\"\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n\r\n"
      "--b0\r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n"
      "--b0\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\nline\r\n--b\r\n--b0x\r\n"
      "--b0\r\nContent-Disposition: form-data; name=say%22hi%22%0D%0Anow\r\n\r\nv\r\n"
      "--b0--\r\nepilogue";
  FormValues form = decode_multipart_form("Multipart/Form-Data; charset=utf-8; boundary=\"b0\"", body);
  EXPECT_FALSE(form.contains("file"));
  EXPECT_FALSE(form.contains("empty"));
  EXPECT_EQ(form.first_or("data"), "line\r\n--b\r\n--b0x");
  EXPECT_EQ(form.first_or("say\"hi\"\r\nnow"), "v");

  // No parts at all.
  EXPECT_TRUE(decode_multipart_form("multipart/form-data; boundary=z", "--z--\r\n").empty());
}

TEST(MultipartForm, RefusesMalformedBodies) {
  const std::string ok_part = "--z\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n";
  const std::string long_boundary(71, 'q');
  const std::pair<std::string, std::string> cases[] = {
      {"application/x-www-form-urlencoded", "a=1"},
      {"multipart/form-data", ok_part + "--z--"},
      {"multipart/form-data; boundary=", ok_part + "--z--"},
      {"multipart/form-data; boundary=\"z", ok_part + "--z--"},
      {"multipart/form-data; boundary=" + long_boundary, "--" + long_boundary + "--"},
      {"multipart/form-data; boundary=z", ""},
      {"multipart/form-data; boundary=z", "no delimiter at all"},
      {"multipart/form-data; boundary=z", ok_part},                                   // no closing delimiter
      {"multipart/form-data; boundary=z", "--z\r\nContent-Disposition: form-data; name=\"a\"\r\n"},  // header never ends
      {"multipart/form-data; boundary=z", "--z\r\nContent-Type: text/plain\r\n\r\nx\r\n--z--"},     // no disposition
      {"multipart/form-data; boundary=z", "--z\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--z--"},
      {"multipart/form-data; boundary=z", "--z\r\nContent-Disposition: form-data\r\n\r\nx\r\n--z--"},
      {"multipart/form-data; boundary=z", "--z\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n--z--"},
      {"multipart/form-data; boundary=z", "--z\r\nno colon here\r\n\r\nx\r\n--z--"},
      {"multipart/form-data; boundary=z", "--zjunk\r\n"},
  };
  for (const auto& [type, body] : cases) {
    EXPECT_THROW(decode_multipart_form(type, body), InvalidValue) << type << " | " << body;
  }
}

}  // namespace
}  // namespace moorlet
