// One ONNX model loaded into ONNX Runtime on the CPU, as the embedding model
// and the cross-encoder both use it: three int64 inputs of shape
// rows x columns (input_ids, attention_mask, token_type_ids), and the first
// output read back as 32-bit floats.
//
// Thread-safety: run() is const and may be called from many threads at once
// (ONNX Runtime sessions allow concurrent runs).
#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace moorlet {

class OnnxModel {
 public:
  // Loads `file` with the CPU execution provider as the only provider.
  // Throws Ort::Exception when ONNX Runtime cannot load it, and InvalidValue
  // when its inputs are not exactly the three named above or its first
  // output is not a float tensor.
  explicit OnnxModel(const std::filesystem::path& file);

  OnnxModel(const OnnxModel&) = delete;
  OnnxModel& operator=(const OnnxModel&) = delete;

  // The first output of one run, owned by ONNX Runtime's value.
  struct Output {
    Ort::Value value{nullptr};
    std::vector<std::int64_t> shape;
    const float* data() const { return value.GetTensorData<float>(); }
    std::size_t size() const;
  };

  // Runs the model on a rows x columns batch. The three inputs are row-major
  // and each rows * columns long; they are only read.
  // Throws Ort::Exception when the run fails.
  Output run(std::size_t rows, std::size_t columns, std::span<const std::int64_t> input_ids,
             std::span<const std::int64_t> attention_mask,
             std::span<const std::int64_t> token_type_ids) const;

 private:
  // Loads the runtime before any Ort:: member exists: even a null session
  // calls into the runtime when it is destroyed.
  struct RuntimeLoaded {
    RuntimeLoaded();
  };
  [[no_unique_address]] RuntimeLoaded runtime_;
  std::filesystem::path file_;
  // Run() is const on the session but the C++ wrapper marks it non-const.
  mutable Ort::Session session_{nullptr};
  std::string output_name_;
};

}  // namespace moorlet
