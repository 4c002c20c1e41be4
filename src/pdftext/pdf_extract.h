// The text of a PDF as moorlet-pdftext writes it, apart from the process
// around it, so that the fuzz target runs the same code.
#pragma once

#include <cstddef>
#include <string>

// Exit statuses the reader tells apart (acquire/pdf_text.cpp).
inline constexpr int EXIT_NEEDS_PASSWORD = 3;
inline constexpr int EXIT_NOT_A_PDF = 4;

// Reads the PDF in `data`; on success (0) `out` holds the Title field on its
// first line, then the pages' texts separated by form feeds. Otherwise
// EXIT_NEEDS_PASSWORD or EXIT_NOT_A_PDF, and `out` is empty.
int extract_pdf_text(const char* data, std::size_t size, std::string& out);
