// The page's files, compiled in as resources: the machine it is served from may have no way to
// the internet, so nothing of it comes from elsewhere.
#include <QFile>

#include "web_api.h"

namespace vorlane {

std::optional<TPageFile> PageFile(const QString& name) {
  static const struct {
    const char* Name;
    const char* Type;
  } files[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"page.css", "text/css; charset=utf-8"},
      {"page.js", "text/javascript; charset=utf-8"},
  };
  for (const auto& file : files) {
    if (name != QLatin1String(file.Name))
      continue;
    QFile resource(QStringLiteral(":/web/") + name);
    if (!resource.open(QIODevice::ReadOnly))
      return std::nullopt;
    return TPageFile{resource.readAll(), file.Type};
  }
  return std::nullopt;
}

}  // namespace vorlane
