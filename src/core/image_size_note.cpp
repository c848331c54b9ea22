#include "image_size_note.h"

#include "frame.h"

namespace vorlane {

std::string GroupedDigits(std::int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return value < 0 ? "-" + digits : digits;
}

std::optional<std::string> ImageSizeNote(std::int64_t size) {
  if (size < 0)
    return std::nullopt;
  constexpr std::int64_t Track = MaxTrackLen;
  constexpr std::int64_t Reachable = Track * AddressableTracks;
  const std::string bytes = GroupedDigits(size) + " bytes";
  // Past the last track a number can name, nothing more is served, a partial track included.
  if (size > Reachable)
    return bytes + " is more than " + GroupedDigits(AddressableTracks) + " tracks of " +
           GroupedDigits(Track) + " bytes: only the first " + GroupedDigits(AddressableTracks) +
           " tracks can be reached";
  // A read of the last, partial track comes back short, and a short read gets no answer.
  if (size % Track != 0)
    return bytes + " is not a whole number of " + GroupedDigits(Track) +
           "-byte tracks: the last part of a track is not served";
  return std::nullopt;
}

}  // namespace vorlane
