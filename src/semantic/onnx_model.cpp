// ONNX Runtime sessions for the semantic models (see onnx_model.h).

#include "semantic/onnx_model.h"

#include <algorithm>
#include <array>

#include "base/errors.h"
#include "semantic/onnx_env.h"

namespace moorlet {

namespace {

constexpr std::array<const char*, 3> INPUT_NAMES = {"input_ids", "attention_mask",
                                                    "token_type_ids"};

Ort::SessionOptions session_options() {
  Ort::SessionOptions options;  // CPU execution provider only: none is added
  options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
  // Idle worker threads would otherwise spin between runs and take the CPU
  // from the HTTP thread and the mesh, which share the same few cores.
  options.AddConfigEntry("session.intra_op.allow_spinning", "0");
  // Notes about the graph (unused initializers and the like) mean nothing to
  // the user and would clutter the console; errors still come through.
  options.SetLogSeverityLevel(ORT_LOGGING_LEVEL_ERROR);
  return options;
}

}  // namespace

std::size_t OnnxModel::Output::size() const {
  std::size_t n = 1;
  for (std::int64_t d : shape) n *= static_cast<std::size_t>(std::max<std::int64_t>(d, 0));
  return n;
}

OnnxModel::RuntimeLoaded::RuntimeLoaded() { load_onnx_runtime(); }

OnnxModel::OnnxModel(const std::filesystem::path& file) : file_(file) {
  Ort::Env& env = onnx_env();
  session_ = Ort::Session(env, file.c_str(), session_options());

  Ort::AllocatorWithDefaultOptions allocator;
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < session_.GetInputCount(); ++i) {
    inputs.push_back(session_.GetInputNameAllocated(i, allocator).get());
  }
  std::vector<std::string> wanted(INPUT_NAMES.begin(), INPUT_NAMES.end());
  std::vector<std::string> sorted = inputs;
  std::sort(sorted.begin(), sorted.end());
  std::sort(wanted.begin(), wanted.end());
  if (sorted != wanted) {
    std::string names;
    for (const std::string& name : inputs) names += (names.empty() ? "" : ", ") + name;
    throw InvalidValue(file.string() +
                       " must take the inputs input_ids, attention_mask and token_type_ids; it takes " +
                       (names.empty() ? std::string("none") : names));
  }
  if (session_.GetOutputCount() == 0) throw InvalidValue(file.string() + " has no output");
  output_name_ = session_.GetOutputNameAllocated(0, allocator).get();
  Ort::TypeInfo type = session_.GetOutputTypeInfo(0);
  if (type.GetONNXType() != ONNX_TYPE_TENSOR ||
      type.GetTensorTypeAndShapeInfo().GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    throw InvalidValue(file.string() + ": its first output must be a float tensor");
  }
}

OnnxModel::Output OnnxModel::run(std::size_t rows, std::size_t columns,
                                 std::span<const std::int64_t> input_ids,
                                 std::span<const std::int64_t> attention_mask,
                                 std::span<const std::int64_t> token_type_ids) const {
  const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const std::array<std::int64_t, 2> shape = {static_cast<std::int64_t>(rows),
                                             static_cast<std::int64_t>(columns)};
  // The tensors borrow the caller's buffers; ONNX Runtime only reads inputs,
  // so casting away const is safe.
  const auto tensor = [&](std::span<const std::int64_t> values) {
    return Ort::Value::CreateTensor<std::int64_t>(memory, const_cast<std::int64_t*>(values.data()),
                                                  values.size(), shape.data(), shape.size());
  };
  std::array<Ort::Value, 3> inputs = {tensor(input_ids), tensor(attention_mask),
                                      tensor(token_type_ids)};
  const char* output_name = output_name_.c_str();
  // A batch of 32 chunks of 512 tokens needs close to 2 GB of intermediate
  // tensors. The arena keeps its memory for reuse within the run but hands
  // it back at the end, rather than holding it for the life of the process
  // after the first reindex; measured, this costs no noticeable time.
  Ort::RunOptions run_options;
  run_options.AddConfigEntry("memory.enable_memory_arena_shrinkage", "cpu:0");
  std::vector<Ort::Value> outputs = session_.Run(run_options, INPUT_NAMES.data(),
                                                 inputs.data(), inputs.size(), &output_name, 1);
  Output out;
  out.value = std::move(outputs.front());
  out.shape = out.value.GetTensorTypeAndShapeInfo().GetShape();
  return out;
}

}  // namespace moorlet
