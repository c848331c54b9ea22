// What an image's size means for the board: a flat file of whole tracks is served whole; any
// other size is served too, as far as it goes, but the operator should hear what is not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vorlane {

// The most tracks a "READ" or "WRIT" can address: its track number has 12 bits.
inline constexpr int AddressableTracks = 4096;

// Nothing for a size that is a whole number of full-length tracks the board can all reach (an
// empty file included: it holds no track yet); otherwise one line saying what is not served.
std::optional<std::string> ImageSizeNote(std::int64_t size);

// 1234567 as "1,234,567", as sizes are written in the notes.
std::string GroupedDigits(std::int64_t value);

}  // namespace vorlane
