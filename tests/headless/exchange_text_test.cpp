// Each outcome of an exchange in the words the trace prints.
#include "exchange_text.h"

#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

namespace vorlane {
namespace {

// Builds exchanges by hand and compares the text DescribeExchange makes of them with the exact
// line expected. The helpers fill in the fields and the table pairs each exchange with its words,
// so a new outcome needs only a new row.
TEST(ExchangeText, EachOutcomeInWords) {
  // The reference to an array of five takes just four-letter literals; the copy below leaves out
  // the closing zero.
  auto exchange = [](const char(&cmd)[5], int drive, int track, std::size_t length,
                     std::uint16_t answer, TOutcome outcome) {
    TExchange e;
    std::copy(cmd, cmd + 4, e.Cmd.begin());
    e.Drive = drive;
    e.Track = track;
    e.Length = length;
    e.Answer = answer;
    e.Outcome = outcome;
    return e;
  };
  auto withDetail = [](TExchange e, const char* detail) {
    e.Detail = detail;
    return e;
  };
  TExchange noise;
  // Bytes outside printable text turn the whole name into hex, 'A' included as 41, and drive,
  // track and length are left out.
  noise.Cmd = {'\x01', 'A', '\xFF', ' '};
  noise.Outcome = TOutcome::BadChecksum;
  struct Case {
    TExchange exchange;
    const char* text;
  };
  // Statuses 2 and 3 each cover two outcomes, so the words must come from the outcome: 2 is a bad
  // or a late block. LineChanged holds answer 0 and still reads as no WSTA.
  const Case cases[] = {
      {exchange("READ", 2, 9, 4384, 0, TOutcome::Answered),
       "READ drive 2 track 9 length 4384: block sent"},
      {exchange("READ", 2, 9, 4384, 0, TOutcome::PastTheEnd),
       "READ drive 2 track 9 length 4384: no answer (track past the end of the image)"},
      {exchange("WRIT", 1, 0, 10, 0, TOutcome::Answered), "WRIT drive 1 track 0 length 10: WSTA 0"},
      {exchange("WRIT", 4, 0, 10, 1, TOutcome::EmptyDrive),
       "WRIT drive 4 track 0 length 10: WRIT 1 (empty drive)"},
      {exchange("WRIT", 1, 3, 10, 2, TOutcome::BadBlock),
       "WRIT drive 1 track 3 length 10: WSTA 2 (bad block checksum)"},
      {exchange("WRIT", 1, 3, 10, 2, TOutcome::LateBlock),
       "WRIT drive 1 track 3 length 10: WSTA 2 (block not complete within 5000 ms)"},
      {exchange("WRIT", 1, 3, 10, 3, TOutcome::ShortWrite),
       "WRIT drive 1 track 3 length 10: WSTA 3 (short write)"},
      {withDetail(exchange("WRIT", 1, 3, 10, 3, TOutcome::ShortWrite), "Input/output error"),
       "WRIT drive 1 track 3 length 10: WSTA 3 (short write: Input/output error)"},
      {exchange("WRIT", 1, 3, 10, 3, TOutcome::ImageGone),
       "WRIT drive 1 track 3 length 10: WSTA 3 (image file deleted or replaced)"},
      {exchange("WRIT", 1, 3, 10, 0, TOutcome::LineChanged),
       "WRIT drive 1 track 3 length 10: no WSTA (the port closed before the block came)"},
      {noise, "'01 41 FF 20': no answer (bad checksum)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DescribeExchange(c.exchange), c.text);
}

}  // namespace
}  // namespace vorlane
