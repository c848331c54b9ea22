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

// A name is checked without its port, so a name with one could never match: said at the start.
TEST(WebOptions, AWebHostIsANameWithoutAPort) {
  const struct {
    const char* Given;
    const char* Kept;  // null: refused
  } cases[] = {
      {"Pi.Example.org", "pi.example.org"},
      {"raspberrypi.local", "raspberrypi.local"},
      {"fe80::1", "fe80::1"},
      {"[fe80::1]", "fe80::1"},
      {"pi.example.org:8080", nullptr},
      {"[fe80::1]:8080", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    QCommandLineParser parser;
    TWebOptionSet set(parser);
    ASSERT_TRUE(parser.parse({"vorlane-headless", "--web", "127.0.0.1:0",
                              QStringLiteral("--web-host=%1").arg(c.Given)}));
    TWebOptions options;
    QString message;
    EXPECT_EQ(set.Read(parser, options, message), c.Kept != nullptr) << c.Given;
    if (c.Kept)
      EXPECT_EQ(options.Hosts, QStringList{c.Kept}) << c.Given;
    else
      EXPECT_TRUE(message.contains("without a port")) << message.toStdString();
  }
}

}  // namespace
}  // namespace vorlane
