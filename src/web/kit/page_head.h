// The lines every page's head carries after its title, whichever layout
// wraps it: the colour-scheme line, by which the pages follow the system's
// light or dark preference, and the small style and script of the keyboard
// shortcuts:
//
//   /        focus the search box (on a page without one: the search page,
//            with its box focused)
//   j, k     select the next, the previous result of a search page
//   Enter    open the selected result;  c  its cached copy
//   ?        show these keys (again, or Esc, to hide them)
//
// No key acts while a field has the focus or with Ctrl, Alt or Meta held,
// and nothing of the pages needs the script: it only adds the keys. Style
// and script are inline, which the pages' content security policy allows
// ('unsafe-inline', and no other source).
//
// Constant text; thread-safe.
#pragma once

#include <string_view>

namespace moorlet {

// The lines, each ending in "\n".
std::string_view page_head_lines();

}  // namespace moorlet
