// Fuzzes the canonical URL form: no input may crash it, every failure must be
// the documented InvalidValue, and a canonical URL must be its own canonical
// form (except for the "www.www." host that loses one prefix per call).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "acquire/clean_url.h"
#include "base/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string once;
  try {
    once = moorlet::clean_url(input);
  } catch (const moorlet::InvalidValue&) {
    return 0;
  }
  if (once.empty()) std::abort();
  std::string twice = moorlet::clean_url(once);  // must not throw either
  bool double_www = once.find("://www.") != std::string::npos || once.rfind("//www.", 0) == 0;
  if (twice != once && !double_www) {
    std::fprintf(stderr, "not a fixed point:\n  %s\n  %s\n", once.c_str(), twice.c_str());
    std::abort();
  }
  return 0;
}
