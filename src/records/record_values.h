// Request and response records as plain values, the form in which they
// travel between instances over the mesh (packed as msgpack maps with text
// keys):
//
//   request:  {"method": text, "path": text, "query": {name: [text...]},
//              "body": {name: [text...]}, "cookies": {name: text},
//              "gateway_host": text, "origin": text, "fetch_site": text}
//   response: {"status": integer, "content_type": text, "body": text,
//              "headers": {name: text}}
//
// "origin" and "fetch_site" are written only when the request has them (a
// browser's request through a remote gateway), so that the instance behind
// the gateway checks a POST's origin as its own front end would. Any key of
// a received record may be missing; the reader uses the record's default. A key that is present with the wrong kind of value makes the
// record unusable (InvalidValue): a peer's record is outside input.
//
// Thread-safety: plain functions, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "records/records.h"

namespace moorlet {

using RecordValue = nlohmann::ordered_json;

RecordValue request_to_value(const Request& request);
// Throws InvalidValue when a present key has the wrong kind of value.
Request request_from_value(const RecordValue& value);

RecordValue response_to_value(const Response& response);
// Throws InvalidValue when a present key has the wrong kind of value. A body
// sent as bytes (msgpack bin) is taken as is.
Response response_from_value(const RecordValue& value);

}  // namespace moorlet
