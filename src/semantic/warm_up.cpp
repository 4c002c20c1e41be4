// The start-up warm-up thread (see warm_up.h).

#include "semantic/warm_up.h"

#include <iostream>
#include <thread>

#include "semantic/embedding_model.h"
#include "semantic/index_build.h"
#include "semantic/reranker.h"
#include "storage/settings.h"

namespace moorlet {

void preload_embeddings(std::ostream& console) {
  try {
    if (!semantic_search_enabled()) {
      console << "Semantic search disabled." << std::endl;
      return;
    }
    get_session();
    build_index();
    if (get_setting("use_reranker", "0") == "1") {
      get_reranker();
      console << "Semantic search ready (with reranker)." << std::endl;
    } else {
      console << "Semantic search ready." << std::endl;
    }
  } catch (const std::exception& error) {
    // Background work must never take the program down; the line tells the
    // user why searches stay keyword-only for now.
    console << "Semantic search unavailable: " << error.what() << std::endl;
  }
}

void start_semantic_warm_up() {
  std::thread([] { preload_embeddings(std::cout); }).detach();
}

}  // namespace moorlet
