// Cleaning of submitted text (see form_text.h).
#include "web/kit/form_text.h"

#include "base/text.h"

namespace moorlet {

std::string clean_form_text(std::string_view text) {
  return std::string(trim_white_space(remove_control_characters(text)));
}

}  // namespace moorlet
