// Embedding throughput on a model of the real one's shape (BERT, 12 layers,
// hidden 384, 12 heads, FFN 1536, vocabulary 30,522, dense layers dynamically
// quantized; random weights, made by scripts/gen_onnx_fixtures.py bench), for
// pages of 512-token chunks stored through store_embeddings.
//
//   bench_embedding MODEL_DIR [CHUNKS]
//
// Reports chunks per second end to end, the share of the time spent outside
// ONNX Runtime's Run call (tokenizing, building tensors, pooling,
// normalising, storing rows, adding to the live index), and memory with the
// model loaded.
//
// The time outside Run is bounded from above by running the very same path
// with the probe stand-in model, whose Run is nearly free: whatever that path
// costs is all the work the system does around the model.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "semantic/chunking.h"
#include "semantic/embedding_model.h"
#include "semantic/live_index.h"
#include "semantic/model_files.h"
#include "semantic/vector_store.h"
#include "storage/database.h"

namespace moorlet {
namespace {

// 508 vocabulary words per paragraph: with "[CLS]", "bench", ":" and "[SEP]"
// each chunk is exactly 512 tokens.
constexpr std::size_t WORDS_PER_CHUNK = 508;

std::string make_body(std::size_t chunks, std::mt19937& rng) {
  std::uniform_int_distribution<int> word(0, 30000);
  std::string body;
  for (std::size_t c = 0; c < chunks; ++c) {
    if (c) body += "\n\n";
    for (std::size_t w = 0; w < WORDS_PER_CHUNK; ++w) body += (w ? " w" : "w") + std::to_string(word(rng));
  }
  return body;
}

void link_model(const std::filesystem::path& model, const std::filesystem::path& tokenizer) {
  const std::filesystem::path dir = model_dir();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink(std::filesystem::absolute(model), dir / "model.onnx");
  std::filesystem::create_symlink(std::filesystem::absolute(tokenizer), dir / "tokenizer.json");
  forget_loaded_model();
}

struct Timing {
  double wall = 1e30;  // seconds
  double cpu = 1e30;   // CPU seconds of the whole process
};

// Time to store one page of `chunks` chunks (the best of `runs`).
Timing time_store(std::size_t chunks, std::size_t runs, std::mt19937& rng) {
  Timing best;
  for (std::size_t r = 0; r < runs; ++r) {
    const std::string body = make_body(chunks, rng);
    PooledConnection db = get_db();
    db->prepare("INSERT INTO pages (url, title, body) VALUES (?, 'Bench', ?)")
        .bind_all("https://bench.test/" + std::to_string(rng()), body)
        .run();
    db->commit();
    const std::int64_t page = db->last_insert_rowid();
    const auto start = std::chrono::steady_clock::now();
    const double cpu = bench::process_cpu_seconds();
    store_embeddings(page, "Bench", body, *db);
    best.wall = std::min(best.wall, bench::seconds_since(start));
    best.cpu = std::min(best.cpu, bench::process_cpu_seconds() - cpu);
  }
  return best;
}

// Time of the model's Run calls alone over the batches of a fresh page.
Timing time_runs(const EmbeddingModel& model, std::size_t chunks, std::mt19937& rng) {
  const auto texts = chunk_text("Bench", make_body(chunks, rng));
  Timing run{0, 0};
  for (std::size_t start = 0; start < texts.size(); start += EMBEDDING_BATCH) {
    const std::vector<std::string> batch_texts(
        texts.begin() + start, texts.begin() + std::min(texts.size(), start + EMBEDDING_BATCH));
    const BatchEncoding batch = model.encode(batch_texts);
    const auto run_start = std::chrono::steady_clock::now();
    const double cpu = bench::process_cpu_seconds();
    model.run(batch);
    run.wall += bench::seconds_since(run_start);
    run.cpu += bench::process_cpu_seconds() - cpu;
  }
  return run;
}

}  // namespace
}  // namespace moorlet

int main(int argc, char** argv) {
  using namespace moorlet;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MODEL_DIR [CHUNKS]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path model = argv[1];
  const std::size_t chunks = argc > 2 ? std::stoul(argv[2]) : 64;
  bench::ScratchData scratch;
  std::mt19937 rng(11);

  {  // the chunks really are 512 tokens
    const auto texts = chunk_text("Bench", make_body(2, rng));
    const Tokenizer tokenizer = Tokenizer::from_file(model / "tokenizer.json");
    std::printf("chunk length: %zu chunks of %zu tokens\n", texts.size(),
                tokenizer.encode(texts[0]).input_ids.size());
  }

  const double rss_before = bench::resident_mib();
  link_model(model / "model.onnx", model / "tokenizer.json");
  const auto load_start = std::chrono::steady_clock::now();
  get_session();
  const double load_s = bench::seconds_since(load_start);
  const double rss_loaded = bench::resident_mib();

  // Real model: end to end, and its Run calls alone on the same batches.
  const Timing total = time_store(chunks, 2, rng);
  const double rss_running = bench::resident_mib();
  const double rss_peak = bench::peak_resident_mib();
  const Timing run = time_runs(get_session(), chunks, rng);

  // The same path around a model whose Run costs next to nothing.
  link_model(MOORLET_SOURCE_DIR "/tests/fixtures/onnx/probe/model.onnx", model / "tokenizer.json");
  const Timing around = time_store(chunks, 3, rng);
  const Timing probe_run = time_runs(get_session(), chunks, rng);
  const double outside_cpu = around.cpu - probe_run.cpu;

  std::printf("model load: %.2f s\n", load_s);
  std::printf("memory: %.0f MiB before load, %.0f MiB loaded, %.0f MiB at peak while "
              "embedding, %.0f MiB after\n",
              rss_before, rss_loaded, rss_peak, rss_running);
  std::printf("store_embeddings, %zu chunks of 512 tokens: %.2f s = %.2f chunks/s "
              "(%.2f CPU s = %.3f CPU s per chunk)\n",
              chunks, total.wall, chunks / total.wall, total.cpu, total.cpu / chunks);
  std::printf("Run calls alone: %.2f s (%.2f CPU s)\n", run.wall, run.cpu);
  std::printf("work around Run (probe model, Run included): %.4f s = %.2f%% of the total "
              "(%.4f CPU s = %.2f%%)\n",
              around.wall, 100.0 * around.wall / (around.wall + run.wall), around.cpu,
              100.0 * around.cpu / (around.cpu + run.cpu));
  std::printf("the same less the probe's own Run calls (%.4f CPU s): %.4f CPU s = %.2f%%\n",
              probe_run.cpu, outside_cpu, 100.0 * outside_cpu / (outside_cpu + run.cpu));
  return 0;
}
