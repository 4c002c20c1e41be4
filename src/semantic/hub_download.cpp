// Fetching model files from the Hub (see hub_download.h) with libcurl.

#include "semantic/hub_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "base/curl_library.h"
#include "base/errors.h"

namespace moorlet {

namespace {

// Give up on a server that does not answer within this time...
constexpr long CONNECT_TIMEOUT_S = 30;
// ...or on a transfer that moves less than LOW_SPEED_BYTES a second for
// LOW_SPEED_S seconds. There is no limit on the whole transfer: the model is
// tens of megabytes and a slow line must still be able to finish it.
constexpr long LOW_SPEED_BYTES = 1;
constexpr long LOW_SPEED_S = 60;
// The Hub sends one redirect (to its file store); allow a few more.
constexpr long MAX_REDIRECTS = 10;
constexpr const char* USER_AGENT = "Moorlet/1.0";

// A file being written beside its destination. Removed on destruction
// unless commit() renamed it into place.
class PartFile {
 public:
  explicit PartFile(const std::filesystem::path& destination) : destination_(destination) {
    std::string pattern = destination.string() + ".part-XXXXXX";
    fd_ = mkstemp(pattern.data());
    if (fd_ < 0) fail("Could not create a file beside", destination_);
    path_ = pattern;
  }
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Appends; false on a write error (errno tells which).
  bool write(const char* data, std::size_t size) {
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // Makes the content durable, gives it the permissions of an ordinary file
  // (mkstemp makes it private to the user) and renames it into place.
  void commit() {
    if (::fchmod(fd_, 0644) != 0 || ::fsync(fd_) != 0) fail("Could not write", path_);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("Could not write", path_);
    std::filesystem::rename(path_, destination_);
    path_.clear();
  }

 private:
  [[noreturn]] static void fail(const char* what, const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
  }

  std::filesystem::path destination_;
  std::filesystem::path path_;  // empty once renamed
  int fd_ = -1;
};

struct Transfer {
  PartFile* file;
  int write_errno = 0;  // set when the file refused a write
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (!transfer->file->write(data, size * count)) {
    transfer->write_errno = errno;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }
  return size * count;
}

}  // namespace

std::string hub_endpoint() {
  const char* env = std::getenv("HF_ENDPOINT");
  std::string endpoint = env && *env ? env : std::string(DEFAULT_HUB_ENDPOINT);
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  return endpoint;
}

std::string hub_file_url(std::string_view repo, std::string_view path) {
  return hub_endpoint() + "/" + std::string(repo) + "/resolve/main/" + std::string(path);
}

void hub_download(std::string_view repo, std::string_view path,
                  const std::filesystem::path& destination) {
  const std::string url = hub_file_url(repo, path);
  PartFile file(destination);
  Transfer transfer{&file};
  char error[CURL_ERROR_SIZE] = "";

  CurlHandle curl = new_curl_handle();
  CURL* h = curl.get();
  curl_functions().easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_functions().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_functions().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_functions().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_functions().easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  curl_functions().easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_functions().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_functions().easy_setopt(h, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_S);
  curl_functions().easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, LOW_SPEED_BYTES);
  curl_functions().easy_setopt(h, CURLOPT_LOW_SPEED_TIME, LOW_SPEED_S);
  curl_functions().easy_setopt(h, CURLOPT_USERAGENT, USER_AGENT);
  curl_functions().easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_functions().easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_functions().easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  const CURLcode rc = curl_functions().easy_perform(h);
  if (rc == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_functions().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    throw HttpError(static_cast<int>(status),
                    "Could not download " + url + ": HTTP " + std::to_string(status));
  }
  if (rc == CURLE_WRITE_ERROR && transfer.write_errno != 0) {
    throw std::filesystem::filesystem_error(
        "Could not write the download of " + url, destination,
        std::error_code(transfer.write_errno, std::generic_category()));
  }
  if (rc != CURLE_OK) {
    throw ConnectionFailure("Could not download " + url + ": " +
                            (*error ? std::string(error) : curl_functions().easy_strerror(rc)));
  }
  file.commit();
}

}  // namespace moorlet
