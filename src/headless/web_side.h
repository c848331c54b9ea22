// The web side of vorlane-headless, started from its options in one call: the image library,
// and with --web the page and its API on the server's own thread.
#pragma once

#include <QString>
#include <memory>

#include "drive_mounts.h"
#include "drive_server.h"
#include "headless_log.h"
#include "headless_options.h"
#include "web_service.h"

namespace vorlane {

// Null, with why in `reason`, when it cannot start (see TWebService::Start). The page shows and
// changes the drives through `mounts`; `remembered` says whether its changes outlast the run.
// `loop`, if any, times its work and is shown in its status.
std::unique_ptr<TWebService> StartWebSide(const THeadlessOptions& options, TDriveServer& server,
                                          TDriveMounts& mounts, THeadlessLog& log, bool remembered,
                                          QString& reason, TLoopWatch* loop = nullptr);

// The line that says where the page is, or nothing without --web.
std::string WebPageLine(const THeadlessOptions& options, const TWebService& web);

}  // namespace vorlane
