// The web side of vorlane-headless, started from its options in one call: the image library,
// and with --web the page and its API on the server's own thread.
#pragma once

#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "drive_lines.h"
#include "drive_server.h"
#include "headless_log.h"
#include "headless_options.h"
#include "web_service.h"

namespace vorlane {

// Null with the reason when it cannot start (see TWebService::Start). The lamps come from
// `lamps`, the display the server already feeds; `paths` is the log's list of each drive's
// image, which mounts from the page keep up to date; `remember` is told of each drive the page
// fills or empties. Says where the page is.
std::unique_ptr<TWebService> StartWebSide(
    const THeadlessOptions& options, TDriveServer& server, const TDriveLines& lamps,
    std::array<std::string, DriveCount>& paths, THeadlessLog& log,
    std::function<void(int drive, const std::string& path, bool writeProtected)> remember,
    QString& message);

}  // namespace vorlane
