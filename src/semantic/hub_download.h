// Download client for files of a model repository on the Hugging Face Hub.
//
// A file is fetched from {endpoint}/{repo}/resolve/main/{path}, following the
// Hub's redirects (to its file store) over HTTP or HTTPS only. The endpoint is
// https://huggingface.co unless the environment variable HF_ENDPOINT names
// another, as the Hub's own client allows (a mirror, or a local stand-in).
//
// The file is written beside its destination under a temporary name and
// renamed into place only once it is complete, so an interrupted download
// never leaves a truncated file where the caller looks for a whole one.
//
// Thread-safety: safe to call from several threads at once (one curl handle
// per call), provided they write different destinations.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace moorlet {

inline constexpr std::string_view DEFAULT_HUB_ENDPOINT = "https://huggingface.co";

// The endpoint in use: HF_ENDPOINT when set and non-empty, else the default;
// without a trailing slash.
std::string hub_endpoint();

// The address of `path` in repository `repo` (default revision).
std::string hub_file_url(std::string_view repo, std::string_view path);

// Fetches `path` of `repo` into the file `destination`, replacing it.
// REQUIRES: the destination's folder exists.
// Throws HttpError for an HTTP error status (404 for a missing file),
// ConnectionFailure when the server cannot be reached or the transfer breaks
// off, and std::filesystem::filesystem_error when the file cannot be written.
// On any failure the destination is left as it was.
void hub_download(std::string_view repo, std::string_view path,
                  const std::filesystem::path& destination);

}  // namespace moorlet
