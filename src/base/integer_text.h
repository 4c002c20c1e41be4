// Whole numbers written in text: ids in paths and forms, page numbers, the
// port on the command line. One reading for all of them, so "+7", "007" and
// "-0" mean the same wherever a number is typed; each caller decides what
// white space around it may stand and what a number out of range becomes.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace moorlet {

// What reading a decimal integer found.
struct IntegerText {
  enum Fault {
    NONE,          // `value` holds the number
    NOT_A_NUMBER,  // anything but one optional sign and one or more ASCII digits
    OUT_OF_RANGE,  // a number, but not one an int64_t holds
  };
  Fault fault = NOT_A_NUMBER;
  int64_t value = 0;
  bool negative = false;  // a "-" sign was written (also for "-0" and out of range)
};

// Reads `text` as exactly an optional "+" or "-" followed by ASCII digits:
// no white space, no other characters.
IntegerText read_integer(std::string_view text);

// The number `text` holds when read_integer finds one in range, else none.
std::optional<int64_t> parse_int64(std::string_view text);

}  // namespace moorlet
