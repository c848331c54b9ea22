// The web side of vorlane-headless, started from its options in one call: the image library,
// and with --web the page and its API on the server's own thread.
#pragma once

#include <QString>
#include <memory>

#include "drive_mounts.h"
#include "drive_server.h"
#include "headless_log.h"
#include "headless_options.h"
#include "line_owner.h"
#include "web_service.h"

namespace vorlane {

// Null, with why in `reason`, when it cannot start (see TWebService::Start). The page shows and
// changes the drives through `mounts`, and shows the port as `line` sees it; `remembered` says
// whether its changes outlast the run.
std::unique_ptr<TWebService> StartWebSide(const THeadlessOptions& options, TDriveServer& server,
                                          TDriveMounts& mounts, TLineOwner& line, THeadlessLog& log,
                                          bool remembered, QString& reason);

// The line that says where the page is, or nothing without --web. On every address (0.0.0.0,
// ::) it names the page at each of the machine's own that a phone can open, as
// WebPageText does.
std::string WebPageLine(const THeadlessOptions& options, const TWebService& web);

// That line's text for the page on `port`, with `own` the machine's addresses now: the address
// listened on; for every address, those of `own` a phone can open (not loopback ones, which
// lead back to the phone, nor IPv6 link-local ones, which a browser takes only with the
// interface's name; IPv6 ones only where the server listens on IPv6) and the --web-host names.
std::string WebPageText(const TWebOptions& web, quint16 port, const QList<QHostAddress>& own);

}  // namespace vorlane
