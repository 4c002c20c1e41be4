// The "largest document" field of the settings form: how large a document
// (a PDF) may be when it is saved, stored in MiB under MAX_DOCUMENT_SETTING
// (acquire/document_fetch.h). Pages keep their own 16 MiB limit.
//
// Thread-safe: reads and writes the settings store only.
#pragma once

#include <string>

#include "records/records.h"

namespace moorlet {

// The section of the settings form: the field, labelled, with the stored
// value (or the default), or, for a refused form (`typed` not null), what
// was typed; escaped.
std::string document_settings_html(const FormValues* typed = nullptr);

// Why the submitted field cannot be stored, as an HTML message, or "" when
// it can: absent (a form without the field changes nothing), or a whole
// number from MIN_DOCUMENT_MIB to MAX_DOCUMENT_MIB.
std::string document_settings_refusal(const FormValues& body);

// Stores the submitted field when there is one.
// REQUIRES: document_settings_refusal found nothing wrong.
void save_document_settings(const FormValues& body);

}  // namespace moorlet
