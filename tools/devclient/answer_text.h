#pragma once

// The device client's printout of an answer frame: one line for the head,
// then a line per object, zone or journal entry; texts converted from
// Windows-1251 to UTF-8. Pure function; any thread.

#include <cstdint>
#include <string>

namespace gate {

struct DecodedAnswer;

// `request_type` is the packet type the answer is for.
std::string DescribeAnswer(const DecodedAnswer& answer, uint8_t request_type);

}  // namespace gate
