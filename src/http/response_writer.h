// The bytes of HTTP/1.0 answers: the head of a response record, in the order
// the front end promises browsers, and the server's own error answer. Pure
// functions, thread-safe; the caller sends the bytes.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "records/records.h"

namespace moorlet {

// The value of the Server header on every answer.
inline constexpr std::string_view SERVER_NAME = "Moorlet";

// Security headers the front end sends on every normal answer, before the
// record's own headers.
inline constexpr std::string_view FRONT_END_CONTENT_SECURITY_POLICY =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:";

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") for `when`.
std::string http_date(std::time_t when);

// Status line, Server, Date, Content-Type (the record's, or HTML), the
// front end's security headers, then the record's headers in their order,
// and the blank line. No Content-Length: the connection is closed after the
// body. Header lines are ISO-8859-1 on the wire.
// Throws InvalidValue, before anything is sent, when the record cannot be
// sent as it is: a status outside 100..999, a header name that is not a
// token, or a value with a line break or a character outside ISO-8859-1.
std::string format_response_head(const Response& response, std::string_view date);

// The server's own error answer: the message as reason phrase, Server, Date,
// "Connection: close", an HTML Content-Type and Content-Length, then a short
// page with the code, the escaped message and the code's explanation. The
// page is left out when `with_body` is false (answers to HEAD), though
// Content-Length still gives its size, as it must for HEAD.
std::string format_error_answer(int status, std::string_view message, std::string_view date,
                                bool with_body);

}  // namespace moorlet
