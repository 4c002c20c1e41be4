// The live index at 100,000 random unit vectors of 384 dimensions: rebuild
// time from the chunks table, recall@10 against brute force, and query time.
//
//   bench_hnsw [VECTORS] [QUERIES]
//
// Two kinds of data are measured, each with queries drawn the same way:
//  - uniform: independent Gaussian components, normalised. The hardest case
//    there is for an approximate index: in 384 dimensions every point is
//    almost as far from a query as its true nearest neighbours are.
//  - latent-32: vectors made from 32 random coordinates mapped linearly into
//    the 384 dimensions, then normalised. Sentence embeddings likewise fill
//    only a low-dimensional part of their space.
// Each query asks for 10 neighbours (search width ef 50) and for 300, which
// is what semantic search asks for (3 x 100; hnswlib then searches 300 wide).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench_util.h"
#include "semantic/embedding_blob.h"
#include "semantic/index_build.h"
#include "semantic/live_index.h"
#include "storage/database.h"

namespace moorlet {
namespace {

void normalise(std::span<float> v) {
  double sum = 0;
  for (float x : v) sum += static_cast<double>(x) * x;
  for (float& x : v) x = static_cast<float>(x / std::sqrt(sum));
}

std::vector<std::int64_t> brute_force_top10(const std::vector<float>& data, std::size_t n,
                                            std::span<const float> q) {
  std::vector<std::pair<float, std::int64_t>> scored(n);
  for (std::size_t i = 0; i < n; ++i) {
    float dot = 0;
    for (std::size_t d = 0; d < DIMS; ++d) dot += data[i * DIMS + d] * q[d];
    scored[i] = {dot, static_cast<std::int64_t>(i + 1)};  // chunk ids start at 1
  }
  std::partial_sort(scored.begin(), scored.begin() + 10, scored.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(scored[i].second);
  return ids;
}

struct Result {
  double recall;
  double p50_ms, p99_ms;
};

Result measure(const std::vector<std::vector<float>>& queries, const std::vector<float>& data,
               std::size_t n, std::size_t k) {
  std::size_t found = 0;
  std::vector<double> times;
  for (const auto& q : queries) {
    const auto start = std::chrono::steady_clock::now();
    const auto nearest = nearest_chunks(q, k);
    times.push_back(bench::seconds_since(start) * 1000.0);
    const auto truth = brute_force_top10(data, n, q);
    for (std::size_t i = 0; i < std::min<std::size_t>(10, nearest.size()); ++i) {
      found += std::count(truth.begin(), truth.end(), nearest[i].first);
    }
  }
  std::sort(times.begin(), times.end());
  return {static_cast<double>(found) / (10.0 * queries.size()), times[times.size() / 2],
          times[times.size() * 99 / 100]};
}

// `n` unit vectors of 384 components, row after row. With `latent` 0 the
// components are independent; otherwise they are linear in `latent` random
// coordinates through `basis` (latent x 384).
std::vector<float> make_vectors(std::size_t n, std::size_t latent, const std::vector<float>& basis,
                                std::mt19937& rng) {
  std::normal_distribution<float> normal;
  std::vector<float> out(n * DIMS, 0.0f);
  std::vector<float> z(latent);
  for (std::size_t i = 0; i < n; ++i) {
    std::span<float> row(out.data() + i * DIMS, DIMS);
    if (latent == 0) {
      for (float& x : row) x = normal(rng);
    } else {
      for (float& x : z) x = normal(rng);
      for (std::size_t k = 0; k < latent; ++k) {
        for (std::size_t d = 0; d < DIMS; ++d) row[d] += z[k] * basis[k * DIMS + d];
      }
    }
    normalise(row);
  }
  return out;
}

void run(const char* name, std::size_t n, std::size_t query_count, std::size_t latent) {
  std::mt19937 rng(3);
  std::normal_distribution<float> normal;
  std::vector<float> basis(latent * DIMS);
  for (float& x : basis) x = normal(rng);
  const std::vector<float> data = make_vectors(n, latent, basis, rng);
  {
    PooledConnection db = get_db();
    db->exec("DELETE FROM chunks");
    db->exec("DELETE FROM sqlite_sequence WHERE name = 'chunks'");  // ids from 1 again
    db->exec("INSERT OR IGNORE INTO pages (id, url, title, body) VALUES (1, 'https://bench.test/', 'b', '')");
    Statement insert = db->prepare(
        "INSERT INTO chunks (page_id, chunk_index, chunk_text, embedding) VALUES (1, ?, 'c', ?)");
    for (std::size_t i = 0; i < n; ++i) {
      const std::string blob = encode_embedding(std::span<const float>(data.data() + i * DIMS, DIMS));
      insert.bind(1, static_cast<std::int64_t>(i)).bind_blob(2, blob.data(), blob.size()).run();
    }
    db->commit();
  }

  const double rss_before = bench::resident_mib();
  const auto start = std::chrono::steady_clock::now();
  const double cpu = bench::process_cpu_seconds();
  build_index();
  const double rebuild_s = bench::seconds_since(start);
  const double rebuild_cpu = bench::process_cpu_seconds() - cpu;
  const LiveIndexState state = live_index_state();
  std::printf("%s: rebuild of %zu vectors (slices of %zu rows): %.1f s (%.1f CPU s); index holds "
              "%zu, capacity %zu; memory %.0f -> %.0f MiB\n",
              name, n, BATCH_SIZE, rebuild_s, rebuild_cpu, state.vectors, state.capacity,
              rss_before, bench::resident_mib());

  const std::vector<float> flat = make_vectors(query_count, latent, basis, rng);
  std::vector<std::vector<float>> queries;
  for (std::size_t i = 0; i < query_count; ++i) {
    queries.emplace_back(flat.begin() + i * DIMS, flat.begin() + (i + 1) * DIMS);
  }
  for (std::size_t k : {10u, 300u}) {
    const Result r = measure(queries, data, n, k);
    std::printf("%s, k=%zu: recall@10 %.3f, p50 %.3f ms, p99 %.3f ms\n", name, k, r.recall,
                r.p50_ms, r.p99_ms);
  }
}

}  // namespace
}  // namespace moorlet

int main(int argc, char** argv) {
  using namespace moorlet;
  const std::size_t n = argc > 1 ? std::stoul(argv[1]) : 100000;
  const std::size_t query_count = argc > 2 ? std::stoul(argv[2]) : 200;
  bench::ScratchData scratch;
  run("uniform", n, query_count, 0);
  run("latent-32", n, query_count, 32);
  return 0;
}
