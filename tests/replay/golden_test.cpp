// Every golden session in this folder, played against the server, answers exactly as recorded:
// vorlane-headless itself where the build has Qt, the server core as every front end runs it
// where it has not (the core's own build, Windows under Wine).
// With VORLANE_RECORD_AGAIN=1 each is played and written back with what the server answers now,
// after an intended change (see README.md here).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core_support.h"
#include "golden_replay.h"
#ifdef VORLANE_REPLAY_HEADLESS
#include "headless_target.h"
#endif
#include "line_owner.h"
#include "session_file.h"

namespace vorlane::test {
namespace {

namespace fs = std::filesystem;

// The server core as every front end runs it: the drive server on the replay's clock and line.
class TCoreServer final : public IReplayServer {
 public:
  explicit TCoreServer(const TReplayParts& parts)
      : Server(Display, Events, Timing(parts)), Line(Server, Events, parts.Opener) {}
  ~TCoreServer() override {
    Line.Close();
    Server.CloseAllImages();
  }
  static TServerTiming Timing(const TReplayParts& parts) {
    TServerTiming timing;
    timing.Clock = parts.Clock;
    return timing;
  }
  void Hold(int drive, const std::string& path, bool readOnly) override {
    Server.Replace(
        drive,
        [this, drive, path, readOnly] {
          std::string reason;
          if (!path.empty())
            EXPECT_TRUE(Server.Mount(drive, path, reason,
                                     readOnly ? TImageAccess::ReadOnly : TImageAccess::ReadWrite))
                << reason;
        });
  }
  void Open(const std::string& name, int speed) override {
    std::string reason;
    EXPECT_TRUE(Line.Open({name, speed, true}, reason)) << reason;
  }
  // The host's timer: the line owner's wake-up and the engine's tick.
  void Tick() override {
    Line.Wake();
    Server.Tick();
  }
  void Finish() override { Line.Close(); }

 private:
  TRecordingDisplay Display;
  TRecordingEvents Events;
  TDriveServer Server;
  TLineOwner Line;
};

std::vector<std::string> Sessions() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(VORLANE_REPLAY_DIR))
    if (entry.path().extension() == ".session")
      names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class GoldenSession : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenSession, AnswersAsRecorded) {
  const fs::path file = fs::path(VORLANE_REPLAY_DIR) / (GetParam() + ".session");
  std::ifstream in(file);
  TRecording recording;
  std::string reason;
  ASSERT_TRUE(ParseRecording(in, recording, reason)) << file << ": " << reason;
  TTempDir images;
  const TGoldenResult result = PlayGolden(
      recording,
      [&images](const TReplayParts& parts) -> std::unique_ptr<IReplayServer> {
#ifdef VORLANE_REPLAY_HEADLESS
        return HeadlessReplayServer(parts, images.Path());
#else
        (void)images;
        return std::make_unique<TCoreServer>(parts);
#endif
      },
      images.Path());
  EXPECT_GT(result.Steps, 0);
  if (const char* again = std::getenv("VORLANE_RECORD_AGAIN"); again && std::string(again) == "1") {
    std::ofstream(file, std::ios::trunc) << result.Recorded;
    std::cout << "recorded " << file.string() << " again: " << result.Steps << " steps\n";
    return;
  }
  EXPECT_TRUE(result.Matched) << file.string() << ": " << result.Difference;
}

INSTANTIATE_TEST_SUITE_P(Sessions, GoldenSession, ::testing::ValuesIn(Sessions()),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace vorlane::test
