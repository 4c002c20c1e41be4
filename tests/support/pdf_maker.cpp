// The test PDF writer (see pdf_maker.h).
#include "support/pdf_maker.h"

#include <zlib.h>

#include <stdexcept>

namespace moorlet::testing {
namespace {

std::string escape_pdf_string(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string deflate(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                data.size(), 9) != Z_OK) {
    throw std::runtime_error("deflate failed");
  }
  out.resize(size);
  return out;
}

// Objects numbered from 1 in the order added, then the table and trailer.
class PdfWriter {
 public:
  int add(const std::string& body) {
    objects_.push_back(body);
    return static_cast<int>(objects_.size());
  }
  void set(int number, const std::string& body) { objects_[number - 1] = body; }
  std::string finish(int root, int info) const {
    std::string out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects_.size(); ++i) {
      offsets.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + objects_[i] + "\nendobj\n";
    }
    std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects_.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
      char line[24];
      snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
      out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects_.size() + 1) + " /Root " + std::to_string(root) +
           " 0 R";
    if (info > 0) out += " /Info " + std::to_string(info) + " 0 R";
    out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
  }

 private:
  std::vector<std::string> objects_;
};

std::string stream_object(const std::string& content, bool compress) {
  if (!compress) return "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
  std::string packed = deflate(content);
  return "<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode >>\nstream\n" + packed +
         "\nendstream";
}

std::string content_of(const PdfPage& page) {
  if (!page.raw_content.empty()) return page.raw_content;
  std::string content;
  int y = 750;
  for (const std::string& line : page.lines) {
    content += "BT /F1 12 Tf 72 " + std::to_string(y) + " Td (" + escape_pdf_string(line) + ") Tj ET\n";
    y -= 16;
  }
  return content;
}

}  // namespace

std::string make_pdf(const std::vector<PdfPage>& pages, const std::string& title) {
  PdfWriter w;
  int catalog = w.add("");
  int tree = w.add("");
  int font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string kids;
  for (const PdfPage& page : pages) {
    int content = w.add(stream_object(content_of(page), page.compress));
    int leaf = w.add("<< /Type /Page /Parent " + std::to_string(tree) +
                     " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + std::to_string(font) +
                     " 0 R >> >> /Contents " + std::to_string(content) + " 0 R >>");
    kids += std::to_string(leaf) + " 0 R ";
  }
  w.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  w.set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  int info = title.empty() ? 0 : w.add("<< /Title (" + escape_pdf_string(title) + ") >>");
  return w.finish(catalog, info);
}

std::string make_empty_pages_pdf(int pages) {
  PdfWriter w;
  int catalog = w.add("<< /Type /Catalog /Pages 2 0 R >>");
  int tree = w.add("");
  int content = w.add(stream_object("", false));
  std::string kids;
  kids.reserve(static_cast<std::size_t>(pages) * 10);
  for (int i = 0; i < pages; ++i) {
    int leaf = w.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                     std::to_string(content) + " 0 R >>");
    kids += std::to_string(leaf) + " 0 R ";
  }
  w.set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  return w.finish(catalog, 0);
}

}  // namespace moorlet::testing
