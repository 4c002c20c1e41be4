// The process-wide ONNX Runtime environment (see onnx_env.h).
#include "semantic/onnx_env.h"

namespace moorlet {

Ort::Env& onnx_env() {
  // A function-local static is created once even when several threads race
  // to the first call; if the constructor throws, the next call tries again.
  // Warnings and errors only: ONNX Runtime's info lines would flood the
  // console, whose lines the rest of the program owns.
  static Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "moorlet");
  return env;
}

std::string onnx_runtime_version() { return Ort::GetVersionString(); }

}  // namespace moorlet
