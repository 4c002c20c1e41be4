// The "largest document" setting (see document_settings.h).
#include "web/settings/document_settings.h"

#include <charconv>

#include "acquire/document_fetch.h"
#include "base/escape.h"
#include "base/text.h"
#include "storage/settings.h"

namespace moorlet {
namespace {

constexpr const char* FIELD = "max_document_mib";

bool is_allowed(std::string_view text, std::size_t& mib) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mib);
  return error == std::errc() && end == text.data() + text.size() && mib >= MIN_DOCUMENT_MIB &&
         mib <= MAX_DOCUMENT_MIB;
}

}  // namespace

std::string document_settings_html(const FormValues* typed) {
  const std::string value =
      typed != nullptr ? typed->first_or(FIELD) : std::to_string(largest_document() >> 20);
  return "<h2>documents</h2><label>largest document <input name=\"" + std::string(FIELD) +
         "\" type=\"number\" min=\"" + std::to_string(MIN_DOCUMENT_MIB) + "\" max=\"" +
         std::to_string(MAX_DOCUMENT_MIB) + "\" value=\"" + esc(value) +
         "\" size=\"6\"> MiB</label><br><small>PDFs up to this size are saved with their text; web pages "
         "stay limited to 16 MiB.</small><br><br>";
}

std::string document_settings_refusal(const FormValues& body) {
  const std::string* typed = body.first(FIELD);
  if (typed == nullptr) return "";
  std::size_t mib = 0;
  if (is_allowed(trim_white_space(*typed), mib)) return "";
  return "Nothing saved: the largest document must be a whole number of MiB from " +
         std::to_string(MIN_DOCUMENT_MIB) + " to " + std::to_string(MAX_DOCUMENT_MIB) + ", not '" +
         esc(trim_white_space(*typed)) + "'.";
}

void save_document_settings(const FormValues& body) {
  const std::string* typed = body.first(FIELD);
  std::size_t mib = 0;
  if (typed != nullptr && is_allowed(trim_white_space(*typed), mib)) {
    set_setting(MAX_DOCUMENT_SETTING, std::to_string(mib));
  }
}

}  // namespace moorlet
