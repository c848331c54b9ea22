// The web side as vorlane-headless runs it: the image library, the guard's rules, the API and
// the HTTP server, made from the options in one call.
#pragma once

#include <QString>
#include <memory>

#include "http_server.h"
#include "image_library.h"
#include "web_api.h"
#include "web_options.h"

namespace vorlane {

class TWebService {
 public:
  // Null, with why in `reason`, when the library cannot be opened, the password file cannot be read
  // (or is empty), or the address cannot be listened on. Without --web only the library is
  // opened (and nothing served).
  static std::unique_ptr<TWebService> Start(const TWebOptions& options, TWebContext context,
                                            QString& reason, TWebTiming timing = {},
                                            THttpLimits limits = {});
  // Where the page is, for the start line; empty without --web.
  QString Url() const;
  // The port the page is served on; 0 without --web.
  quint16 Port() const;
  TWebApi* Api() { return WebApi.get(); }
  // The image library of --images, or null.
  TImageLibrary* Library() { return ImageLibrary.get(); }
  THttpServer* Server() { return Http.get(); }

 private:
  std::unique_ptr<TImageLibrary> ImageLibrary;
  std::unique_ptr<TWebApi> WebApi;
  std::unique_ptr<THttpServer> Http;
};

// Reads the password from the file's first line. False with the reason when it cannot, or the
// line is empty. The reason never holds any of the file's content.
bool ReadPasswordFile(const QString& path, QByteArray& password, QString& reason);

}  // namespace vorlane
