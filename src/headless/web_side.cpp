#include "web_side.h"

namespace vorlane {

std::unique_ptr<TWebService> StartWebSide(const THeadlessOptions& options, TDriveServer& server,
                                          TDriveMounts& mounts, THeadlessLog& log, bool remembered,
                                          QString& reason, TLoopWatch* loop) {
  TWebContext context{
      .Server = server,
      .Mounts = mounts,
      .Speed = [&options] { return options.Speed; },
      .Say = [&log](const std::string& line) { log.Say(line); },
      .Remembered = remembered,
      .Loop = loop,
  };
  return TWebService::Start(options.Web, std::move(context), reason);
}

std::string WebPageLine(const THeadlessOptions& options, const TWebService& web) {
  if (!options.Web.Web)
    return {};
  return "vorlane-headless: web page at " + web.Url().toStdString() +
         (options.Web.PasswordFile.isEmpty() ? "" : " (password required)");
}

}  // namespace vorlane
