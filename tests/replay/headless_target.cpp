/*
 * Runs the headless server in-process as the target of a golden replay. The server is built only
 * when the session opens its port, from the replay's clock and line opener, with its output going
 * to server.log in the images' folder; what the drives are to hold before then is kept and applied
 * once it has started. Ticks pass straight through, and the session ends with a termination signal
 * handed to the server.
 */
#include "headless_target.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "headless_server.h"

namespace vorlane::test {

namespace {

class THeadlessTarget final : public IReplayServer {
 public:
  THeadlessTarget(const TReplayParts& parts, const std::filesystem::path& folder)
      : Parts(parts), Log((folder / "server.log").string()) {
    Fd = ::open(Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(Fd, 0);
  }
  ~THeadlessTarget() override {
    // The server goes first, as it was given this descriptor for its output.
    Server.reset();
    if (Fd >= 0)
      ::close(Fd);
  }

  void Hold(int drive, const std::string& path, bool readOnly) override {
    if (!Server) {
      Waiting.push_back({drive, path, readOnly});
      return;
    }
    std::string reason;
    std::unique_ptr<TImageFile> image;
    // An empty path leaves the image null, which empties the drive.
    if (!path.empty()) {
      image = TImageFile::Open(path, reason,
                               readOnly ? TImageAccess::ReadOnly : TImageAccess::ReadWrite);
      EXPECT_TRUE(image) << path << ": " << reason;
    }
    Server->Mounts().Change(drive, std::move(image),
                            {path, std::nullopt, readOnly, TMountOrigin::Page, {}});
  }

  void Open(const std::string& name, int speed) override {
    THeadlessOptions options;
    options.Port = QString::fromStdString(name);
    options.Speed = speed;
    THeadlessParts parts;
    parts.Clock = Parts.Clock;
    parts.Lines = Parts.Opener;
    parts.OutputFd = Fd;
    parts.IsTerminal = [](int) { return false; };
    // The disk is the test's: nothing need wait for the device.
    parts.Sync = [](std::intptr_t, TSyncTarget, std::string&) { return true; };
    Server = std::make_unique<THeadlessServer>(
        options, parts, [](THeadlessOptions&, QString&) { return false; }, "", "", [] {});
    QString reason;
    EXPECT_TRUE(Server->Start(reason)) << reason.toStdString();
    // The server exists by now, so each Hold acts at once instead of adding to the list being
    // walked.
    for (const THeld& held : Waiting)
      Hold(held.Drive, held.Path, held.ReadOnly);
    Waiting.clear();
  }

  void Tick() override {
    if (Server)
      Server->Tick();
  }

  void Finish() override {
    if (!Server)
      return;
    // Called directly: no signal is raised in the test process.
    Server->OnSignals({SIGTERM});
    Server->Finish();
  }

 private:
  struct THeld {
    int Drive;
    std::string Path;
    bool ReadOnly;
  };
  TReplayParts Parts;
  std::string Log;
  int Fd = -1;
  std::vector<THeld> Waiting;
  std::unique_ptr<THeadlessServer> Server;
};

}  // namespace

std::unique_ptr<IReplayServer> HeadlessReplayServer(const TReplayParts& parts,
                                                    const std::filesystem::path& folder) {
  return std::make_unique<THeadlessTarget>(parts, folder);
}

}  // namespace vorlane::test
