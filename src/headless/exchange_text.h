// Exchanges with the board in words, for the trace and the log.
#pragma once

#include <string>

#include "exchange.h"

namespace vorlane {

// "READ drive 1 track 20 length 4384: block sent", "WRIT drive 0 track 3 length 4384: WSTA 2
// (bad block checksum)", "'RE?D': no answer (bad checksum)".
std::string DescribeExchange(const TExchange& exchange);

}  // namespace vorlane
