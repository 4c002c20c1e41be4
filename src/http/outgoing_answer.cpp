// Answers sent as the client takes them (see outgoing_answer.h).
#include "http/outgoing_answer.h"

#include <string_view>

namespace moorlet {

OutgoingAnswer::OutgoingAnswer(ClientConnection connection, std::string head, std::string body)
    : connection_(std::move(connection)), head_(std::move(head)), body_(std::move(body)) {}

OutgoingAnswer::Progress OutgoingAnswer::advance() {
  const size_t total = head_.size() + body_.size();
  if (sent_ < total) {
    std::string_view head = head_, body = body_;
    if (sent_ < head.size()) {
      head.remove_prefix(sent_);
    } else {
      body.remove_prefix(sent_ - head.size());
      head = {};
    }
    sent_ += connection_.send_some(head, body);
    if (sent_ < total) return Progress::WANTS_WRITE;
  }
  if (discard_ == 0) return Progress::DONE;
  if (!ended_) {
    // The client learns the answer is whole and may stop sending.
    connection_.end_answer();
    ended_ = true;
  }
  if (connection_.discard_some(discard_)) {
    discard_ = 0;
    return Progress::DONE;
  }
  return Progress::WANTS_READ;
}

}  // namespace moorlet
