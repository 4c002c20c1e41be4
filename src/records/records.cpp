// Request and response records (see records.h).
#include "records/records.h"

#include <algorithm>

#include "base/url_codec.h"

namespace moorlet {

// Names match by exact bytes, found by a linear scan. An empty value would be stored, so callers
// filter those out first.
void FormValues::add(std::string_view name, std::string value) {
  for (auto& [key, values] : entries_) {
    if (key == name) {
      values.push_back(std::move(value));
      return;
    }
  }
  entries_.emplace_back(std::string(name), std::vector<std::string>{std::move(value)});
}

// The pointer refers to the stored string; a later add may move it and leave the pointer dangling.
const std::string* FormValues::first(std::string_view name) const {
  for (const auto& [key, values] : entries_) {
    if (key == name && !values.empty()) return &values.front();
  }
  return nullptr;
}

std::string FormValues::first_or(std::string_view name, std::string_view fallback) const {
  const std::string* value = first(name);
  return value ? *value : std::string(fallback);
}

const std::vector<std::string>& FormValues::all(std::string_view name) const {
  // One shared empty list, so the returned reference stays valid when the name is absent.
  static const std::vector<std::string> kNone;
  for (const auto& [key, values] : entries_) {
    if (key == name) return values;
  }
  return kNone;
}

void Headers::set(std::string_view name, std::string value) {
  for (auto& [key, current] : entries_) {
    // The comparison is case-sensitive: names differing only in case become separate entries.
    if (key == name) {
      current = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::string(name), std::move(value));
}

const std::string* Headers::get(std::string_view name) const {
  for (const auto& [key, value] : entries_) {
    if (key == name) return &value;
  }
  return nullptr;
}

FormValues decode_form(std::string_view text) {
  FormValues form;
  auto decode = [](std::string_view raw) {
    std::string plus(raw);
    // Must precede percent-decoding, so that an escaped plus survives: "a%2Bb+c" becomes "a+b c".
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return percent_decode(plus);
  };
  size_t start = 0;
  // Ends because start passes the size after the last field: for "a=1&" it goes 0, 4, 5, and the
  // empty field at 4 is skipped.
  while (start <= text.size()) {
    size_t amp = text.find('&', start);
    if (amp == std::string_view::npos) amp = text.size();
    std::string_view field = text.substr(start, amp - start);
    start = amp + 1;
    // Only the first "=" splits, so "a=b=c" stores "b=c" under "a".
    size_t eq = field.find('=');
    if (field.empty() || eq == std::string_view::npos || eq + 1 == field.size()) continue;
    form.add(decode(field.substr(0, eq)), decode(field.substr(eq + 1)));
  }
  return form;
}

}  // namespace moorlet
