#include "web_side.h"

namespace vorlane {

std::unique_ptr<TWebService> StartWebSide(
    const THeadlessOptions& options, TDriveServer& server, const TDriveLines& lamps,
    std::array<std::string, DriveCount>& paths, THeadlessLog& log,
    std::function<void(int drive, const std::string& path, bool writeProtected)> remember,
    QString& message) {
  TWebContext context{
      .Server = server,
      .Lamps =
          [&lamps](int drive) {
            return TDriveLamps{lamps.Enabled(drive), lamps.HeadLoaded(drive), lamps.Track(drive)};
          },
      .Speed = options.Speed,
      .Paths = paths,
      .Say = [&log](const std::string& line) { log.Say(line); },
      .Remember = std::move(remember),
  };
  auto web = TWebService::Start(options.Web, std::move(context), message);
  if (web && options.Web.Web)
    log.Say("vorlane-headless: web page at " + web->Url().toStdString() +
            (options.Web.PasswordFile.isEmpty() ? "" : " (password required)"));
  return web;
}

}  // namespace vorlane
