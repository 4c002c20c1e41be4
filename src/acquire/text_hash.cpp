// The content hash of stored text (see text_hash.h). White space is folded
// first because the extractor's line breaks follow the page's markup, which a
// site may change without changing a word. The folded text goes to the
// digest through a small buffer, so a page's text is never copied whole.
#include "acquire/text_hash.h"

#include <openssl/evp.h>

#include <memory>
#include <new>

namespace moorlet {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The folded text is hashed in pieces of this size.
constexpr std::size_t FOLD_BUFFER_BYTES = 16384;

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// SHA-256 in memory fails only when memory runs out.
void check(int result) {
  if (result != 1) throw std::bad_alloc();
}

}  // namespace

std::optional<std::string> text_hash(std::string_view text) {
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context) throw std::bad_alloc();
  check(EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr));

  // The folded text goes to the digest a buffer at a time: a call per word
  // would cost more than the hashing itself.
  char buffer[FOLD_BUFFER_BYTES];
  std::size_t used = 0;
  bool any = false;
  bool pending_space = false;
  for (char c : text) {
    if (is_space(c)) {
      pending_space = any;
      continue;
    }
    if (used + 2 > sizeof buffer) {
      check(EVP_DigestUpdate(context.get(), buffer, used));
      used = 0;
    }
    if (pending_space) buffer[used++] = ' ';
    buffer[used++] = c;
    pending_space = false;
    any = true;
  }
  if (!any) return std::nullopt;
  check(EVP_DigestUpdate(context.get(), buffer, used));

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  check(EVP_DigestFinal_ex(context.get(), digest, &length));
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(HEX[digest[i] >> 4]);
    out.push_back(HEX[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace moorlet
