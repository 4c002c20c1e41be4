// The HTTP front end's request handling (see connection_handler.h). A request
// goes: head (read by the accept loop) -> checks (Host, method, body length)
// -> body -> build_request -> dispatch -> format_response_head -> socket. Everything
// before the first byte of an answer can still turn into a clean error
// answer; after it, a failure can only end the connection.
#include "http/connection_handler.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "base/errors.h"
#include "base/utf8.h"
#include "http/client_connection.h"
#include "http/request_log.h"
#include "http/request_record.h"
#include "http/response_writer.h"
#include "records/multipart_form.h"

namespace moorlet {

namespace {

void print_line(std::FILE* stream, const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// A request line for the console: ISO-8859-1 bytes as text, with control
// characters shown as \xNN so that a request cannot drive the terminal.
std::string printable(std::string_view raw) {
  std::string text;
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      text += escaped;
    } else if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

// Bytes of a refused request body read away after the 413 answer, so that
// a browser still sending a file somewhat over the limit reads the answer.
// Past this the connection is closed whatever the client still sends.
constexpr size_t MAX_REFUSED_BODY_DISCARD = 64 * 1024 * 1024;

// The Date header changes once a second; each thread keeps the last one it
// formatted.
std::string now_date() {
  thread_local std::time_t formatted_at = -1;
  thread_local std::string formatted;
  const std::time_t now = std::time(nullptr);
  if (now != formatted_at) {
    formatted = http_date(now);
    formatted_at = now;
  }
  return formatted;
}

}  // namespace

std::string ConnectionHandler::cut_short(const RequestHead& head, std::string_view why) {
  return cut_short(printable(mask_request_line(head.request_line)), why);
}

std::string ConnectionHandler::cut_short(const std::string& request_line, std::string_view why) {
  return "answer to \"" + request_line + "\" cut short: " + std::string(why);
}

ConnectionHandler::ConnectionHandler(FrontEnd front_end, int port, bool check_host,
                               ServerOptions options)
    : front_end_(std::move(front_end)), port_(port), check_host_(check_host), options_(std::move(options)) {
  if (!options_.console) options_.console = [](const std::string& line) { print_line(stdout, line); };
  if (!options_.errors) options_.errors = [](const std::string& line) { print_line(stderr, line); };
}

void ConnectionHandler::log_message(std::string_view text) {
  options_.console("[Gateway] " + std::string(text));
}

void ConnectionHandler::report(const std::string& peer, const std::string& text) {
  options_.errors("HTTP connection from " + peer + ": " + text);
}

void ConnectionHandler::failed() {
  if (front_end_.on_failure) front_end_.on_failure();
}

ConnectionHandler::Answer ConnectionHandler::error_answer(int status, std::string_view message,
                                                    const RequestHead& head) {
  log_message(std::to_string(status));
  log_message(printable(mask_request_line(head.request_line)));
  return {format_error_answer(status, message, now_date(), head.method != "HEAD"), ""};
}

ConnectionHandler::Answer ConnectionHandler::forward(const RequestHead& head, std::string_view body,
                                               FormValues* decoded_body) {
  Request record = build_request(head, decoded_body ? std::string_view() : body, port_);
  if (decoded_body) record.body = std::move(*decoded_body);
  try {
    if (!front_end_.dispatch) throw std::logic_error("no dispatcher is set");
    Response response = front_end_.dispatch(record);
    std::string response_head = format_response_head(response, now_date());
    log_message(printable(mask_request_line(head.request_line)));
    return {std::move(response_head), std::move(response.body)};
  } catch (const ErrorAnswer& error) {
    return error_answer(error.status(), error.what(), head);
  } catch (const std::exception& error) {
    failed();
    return error_answer(502, std::string("Gateway error: ") + error.what(), head);
  } catch (...) {
    failed();
    return error_answer(502, "Gateway error: unknown error", head);
  }
}

std::optional<OutgoingAnswer> ConnectionHandler::serve(Socket client, const SocketAddress& peer,
                                                    HeadReader reader, Clock::time_point deadline) {
  ClientConnection connection(std::move(client), peer);
  const HeadParse& parsed = reader.parsed();
  const RequestHead& head = parsed.head;
  // Sends what the socket takes at once; the rest goes back to the caller.
  auto send = [&](Answer answer, size_t discard = 0) -> std::optional<OutgoingAnswer> {
    OutgoingAnswer out(std::move(connection), std::move(answer.head), std::move(answer.body));
    out.discard_after(discard);
    try {
      if (out.advance() == OutgoingAnswer::Progress::DONE) return std::nullopt;
    } catch (const ConnectionBroken& error) {
      if (!out.sent()) report(peer.to_string(), cut_short(head, error.what()));
      return std::nullopt;
    }
    out.set_request_line(printable(mask_request_line(head.request_line)));
    return out;
  };

  try {
    if (parsed.outcome == HeadParse::Outcome::REFUSED) {
      return send(error_answer(parsed.status, parsed.message, head));
    }
    if (check_host_) {
      const std::string* host = head.header("Host");
      if (host != nullptr && !is_loopback_host(*host)) {
        return send(error_answer(400, "Host not allowed", head));
      }
    }
    if (head.method != "GET" && head.method != "POST") {
      return send(error_answer(501, "Unsupported method ('" + head.method + "')", head));
    }

    std::string& buffer = reader.buffer();
    std::string_view body;
    if (head.method == "POST") {
      const std::string* type = head.header("Content-Type");
      const bool multipart = type != nullptr && is_multipart_form(*type);
      BodyLength length =
          declared_body_length(head, multipart ? MAX_BODY + MAX_MULTIPART_WRAPPING : MAX_BODY);
      if (length.status == 413) {
        // The client is most likely still sending: what it sends is read
        // away after the answer, so that it reads the answer, not a reset.
        const std::string* declared = head.header("Content-Length");
        size_t rest = MAX_REFUSED_BODY_DISCARD;
        size_t value = 0;
        if (std::from_chars(declared->data(), declared->data() + declared->size(), value).ec == std::errc()) {
          rest = std::min(rest, value);
        }
        const size_t arrived = buffer.size() - parsed.length;
        return send(error_answer(length.status, length.message, head), rest - std::min(rest, arrived));
      }
      if (length.status != 0) return send(error_answer(length.status, length.message, head));
      // The body is read into the buffer in one piece, not grown step by
      // step: a large upload would otherwise be copied a few times over and
      // leave a buffer up to twice its size.
      buffer.reserve(parsed.length + length.length);
      while (buffer.size() - parsed.length < length.length) {
        if (!connection.read_some(buffer, deadline)) {
          report(connection.peer(), "closed before the request body was complete");
          return std::nullopt;
        }
      }
      body = std::string_view(buffer).substr(parsed.length, length.length);
      // A form with a file upload: its parts become the same form values a
      // urlencoded body gives, and a file's bytes may be in any encoding.
      if (multipart) {
        FormValues parts;
        try {
          parts = decode_multipart_form(*type, body);
        } catch (const InvalidValue&) {
          return send(error_answer(400, "Bad multipart/form-data body", head));
        }
        for (const auto& [name, values] : parts) {
          for (const std::string& value : values) {
            if (value.size() > MAX_BODY) return send(error_answer(413, "Request body too large", head));
          }
        }
        // The parts hold their own copies: the raw body can go before the
        // request is handled (an upload's file would otherwise be held twice).
        std::string().swap(buffer);
        return send(forward(head, {}, &parts));
      }
      if (!is_valid_utf8(body)) return send(error_answer(400, "Request body is not valid UTF-8", head));
    }
    return send(forward(head, body));
  } catch (const std::exception& error) {
    report(peer.to_string(), error.what());
    return std::nullopt;
  }
}

}  // namespace moorlet
