// The PDF path: what the fetcher decides of an answer's first bytes, and the
// text extraction the moorlet-pdftext child runs on whatever a site sends.
// The child's limits bound a hang or a blow-up in the program; here
// AddressSanitizer looks for the memory faults those limits cannot show.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "acquire/document_kind.h"
#include "pdftext/pdf_extract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  moorlet::classify_document("application/pdf", bytes);
  std::string text;
  extract_pdf_text(bytes.data(), bytes.size(), text);
  return 0;
}
