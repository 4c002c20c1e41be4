// The export document. Only what is needed to save the pages again goes out:
// the address, the title for the reader of the file, and the user's note.
// Tags, summaries and bodies stay behind; pages tagged "private" are
// exported like all others, since the file is the user's own.
//
// A batch is up to MAX_EXPORT rows, so the text is written straight from the
// rows instead of through a JSON tree: building and then dumping ten thousand
// objects costs as much as reading them. The text is the one to_json_text
// gives for the same array, character for character (two-space indent,
// everything outside ASCII as \uXXXX); a value that is not valid UTF-8 is
// left to the JSON library, which knows how to replace its bad bytes.
#include "web/transfer/export_page.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "base/errors.h"
#include "base/utf8.h"
#include "storage/database.h"
#include "web/kit/json.h"
#include "web/kit/page_ids.h"
#include "web/kit/responses.h"

namespace moorlet {

namespace {

// Rows to skip for `batch`. A negative batch skips nothing; a batch so far
// out that the count would overflow skips everything there is.
int64_t batch_offset(int64_t batch) {
  if (batch <= 0) return 0;
  if (batch > std::numeric_limits<int64_t>::max() / MAX_EXPORT) {
    return std::numeric_limits<int64_t>::max();
  }
  return batch * MAX_EXPORT;
}

void append_u_escape(std::string& out, uint32_t unit) {
  static const char HEX[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(unit >> shift) & 0xF];
}

bool needs_no_escape(unsigned char byte) {
  return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
}

// `value` as a JSON string literal, escaped as to_json_text escapes it.
void append_string(std::string& out, std::string_view value) {
  if (!is_valid_utf8(value)) {
    out += to_json_text(ordered_json(std::string(value)));
    return;
  }
  out += '"';
  for (size_t i = 0; i < value.size();) {
    // Most text is printable ASCII that goes out as it is: copy it in runs.
    size_t run = i;
    while (run < value.size() && needs_no_escape(static_cast<unsigned char>(value[run]))) ++run;
    if (run > i) {
      out.append(value, i, run - i);
      i = run;
      if (i == value.size()) break;
    }
    const unsigned char byte = static_cast<unsigned char>(value[i]);
    if (byte < 0x80) {
      ++i;
      switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (byte < 0x20 || byte == 0x7F) {
            append_u_escape(out, byte);
          } else {
            out += static_cast<char>(byte);
          }
      }
      continue;
    }
    // A valid multi-byte sequence: its length from the lead byte.
    const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    uint32_t code_point = byte & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      code_point = (code_point << 6) | (static_cast<unsigned char>(value[i + k]) & 0x3F);
    }
    i += length;
    if (code_point > 0xFFFF) {
      append_u_escape(out, 0xD7C0 + (code_point >> 10));
      append_u_escape(out, 0xDC00 + (code_point & 0x3FF));
    } else {
      append_u_escape(out, code_point);
    }
  }
  out += '"';
}

}  // namespace

Response handle_export(const FormValues& query) {
  const std::string batch_text = query.first_or("batch", "0");
  const std::optional<int64_t> batch = parse_integer(batch_text);
  if (!batch) throw InvalidValue("Invalid batch number: " + batch_text);

  // Room for a full batch of typical rows at once: growing a document of a
  // megabyte or more step by step copies it over and over, and maps fresh
  // memory each time. Space a short batch leaves unused is never written,
  // so it costs next to nothing.
  constexpr size_t TYPICAL_ROW_BYTES = 160;
  std::string document;
  document.reserve(MAX_EXPORT * TYPICAL_ROW_BYTES);
  document = "[";
  {
    PooledConnection db = get_db();
    // The batch's first row is found by position in idx_pages_id, so a late
    // batch does not read every page of the batches before it.
    Statement select = db->prepare(
        "SELECT url, title, note FROM pages "
        "WHERE id >= (SELECT id FROM pages ORDER BY id LIMIT 1 OFFSET ?) "
        "ORDER BY id LIMIT ?");
    select.bind_all(batch_offset(*batch), MAX_EXPORT);
    bool first = true;
    while (select.step()) {
      document += first ? "\n  {\n    \"url\": " : ",\n  {\n    \"url\": ";
      first = false;
      append_string(document, select.text(0));
      document += ",\n    \"title\": ";
      if (select.is_null(1)) {
        document += "null";
      } else {
        append_string(document, select.text(1));
      }
      document += ",\n    \"note\": ";
      append_string(document, select.text(2));
      document += "\n  }";
    }
    if (!first) document += '\n';
  }
  document += ']';

  Response response;
  response.content_type = "application/json";
  response.body = std::move(document);
  response.headers.set("Content-Disposition", "attachment; filename=moorlet-export.json");
  return response;
}

}  // namespace moorlet
