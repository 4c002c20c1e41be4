// Fuzzes form decoding, which every query string and form body from the
// browser goes through: names and values must come out as UTF-8 text, and
// no field may be kept with an empty value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "records/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  moorlet::FormValues form = moorlet::decode_form(text);
  size_t fields = 0;
  for (const auto& [name, values] : form) {
    if (!moorlet::is_valid_utf8(name) || values.empty()) std::abort();
    for (const auto& value : values) {
      if (value.empty() || !moorlet::is_valid_utf8(value)) std::abort();
      ++fields;
    }
  }
  // Every kept field needs at least "=y" and a separator from the next.
  if (fields > (size + 1) / 3) std::abort();
  return 0;
}
