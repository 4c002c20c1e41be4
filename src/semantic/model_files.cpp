// Fetching the embedding model into the data directory (see model_files.h).

#include "semantic/model_files.h"

#include "semantic/hub_download.h"
#include "storage/database.h"

namespace moorlet {

std::filesystem::path model_dir() {
  return std::filesystem::path(data_dir()) / "models" / "snowflake-arctic-embed-s";
}

void ensure_model(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  // Only these two files decide whether to return early; when either is missing, the loop also
  // fetches an absent tokenizer_config.json.
  if (std::filesystem::exists(dir / "model.onnx") && std::filesystem::exists(dir / "tokenizer.json")) {
    return;
  }
  for (const ModelFile& file : MODEL_FILES) {
    const std::filesystem::path local = dir / file.local_name;
    // Checked per file, so a missing tokenizer.json does not make model.onnx download again.
    if (std::filesystem::exists(local)) continue;
    hub_download(MODEL_ID, file.repository_path, local);
  }
}

}  // namespace moorlet
