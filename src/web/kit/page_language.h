// The language the pages declare on <html lang>, so that browsers pick
// fonts, hyphenation and translation offers and screen readers pick a voice.
// It is the `page_language` setting, set in its own section of the settings
// page.
//
// Thread-safe: the setting is read and written through the connection pool.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "records/records.h"

namespace moorlet {

inline constexpr std::string_view PAGE_LANGUAGE_KEY = "page_language";
inline constexpr std::string_view DEFAULT_PAGE_LANGUAGE = "en";

// The longest tag accepted. Language tags in real use stay far below it; 35
// characters is what RFC 5646 asks every implementation to keep at least.
inline constexpr size_t MAX_LANGUAGE_TAG = 35;

// True when `tag` has the shape of a language tag: at most MAX_LANGUAGE_TAG
// characters, subtags of 1 to 8 ASCII letters or digits joined by "-", the
// first of letters only ("en", "pt-BR", "zh-Hant-TW", "de-CH-1996"). Whether
// the subtags are registered is not checked; browsers ignore a tag they do
// not know.
bool is_language_tag(std::string_view tag);

// The language section of the settings form: the field, labelled, with the
// stored tag (or the default), or, for a refused form (`typed` not null),
// what was typed; escaped.
std::string language_settings_html(const FormValues* typed = nullptr);

// Why the language field of a submitted settings form cannot be stored, as
// an HTML message for the settings page, or "" when it can: a field that is
// not empty once trimmed must be a language tag (is_language_tag).
std::string language_settings_refusal(const FormValues& body);

// Stores the submitted language field, trimmed; an emptied field stores the
// default. REQUIRES: language_settings_refusal found nothing wrong.
void save_language_settings(const FormValues& body);

}  // namespace moorlet
