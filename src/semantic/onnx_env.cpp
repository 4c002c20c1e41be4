// The process-wide ONNX Runtime environment (see onnx_env.h).
#include "semantic/onnx_env.h"

#include <dlfcn.h>

#include <mutex>

namespace moorlet {

namespace {

using GetApiBase = const OrtApiBase* (*)();

// The library the build found (its full path, so the program runs from the
// build tree without LD_LIBRARY_PATH), then the usual search by name.
constexpr const char* LIBRARY_CANDIDATES[] = {MOORLET_ONNXRUNTIME_LIBRARY, "libonnxruntime.so.1"};

// Set once the library is loaded; guarded by the mutex in load_onnx_runtime.
const OrtApiBase* api_base = nullptr;

const OrtApiBase* open_runtime() {
  std::string errors;
  for (const char* candidate : LIBRARY_CANDIDATES) {
    // Never closed: sessions and the environment live as long as the process.
    void* library = dlopen(candidate, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* error = dlerror();
      errors += std::string(errors.empty() ? "" : "; ") + (error ? error : candidate);
      continue;
    }
    auto get_api_base = reinterpret_cast<GetApiBase>(dlsym(library, "OrtGetApiBase"));
    const OrtApiBase* base = get_api_base ? get_api_base() : nullptr;
    if (base == nullptr || base->GetApi(ORT_API_VERSION) == nullptr) {
      throw Ort::Exception(std::string(candidate) + " is not an ONNX Runtime of API version " +
                               std::to_string(ORT_API_VERSION) + " or later",
                           ORT_FAIL);
    }
    return base;
  }
  throw Ort::Exception("Cannot load ONNX Runtime: " + errors, ORT_FAIL);
}

}  // namespace

void load_onnx_runtime() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (api_base != nullptr) return;
  const OrtApiBase* base = open_runtime();
  Ort::InitApi(base->GetApi(ORT_API_VERSION));
  api_base = base;
}

Ort::Env& onnx_env() {
  load_onnx_runtime();
  // A function-local static is created once even when several threads race
  // to the first call; if the constructor throws, the next call tries again.
  // Warnings and errors only: ONNX Runtime's info lines would flood the
  // console, whose lines the rest of the program owns.
  static Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "moorlet");
  return env;
}

std::string onnx_runtime_version() {
  load_onnx_runtime();
  // Ort::GetVersionString would call the library's entry point by its link
  // name, which this program does not link.
  return api_base->GetVersionString();
}

}  // namespace moorlet
