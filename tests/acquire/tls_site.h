// HTTPS for the fixture servers of netns_fixture.h: throwaway certificate
// authorities made with the openssl tool, and a FixtureTls that serves a
// site certificate for the lab's names (example.com, other.example,
// h0.example to h9.example and both site addresses) on port 443.
//
// Two authorities are made: "trusted" goes into the CA bundle a test hands the
// fetcher (bundle_file()); "stranger" signs an equally valid certificate for
// the same names that no bundle holds.
//
// Needs the openssl tool; link OpenSSL::SSL. Not thread-safe to build; a
// TlsSite serves from any number of connection threads.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "acquire/netns_fixture.h"
#include "support/temp_dir.h"

namespace moorlet::testing {

class TestCertificates {
 public:
  // Makes both authorities and their site certificates; false with `why`
  // when the openssl tool fails.
  bool make(std::string& why) {
    std::string names = "subjectAltName=DNS:example.com,DNS:other.example";
    for (int n = 0; n < 10; ++n) names += ",DNS:h" + std::to_string(n) + ".example";
    names += std::string(",IP:") + SITE_A + ",IP:" + SITE_B;
    std::ofstream(dir_.file("site.ext")) << names << "\n";
    for (const char* ca : {"trusted", "stranger"}) {
      const std::string c = ca;
      const std::string steps[] = {
          "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + c +
              "-ca.key -out " + c + "-ca.pem -days 2 -subj '/CN=Moorlet test CA " + c + "'",
          "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + c +
              "-site.key -out " + c + "-site.csr -subj /CN=example.com",
          "openssl x509 -req -in " + c + "-site.csr -CA " + c + "-ca.pem -CAkey " + c +
              "-ca.key -CAcreateserial -out " + c + "-site.pem -days 2 -extfile site.ext",
      };
      for (const std::string& step : steps) {
        if (std::system(("cd '" + dir_.path() + "' && " + step + " >/dev/null 2>&1").c_str()) != 0) {
          why = "openssl cannot make test certificates (" + step + ")";
          return false;
        }
      }
    }
    return true;
  }

  // The PEM text of an authority's certificate: "trusted" or "stranger".
  std::string ca_pem(const std::string& ca) const { return read(dir_.file(ca + "-ca.pem")); }
  std::string site_cert(const std::string& ca) const { return dir_.file(ca + "-site.pem"); }
  std::string site_key(const std::string& ca) const { return dir_.file(ca + "-site.key"); }

  // A CA bundle file holding the trusted authority alone.
  std::string bundle_file() const {
    const std::string path = dir_.file("bundle.pem");
    std::ofstream(path) << ca_pem("trusted");
    return path;
  }

  const TempDir& dir() const { return dir_; }

 private:
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

  TempDir dir_;
};

class TlsStream : public FixtureStream {
 public:
  TlsStream(Fd fd, SSL* ssl) : fd_(std::move(fd)), ssl_(ssl) {}
  ~TlsStream() override { SSL_free(ssl_); }

  ssize_t read(char* buf, std::size_t size) override {
    int n = SSL_read(ssl_, buf, static_cast<int>(size));
    return n > 0 ? n : (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
  }
  bool write(std::string_view data) override {
    while (!data.empty()) {
      int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void finish() override {
    SSL_shutdown(ssl_);
    ::shutdown(fd_.get(), SHUT_WR);
  }

 private:
  Fd fd_;
  SSL* ssl_;
};

// Serves the site certificate of authority `ca` ("trusted" or "stranger").
class TlsSite : public FixtureTls {
 public:
  TlsSite(const TestCertificates& certificates, const std::string& ca) : ctx_(SSL_CTX_new(TLS_server_method())) {
    // OpenSSL writes with plain send(): a client that hung up must not end
    // the test process.
    std::signal(SIGPIPE, SIG_IGN);
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, certificates.site_cert(ca).c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, certificates.site_key(ca).c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("the test site's certificate does not load");
    }
  }
  ~TlsSite() override { SSL_CTX_free(ctx_); }
  TlsSite(const TlsSite&) = delete;
  TlsSite& operator=(const TlsSite&) = delete;

  int port() const override { return 443; }

  std::unique_ptr<FixtureStream> accept(Fd fd) const override {
    SSL* ssl = SSL_new(ctx_);
    if (ssl == nullptr) return nullptr;
    SSL_set_fd(ssl, fd.get());
    if (SSL_accept(ssl) != 1) {
      ERR_clear_error();
      SSL_free(ssl);
      return nullptr;
    }
    if (SSL_session_reused(ssl)) ++resumed_;
    return std::make_unique<TlsStream>(std::move(fd), ssl);
  }

  // Handshakes that resumed an earlier session.
  int resumed() const { return resumed_; }

 private:
  SSL_CTX* ctx_;
  mutable std::atomic<int> resumed_{0};
};

}  // namespace moorlet::testing
