// The "largest document" setting (see document_settings.h).
#include "web/settings/document_settings.h"

#include <optional>

#include "acquire/document_fetch.h"
#include "base/escape.h"
#include "base/text.h"
#include "storage/settings.h"

namespace moorlet {
namespace {

// Shows, checks and stores one number field of the settings form, found under the same name in
// each step. The form's handler asks for a refusal before it saves anything, and both steps trim
// and parse the text alike, so what passes the check is what gets stored.
constexpr const char* FIELD = "max_document_mib";

}  // namespace

std::string document_settings_html(const FormValues* typed) {
  // The limit is held in bytes and the field shows MiB: 67108864 >> 20 gives 64.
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
  if (document_mib(trim_white_space(*typed))) return "";
  // The settings page inserts this message as raw HTML, so the typed text must be escaped here.
  return "Nothing saved: the largest document must be a whole number of MiB from " +
         std::to_string(MIN_DOCUMENT_MIB) + " to " + std::to_string(MAX_DOCUMENT_MIB) + ", not '" +
         esc(trim_white_space(*typed)) + "'.";
}

void save_document_settings(const FormValues& body) {
  const std::string* typed = body.first(FIELD);
  if (typed == nullptr) return;
  // Stores the parsed number rather than the typed text, so " 64 " is kept as "64".
  if (const std::optional<std::size_t> mib = document_mib(trim_white_space(*typed))) {
    set_setting(MAX_DOCUMENT_SETTING, std::to_string(*mib));
  }
}

}  // namespace moorlet
