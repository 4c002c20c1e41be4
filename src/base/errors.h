// The few kinds of error that travel through Moorlet. Every layer raises one
// of these (or lets a library error pass); a handler catches only the kinds it
// can explain to the user, and the message is the text the user reads.
#pragma once

#include <stdexcept>
#include <string>

namespace moorlet {

// A value from outside (a URL, a port, an id, a form field, a document) that
// cannot be used. The add page shows these apart from every other failure.
class InvalidValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A peer, a web site or a service could not be reached or stopped answering.
class ConnectionFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The other side understood the request and refused it (for example a peer
// whose sharing is switched off).
class PermissionFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A web server answered with an HTTP status that ends the fetch.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace moorlet
