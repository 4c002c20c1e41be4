// Decoding of a multipart/form-data body (a form with a file upload) into the
// same form values a urlencoded body gives, so that a handler need not know
// how its form was sent: every text part and every file's bytes is stored
// under its field name, in the order of the parts.
//
// Text parts are what the browser typed into a field, in the page's encoding
// (UTF-8): bytes that are not valid UTF-8 become U+FFFD, as in a urlencoded
// body. A file part (one whose Content-Disposition names a filename) keeps
// its bytes exactly: a file may be in any encoding and its reader decides.
// A part with an empty value (an empty field, no file chosen) is left out,
// as a urlencoded body leaves out an empty field.
//
// Pure function; thread-safe.
#pragma once

#include <string_view>

#include "records/records.h"

namespace moorlet {

// The longest boundary the format allows.
inline constexpr std::size_t MAX_BOUNDARY_CHARS = 70;

// True when a Content-Type header value names multipart/form-data (in any
// letter case), whatever its parameters.
bool is_multipart_form(std::string_view content_type);

// The form values of `body`, sent with the Content-Type header value
// `content_type` ("multipart/form-data; boundary=..."). Throws InvalidValue
// when the content type is not multipart/form-data or names no usable
// boundary, when the body does not begin with a delimiter or lacks the
// closing one, and when a part's header block is unterminated or names no
// form-data field.
FormValues decode_multipart_form(std::string_view content_type, std::string_view body);

}  // namespace moorlet
