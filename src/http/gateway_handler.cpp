// The HTTP front end's request handling (see gateway_handler.h). A request
// goes: head (read by the accept loop) -> checks (Host, method, body length)
// -> body -> build_request -> dispatch -> format_response_head -> socket. Everything
// before the first byte of an answer can still turn into a clean error
// answer; after it, a failure can only end the connection.
#include "http/gateway_handler.h"

#include <cstdio>
#include <ctime>

#include "base/errors.h"
#include "base/utf8.h"
#include "http/client_connection.h"
#include "http/request_log.h"
#include "http/request_record.h"
#include "http/response_writer.h"
#include "web/multipart_form.h"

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

GatewayHandler::GatewayHandler(FrontEnd front_end, int port, bool check_host,
                               ServerOptions options)
    : front_end_(std::move(front_end)), port_(port), check_host_(check_host), options_(std::move(options)) {
  if (!options_.console) options_.console = [](const std::string& line) { print_line(stdout, line); };
  if (!options_.errors) options_.errors = [](const std::string& line) { print_line(stderr, line); };
}

void GatewayHandler::log_message(std::string_view text) {
  options_.console("[Gateway] " + std::string(text));
}

void GatewayHandler::report(const std::string& peer, const std::string& text) {
  options_.errors("HTTP connection from " + peer + ": " + text);
}

void GatewayHandler::failed() {
  if (front_end_.on_failure) front_end_.on_failure();
}

GatewayHandler::Answer GatewayHandler::error_answer(int status, std::string_view message,
                                                    const RequestHead& head) {
  log_message(std::to_string(status));
  log_message(printable(mask_request_line(head.request_line)));
  return {format_error_answer(status, message, now_date(), head.method != "HEAD"), ""};
}

GatewayHandler::Answer GatewayHandler::forward(const RequestHead& head, std::string_view body,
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

void GatewayHandler::serve(Socket client, const SocketAddress& peer, HeadReader reader,
                           Clock::time_point deadline) {
  ClientConnection connection(std::move(client), peer);
  try {
    auto send = [&](const Answer& answer, const RequestHead& head) {
      try {
        connection.write_all(answer.head, answer.body);
      } catch (const ConnectionBroken& error) {
        report(connection.peer(), "answer to \"" + printable(mask_request_line(head.request_line)) +
                         "\" cut short: " + error.what());
      }
    };

    const HeadParse& parsed = reader.parsed();
    const RequestHead& head = parsed.head;
    if (parsed.outcome == HeadParse::Outcome::REFUSED) {
      send(error_answer(parsed.status, parsed.message, head), head);
      return;
    }
    if (check_host_) {
      const std::string* host = head.header("Host");
      if (host != nullptr && !is_loopback_host(*host)) {
        send(error_answer(400, "Host not allowed", head), head);
        return;
      }
    }
    if (head.method != "GET" && head.method != "POST") {
      send(error_answer(501, "Unsupported method ('" + head.method + "')", head), head);
      return;
    }

    std::string& buffer = reader.buffer();
    std::string_view body;
    if (head.method == "POST") {
      BodyLength length = declared_body_length(head);
      if (length.status != 0) {
        send(error_answer(length.status, length.message, head), head);
        return;
      }
      while (buffer.size() - parsed.length < length.length) {
        if (!connection.read_some(buffer, deadline)) {
          report(connection.peer(), "closed before the request body was complete");
          return;
        }
      }
      body = std::string_view(buffer).substr(parsed.length, length.length);
      // A form with a file upload: its parts become the same form values a
      // urlencoded body gives, and a file's bytes may be in any encoding.
      const std::string* type = head.header("Content-Type");
      if (type != nullptr && is_multipart_form(*type)) {
        FormValues parts;
        try {
          parts = decode_multipart_form(*type, body);
        } catch (const InvalidValue&) {
          send(error_answer(400, "Bad multipart/form-data body", head), head);
          return;
        }
        send(forward(head, body, &parts), head);
        return;
      }
      if (!is_valid_utf8(body)) {
        send(error_answer(400, "Request body is not valid UTF-8", head), head);
        return;
      }
    }
    send(forward(head, body), head);
  } catch (const std::exception& error) {
    report(connection.peer(), error.what());
  }
}

}  // namespace moorlet
