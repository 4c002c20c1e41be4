// The icon (see favicon.h). SVG keeps it a few hundred bytes of text that
// every current browser draws at any size.
#include "web/kit/favicon.h"

namespace moorlet {

const std::string_view FAVICON_SVG =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\">"
    "<rect width=\"16\" height=\"16\" rx=\"3\" fill=\"#2e4a3f\"/>"
    "<circle cx=\"11\" cy=\"5\" r=\"2.2\" fill=\"#f0c75e\"/>"
    "<path d=\"M0 12.5C3 9 6 9.5 8.5 11S13 11 16 9.5V16H0z\" fill=\"#9bbf8a\"/>"
    "</svg>";

namespace {

// Percent-encodes what would end the attribute, start a fragment or be read
// as an escape; everything else of the picture stays readable.
std::string data_url(std::string_view svg) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out = "data:image/svg+xml,";
  for (char c : svg) {
    if (c == '"' || c == '#' || c == '%' || c == '<' || c == '>' || c == ' ' || c == '&' ||
        c == '\'') {
      out += '%';
      out += HEX[static_cast<unsigned char>(c) >> 4];
      out += HEX[static_cast<unsigned char>(c) & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

const std::string& favicon_data_url() {
  static const std::string url = data_url(FAVICON_SVG);
  return url;
}

Response handle_favicon() {
  Response response;
  response.status = 200;
  response.content_type = "image/svg+xml";
  response.body = std::string(FAVICON_SVG);
  // The icon never changes within a version; a browser need not ask on
  // every page.
  response.headers.set("Cache-Control", "max-age=86400");
  return response;
}

}  // namespace moorlet
