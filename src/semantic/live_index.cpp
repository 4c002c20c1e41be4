// The live nearest-neighbour index (see live_index.h).

#include "semantic/live_index.h"

#include <hnswlib/hnswlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace moorlet {

namespace {

// hnswlib's index and the space it measures in, which must outlive it.
struct Hnsw {
  explicit Hnsw(std::size_t capacity)
      : space(DIMS), index(&space, capacity, HNSW_M, HNSW_EF_CONSTRUCTION) {
    index.setEf(HNSW_EF);
  }
  // Declared before `index` because members are built in declaration order and destroyed in
  // reverse: the index takes &space in its constructor and must be gone before the space is.
  hnswlib::InnerProductSpace space;
  hnswlib::HierarchicalNSW<float> index;
};

struct LiveIndex {
  std::mutex lock;
  std::unique_ptr<Hnsw> hnsw;       // null when no index exists
  std::vector<std::int64_t> ids;    // label -> chunk id
};

LiveIndex& live() {
  static LiveIndex* instance = new LiveIndex;  // used by daemon threads until exit
  return *instance;
}

// Cosine space: the inner product of unit vectors. A zero vector stays zero
// (every distance to it is 1).
std::vector<float> unit(std::span<const float> v) {
  double sum = 0.0;
  for (float x : v) sum += static_cast<double>(x) * x;
  // The tiny addend keeps a zero vector from dividing by zero and is lost in rounding for ordinary
  // norms: (3, 4) has norm 5 and becomes (0.6, 0.8).
  const float norm = static_cast<float>(std::sqrt(sum)) + 1e-30f;
  std::vector<float> out(v.begin(), v.end());
  for (float& x : out) x /= norm;
  return out;
}

// Adds rows [0, rows) of `vectors` with labels first_label + i. Large
// batches are spread over the cores; hnswlib allows concurrent insertion.
void add_rows(Hnsw& hnsw, const EmbeddingMatrix& vectors, std::size_t first_label) {
  // The label comes from the row number, not from the order of insertion, so workers may finish in
  // any order and label i still matches entry i of the id list.
  const auto add = [&](std::size_t i) {
    const std::vector<float> v = unit(vectors.row(i));
    hnsw.index.addPoint(v.data(), static_cast<hnswlib::labeltype>(first_label + i));
  };
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  // With 8 threads, up to 32 rows are added on the calling thread and 33 or more are shared out.
  // The max above covers hardware_concurrency() returning 0 when it cannot tell.
  if (threads == 1 || vectors.rows <= threads * 4) {
    for (std::size_t i = 0; i < vectors.rows; ++i) add(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      try {
        // fetch_add hands each row to exactly one worker, and a worker ends once its number is
        // past the last row.
        for (std::size_t i; (i = next.fetch_add(1)) < vectors.rows;) add(i);
      } catch (...) {
        std::lock_guard<std::mutex> guard(failure_lock);
        failure = std::current_exception();
        // Moves the counter to the end so that the other workers stop after their current row. The
        // exception is carried to the caller because one leaving a thread function would end the
        // process.
        next = vectors.rows;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

void add_to_index(std::span<const std::int64_t> chunk_ids, const EmbeddingMatrix& vectors) {
  LiveIndex& state = live();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!state.hnsw) {
    state.hnsw = std::make_unique<Hnsw>(INITIAL_CAPACITY);
    state.ids.clear();
  }
  const std::size_t needed = state.ids.size() + chunk_ids.size();
  const std::size_t capacity = state.hnsw->index.max_elements_;
  // With 1000 vectors held and 100 added, 1100 exceeds 1024 and the capacity becomes 2200.
  if (needed > capacity) state.hnsw->index.resizeIndex(std::max(2 * needed, 2 * capacity));
  // The length of `ids` is the first free label, so the new ids are appended only after this call.
  add_rows(*state.hnsw, vectors, state.ids.size());
  state.ids.insert(state.ids.end(), chunk_ids.begin(), chunk_ids.end());
}

void replace_live_index(std::vector<std::int64_t> chunk_ids, const EmbeddingMatrix& vectors) {
  auto fresh = std::make_unique<Hnsw>(std::max(chunk_ids.size(), INITIAL_CAPACITY));
  // Runs before the lock is taken, so an exception here leaves the live index untouched.
  add_rows(*fresh, vectors, 0);
  LiveIndex& state = live();
  std::unique_ptr<Hnsw> old;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    // Index and id list change under one lock, so a search cannot look up labels of one in the
    // list of the other.
    old = std::exchange(state.hnsw, std::move(fresh));
    state.ids = std::move(chunk_ids);
  }
  // `old` is freed here, outside the lock.
}

void clear_live_index() {
  LiveIndex& state = live();
  // Declared before the guard, so it is destroyed after the guard and the index is freed with the
  // lock already released.
  std::unique_ptr<Hnsw> old;
  std::lock_guard<std::mutex> guard(state.lock);
  old = std::move(state.hnsw);
  state.ids.clear();
}

bool live_index_ready() {
  LiveIndex& state = live();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.hnsw && !state.ids.empty();
}

LiveIndexState live_index_state() {
  LiveIndex& state = live();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!state.hnsw) return {};
  return {true, state.ids.size(), state.hnsw->index.max_elements_};
}

std::vector<std::pair<std::int64_t, float>> nearest_chunks(std::span<const float> query,
                                                           std::size_t k) {
  const std::vector<float> q = unit(query);
  LiveIndex& state = live();
  std::lock_guard<std::mutex> guard(state.lock);
  std::vector<std::pair<std::int64_t, float>> out;
  if (!state.hnsw || state.ids.empty()) return out;
  k = std::min(k, state.ids.size());
  if (k == 0) return out;
  auto heap = state.hnsw->index.searchKnn(q.data(), k);  // farthest on top
  out.resize(heap.size());
  // The farthest result comes off first, so slots fill from the back: three results go to 2, 1, 0.
  for (std::size_t i = heap.size(); i-- > 0; heap.pop()) {
    const auto& [distance, label] = heap.top();
    // The distance is 1 minus the inner product, so 0.25 gives a similarity of 0.75.
    out[i] = {state.ids[label], 1.0f - distance};
  }
  return out;
}

}  // namespace moorlet
