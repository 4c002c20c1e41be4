// Resource advertisement parsing (and the msgpack decoder under it): any
// plaintext is refused or yields fields within the stated limits that pack
// and parse back to the same advertisement. The first byte picks the bz2
// decompressor instead, with a small output bound that must hold.
#include <cstdlib>

#include "reticulum/compression.h"
#include "reticulum/resource_advertisement.h"

using namespace reticulum;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && data[0] == 'B') {
    constexpr size_t LIMIT = 4096;
    std::optional<Bytes> out = bz2_decompress(data + 1, size - 1, LIMIT);
    if (out && out->size() > LIMIT) std::abort();
    return 0;
  }
  Bytes plaintext(data, data + size);
  std::optional<ResourceAdvertisement> adv = ResourceAdvertisement::parse(plaintext);
  if (!adv) return 0;
  if (adv->transfer_size > RESOURCE_MAX_TRANSFER || adv->parts == 0 || adv->segment_index == 0 ||
      adv->segment_index > adv->segments || adv->hash.size() != 32 || adv->hashmap.size() % MAP_HASH_SIZE != 0) {
    std::abort();
  }
  std::optional<ResourceAdvertisement> again = ResourceAdvertisement::parse(adv->pack());
  if (!again || again->hash != adv->hash || again->hashmap != adv->hashmap || again->flags != adv->flags ||
      again->request_id != adv->request_id || again->parts != adv->parts) {
    std::abort();
  }
  return 0;
}
