// Proves the build links the fetched ONNX Runtime and the test binary loads it
// through its RUNPATH (no LD_LIBRARY_PATH): a runtime that did not load would
// fail before main, and a wrong one would report another version.
#include "semantic/onnx_env.h"

#include <gtest/gtest.h>

namespace moorlet {
namespace {

TEST(OnnxEnvTest, LoadsTheRuntimeAndSharesOneEnvironment) {
  EXPECT_EQ(onnx_runtime_version().rfind("1.29.", 0), 0u) << onnx_runtime_version();
  Ort::Env& env = onnx_env();
  EXPECT_NE(static_cast<OrtEnv*>(env), nullptr);
  EXPECT_EQ(&onnx_env(), &env);
  // Session options are the next thing a model loader makes; building them
  // exercises the C API table beyond the version call.
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(1);
}

}  // namespace
}  // namespace moorlet
