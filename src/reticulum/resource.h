// Resources: payloads too large for one link packet, moved over an ACTIVE
// link as numbered slices of one link token.
//
// Sender, per segment of at most MAX_EFFICIENT_SIZE bytes:
//   body    = bz2(segment) if that is smaller, else the segment
//   token   = link token of (4 random bytes || body), sliced into parts of
//             resource_sdu(mtu) bytes
//   r       = 4 random bytes; h = H(segment || r); proof = H(segment || h)
//   hashmap = first 4 bytes of H(part || r) for each part, re-drawn with a
//             new r until no map hash repeats within the collision guard
//             window, so a receiver can place every part unambiguously
// The receiver asks for parts by map hash a window at a time (growing the
// window while rounds complete), asks for more of the hashmap when it runs
// out, decrypts and checks the whole, and proves it.
//
// Both classes are driven by their Link with the transport lock held, except
// prepare_segment(), which is pure and slow (compression, encryption) and is
// run without the lock.
//
// Thread-safety: see above; no internal locking.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "reticulum/bytes.h"
#include "reticulum/resource_advertisement.h"
#include "reticulum/token.h"

namespace reticulum {

class Link;

constexpr size_t WINDOW_INITIAL = 4;
constexpr size_t WINDOW_MIN = 2;
constexpr size_t WINDOW_MAX_SLOW = 4;
constexpr size_t WINDOW_MAX_NORMAL = 10;
constexpr size_t WINDOW_MAX_FAST = 75;
constexpr size_t WINDOW_FLEXIBILITY = 4;
constexpr int FAST_RATE_ROUNDS = 4;              // consecutive fast rounds before the window may grow to 75
constexpr int SLOW_RATE_ROUNDS = 2;              // consecutive slow rounds before it is capped at 4
constexpr double RATE_FAST = 6250;               // bytes per second (50 kbit/s)
constexpr double RATE_VERY_SLOW = 250;           // bytes per second (2 kbit/s)
constexpr int MAX_ADV_RETRIES = 4;
constexpr int MAX_RETRIES = 16;                  // request rounds without progress
constexpr double PART_TIMEOUT_FACTOR = 4;        // x RTT before the RTT is calibrated
constexpr double PART_TIMEOUT_FACTOR_CALIBRATED = 2;
constexpr double PROOF_TIMEOUT_FACTOR = 3;
constexpr double HMU_WAIT_FACTOR = 3.5;
constexpr double SENDER_GRACE = 10.0;
constexpr double PROCESSING_GRACE = 1.0;
// Map hashes are unique within any window of this many parts.
constexpr size_t collision_guard(size_t hashmap_max) { return 2 * WINDOW_MAX_FAST + hashmap_max; }

// One segment ready to advertise.
struct PreparedSegment {
  Bytes token;          // the encrypted segment, sliced into parts on demand
  Bytes hash;           // h
  Bytes random_hash;    // r
  Bytes expected_proof;
  Bytes hashmap;        // 4 bytes per part
  size_t parts = 0;
  bool compressed = false;
};

// Builds one segment. `plaintext` is the segment's uncompressed data.
PreparedSegment prepare_segment(const Token& token, const Bytes& plaintext, size_t sdu, size_t hashmap_max);

class ResourceSender {
 public:
  enum class State { PREPARING, ADVERTISED, TRANSFERRING, COMPLETE, FAILED };

  // Splits `data` into segments and prepares the first (slow: call without
  // the transport lock). `flags` may carry REQUEST or RESPONSE with
  // `request_id`.
  ResourceSender(std::shared_ptr<const Token> token, Bytes data, uint8_t flags, std::optional<Bytes> request_id,
                 size_t mtu, size_t link_mdu);

  State state() const { return state_; }
  const Bytes& hash() const { return segment_.hash; }
  uint64_t segment_index() const { return segment_index_; }
  uint8_t flags() const { return flags_; }
  const std::optional<Bytes>& request_id() const { return request_id_; }

  // Driven by the link (transport lock held).
  void advertise(Link& link, double now);
  void handle_request(Link& link, const Bytes& plaintext, double now);
  // True when `body` proves the current segment.
  bool handle_proof(Link& link, const Bytes& body, double now);
  void tick(Link& link, double now);
  // Local failure: tells the receiver (when `tell_peer`) and stops.
  void cancel(Link& link, bool tell_peer);
  // Prepares segment `index` (1-based) off the lock; then install it.
  PreparedSegment prepare(uint64_t index) const;
  void install(PreparedSegment segment, uint64_t index);

 private:
  Bytes advertisement() const;
  Bytes part(size_t index) const;

  std::shared_ptr<const Token> token_;
  std::shared_ptr<const Bytes> data_;
  uint8_t flags_;
  std::optional<Bytes> request_id_;
  size_t sdu_;
  size_t hashmap_max_;
  uint64_t segments_;
  uint64_t segment_index_ = 1;
  Bytes original_hash_;
  PreparedSegment segment_;
  State state_ = State::PREPARING;
  int adv_retries_ = 0;
  double adv_sent_ = 0;
  double last_activity_ = 0;
  size_t search_base_ = 0;     // lowest part the receiver may still miss
  std::vector<bool> sent_;
  size_t sent_count_ = 0;
};

class ResourceReceiver {
 public:
  enum class State { TRANSFERRING, COMPLETE, FAILED };

  ResourceReceiver(ResourceAdvertisement adv, size_t mtu, size_t link_mdu, size_t max_data_size);

  State state() const { return state_; }
  const Bytes& hash() const { return adv_.hash; }
  const ResourceAdvertisement& advertisement() const { return adv_; }
  // Share of this segment's parts received.
  double progress() const { return static_cast<double>(received_count_) / static_cast<double>(adv_.parts); }

  // Sends the next part request (or the same again after a time-out).
  void request_next(Link& link, double now);
  // True when `part` belongs to this resource (and was stored).
  bool receive_part(Link& link, const Bytes& part, double now);
  void handle_hashmap_update(Link& link, const Bytes& body, double now);
  void tick(Link& link, double now);
  void cancel(Link& link, bool tell_peer);
  // All parts in: decrypt, decompress, verify, prove. Returns the segment's
  // data, or nullopt (and FAILED) when it is corrupt.
  std::optional<Bytes> assemble(Link& link, const Token& token);
  bool all_received() const { return received_count_ == adv_.parts; }

 private:
  size_t expected_size(size_t index) const;
  void advance_lowest_missing();

  ResourceAdvertisement adv_;
  size_t sdu_;
  size_t hashmap_max_;
  size_t max_data_size_;
  State state_ = State::TRANSFERRING;
  std::vector<Bytes> parts_;
  std::vector<bool> received_;
  size_t received_count_ = 0;
  Bytes hashmap_;              // known map hashes, 4 bytes each
  size_t lowest_missing_ = 0;
  std::set<size_t> outstanding_;
  bool waiting_hashmap_ = false;
  size_t window_ = WINDOW_INITIAL;
  size_t window_min_ = WINDOW_MIN;
  size_t window_max_ = WINDOW_MAX_NORMAL;
  int fast_rounds_ = 0;
  int slow_rounds_ = 0;
  bool calibrated_ = false;
  int retries_ = 0;
  double last_activity_ = 0;
  double round_start_ = 0;
  size_t round_bytes_ = 0;
};

}  // namespace reticulum
