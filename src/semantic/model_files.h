// Where the embedding model lives on disk and how it gets there.
//
// The model is fetched from the Hub the first time it is needed and kept in
// MODEL_DIR under the data directory; a file already there is never fetched
// again (a broken one must be removed by the user).
//
// Thread-safety: ensure_model() may run on several threads, but two runs for
// the same folder at once would both download; the loader calls it under its
// own lock.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

namespace moorlet {

// Hub repository of the embedding model.
inline constexpr std::string_view MODEL_ID = "Snowflake/snowflake-arctic-embed-s";

// One file of the model: its name in MODEL_DIR and in the repository.
struct ModelFile {
  std::string_view local_name;
  std::string_view repository_path;
};

// In fetching order. tokenizer_config.json is fetched and kept, but nothing
// reads it and its absence alone never causes a fetch.
inline constexpr std::array<ModelFile, 3> MODEL_FILES = {{
    {"model.onnx", "onnx/model_quantized.onnx"},
    {"tokenizer.json", "tokenizer.json"},
    {"tokenizer_config.json", "tokenizer_config.json"},
}};

// {data directory}/models/snowflake-arctic-embed-s
std::filesystem::path model_dir();

// Makes sure model.onnx and tokenizer.json are in `dir` (created with its
// parents when missing), fetching each missing file of MODEL_FILES from
// MODEL_ID in order. Files fetched before a failure stay, so the next attempt
// fetches only what is still missing. Throws what hub_download() throws, or
// std::filesystem::filesystem_error when the folder cannot be made.
void ensure_model(const std::filesystem::path& dir);

}  // namespace moorlet
