// The web application as mesh peers see it: turns the data of a request that
// arrived over the mesh into a request record, applies the owner's rule on
// who may use which page, dispatches, and hands back the response record as
// a value for the wire.
//
// The rule: a trusted peer (one that proved an identity the owner listed in
// `allowed_identities`) reaches every route exactly as the local browser
// does, POSTs included when its record carries the CSRF token in both the
// cookie and the form. Every other peer may only ask for the shared site
// list (GET /api/sites, itself refused while sharing is off); anything else
// gets a 403 page. A request without data counts as GET "/".
//
// Thread-safety: called on the mesh stack's worker threads, several at once
// and beside the HTTP thread; shares only what dispatch_request shares.
#pragma once

#include "records/record_values.h"
#include "web/kit/web_context.h"

namespace moorlet {

// Shown to a peer that is not trusted and asked for anything but the list.
inline constexpr const char* UNTRUSTED_PEER_MESSAGE =
    "This instance answers unidentified peers with its shared site list only.";

// Answers one mesh request (see above) with `context`. `data` is null when
// the peer sent none. A record that cannot be read gets a 400 page. Errors
// from the handlers are not caught: the peer's request then goes unanswered.
RecordValue answer_mesh_request(const WebContext& context, const RecordValue& data, bool peer_allowed);

}  // namespace moorlet
