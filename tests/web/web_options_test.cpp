// The web side's options as the command line gives them: a size limit no drive could use, or an
// address that is none, is said and refused before anything starts.
#include "web_options.h"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

TEST(WebOptions, TheImageSizeLimitIsWhatADriveCanServe) {
  const struct {
    const char* Size;
    bool Taken;
  } cases[] = {
      {"4384", true},         // one track
      {"8978432", true},      // 2,048 tracks
      {"17956864", true},     // 4,096 tracks: every track a request can address
      {"17956865", false},    // a byte more could never be served
      {"1300000000", false},  // what once let one download take gigabytes
      {"4383", false},       {"0", false},    {"-1", false},
      {"1e6", false},        {"many", false}, {"99999999999999999999", false},
  };
  for (const auto& c : cases) {
    QCommandLineParser parser;
    TWebOptionSet set(parser);
    ASSERT_TRUE(
        parser.parse({"vorlane-headless", "--web", "127.0.0.1:0", "--max-image-size", c.Size}))
        << c.Size;
    TWebOptions options;
    QString message;
    EXPECT_EQ(set.Read(parser, options, message), c.Taken) << c.Size;
    if (c.Taken)
      EXPECT_EQ(options.MaxImageSize, QByteArray(c.Size).toLongLong());
    else
      EXPECT_TRUE(message.contains("17956864")) << message.toStdString();
  }
  EXPECT_EQ(LargestImageBytes, 4096 * 4384);
}

}  // namespace
}  // namespace vorlane
