/*
 * Remembers, in a small JSON file, what drives were given from the page in place of what the
 * configuration gives them. Load reads the file into Changes, and Apply then lays those changes
 * over the configured choices and keeps the configured ones in Configured. Note and Remember
 * compare later changes with Configured, so Apply has to come before them. Whatever alters the
 * memory ends in Save, which writes the whole file anew. The two path functions at the top decide
 * where that file lies and where an earlier one may be.
 */
#include "mount_memory.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "atomic_file.h"
#include "small_file.h"

namespace vorlane {

namespace {

// Save writes this and Load insists on it, so changing the text makes existing state files count
// as damaged.
constexpr const char* Format = "vorlane-headless mounts 1";

std::string BaseName(const std::string& configFile) {
  if (configFile.empty())
    return "headless";
  return std::filesystem::path(configFile).stem().string();
}

// An empty drive becomes null rather than being left out, since "emptied" is itself something to
// remember.
QJsonValue ToJson(const TDriveChoice& choice) {
  if (choice.Path.empty())
    return QJsonValue::Null;
  QJsonObject object{{"image", QString::fromStdString(choice.Path)},
                     {"writeProtected", choice.WriteProtected}};
  if (choice.Library)
    object.insert("library", QString::fromStdString(*choice.Library));
  return object;
}

// Null means an empty drive and succeeds. A missing key reads as Undefined in Qt, not Null, so it
// fails the object test below. On false the choice may be half filled and is not to be used.
bool FromJson(const QJsonValue& value, TDriveChoice& choice) {
  choice = TDriveChoice{};
  if (value.isNull())
    return true;
  const QJsonObject object = value.toObject();
  if (!value.isObject() || !object.value("image").isString() ||
      object.value("image").toString().isEmpty() || !object.value("writeProtected").isBool())
    return false;
  if (object.contains("library")) {
    if (!object.value("library").isString() || object.value("library").toString().isEmpty())
      return false;
    choice.Library = object.value("library").toString().toStdString();
  }
  choice.Path = object.value("image").toString().toStdString();
  choice.WriteProtected = object.value("writeProtected").toBool();
  return true;
}

}  // namespace

namespace {

// The folder the state file goes in: systemd's, else the configuration's own; and whether it is
// systemd's, which several configurations may share.
std::pair<std::filesystem::path, bool> StateFolder(
    const std::string& configFile, const std::function<const char*(const char*)>& environment) {
  const char* state = environment("STATE_DIRECTORY");
  // systemd may give several folders, separated by colons; the first is the unit's own.
  if (state != nullptr && *state != '\0') {
    // "/var/lib/a:/var/lib/b" gives "/var/lib/a"; without a colon find returns npos and substr
    // takes the whole text.
    const std::string folders(state);
    return {folders.substr(0, folders.find(':')), true};
  }
  const std::filesystem::path folder = std::filesystem::path(configFile).parent_path();
  return {folder.empty() ? std::filesystem::path(".") : folder, false};
}

// FNV-1a, 32 bits, in hex: a short stable tag of a configuration's folder.
std::string Tag(const std::string& text) {
  // The tag is part of a file name, so it must come out the same at each start, which std::hash
  // does not promise. The product wraps at 32 bits, and empty text gives 811c9dc5.
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", hash);
  return hex;
}

}  // namespace

// Without systemd's folder, /etc/a/board.conf gives /etc/a/board.conf.state. In a shared folder
// the name becomes board.conf-, the tag of "/etc/a", then .state, so a board.conf in /etc/b has a
// file of its own. No configuration file gives an empty path.
std::string StateFilePath(const std::string& configFile,
                          const std::function<const char*(const char*)>& environment) {
  if (configFile.empty())
    return std::string();
  const auto [folder, shared] = StateFolder(configFile, environment);
  const std::filesystem::path config(configFile);
  std::string name = config.filename().string();
  if (shared) {
    std::error_code error;
    // Made absolute so that "board.conf" started from /etc/a gets the same tag as
    // /etc/a/board.conf.
    const std::filesystem::path absolute = std::filesystem::absolute(config, error);
    name += "-" + Tag((error ? config : absolute).parent_path().string());
  }
  return (folder / (name + ".state")).string();
}

// Same folder, but named by the stem and without a tag: /etc/a/board.conf gives board.state.
std::string EarlierStateFilePath(const std::string& configFile,
                                 const std::function<const char*(const char*)>& environment) {
  if (configFile.empty())
    return std::string();
  return (StateFolder(configFile, environment).first / (BaseName(configFile) + ".state")).string();
}

// A file that does not exist is no failure: the result is true with nothing remembered. On false,
// Changes is empty as well, so the caller can go on with the configuration.
bool TMountMemory::Load(std::string& reason) {
  Changes = {};
  if (!Keeps())
    return true;
  std::error_code missing;
  // symlink_status does not follow links, so even a dangling link at this name counts as present
  // and no earlier file is moved over it.
  if (!std::filesystem::exists(std::filesystem::symlink_status(File, missing))) {
    // An earlier version's file, taken over once; a failure leaves it, and nothing remembered.
    if (Earlier.empty() ||
        !std::filesystem::is_regular_file(std::filesystem::symlink_status(Earlier, missing)))
      return true;
    std::filesystem::rename(Earlier, File, missing);
    if (missing)
      return true;
  }
  const QString shown = QString::fromStdString(File);
  // Never waits on a FIFO put in its place, never reads without end.
  constexpr std::size_t Largest = 1024 * 1024;
  std::string text, why;
  if (!ReadSmallFile(File, Largest, text, why)) {
    reason = QStringLiteral(
                 "cannot read the remembered mounts %1: %2; serving the configuration "
                 "alone")
                 .arg(shown, QString::fromStdString(why))
                 .toStdString();
    return false;
  }
  QJsonParseError parseError{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray::fromStdString(text), &parseError);
  auto damaged = [&](const QString& what) {
    reason = QStringLiteral(
                 "the remembered mounts %1 are damaged (%2); serving the "
                 "configuration alone")
                 .arg(shown, what)
                 .toStdString();
    // Entries before the bad one are already stored; they go too, so a damaged file is never
    // applied in part.
    Changes = {};
    return false;
  };
  if (parseError.error != QJsonParseError::NoError)
    return damaged(
        QStringLiteral("%1 at byte %2").arg(parseError.errorString()).arg(parseError.offset));
  const QJsonObject root = document.object();
  if (!document.isObject() || root.value("format").toString() != QLatin1String(Format) ||
      !root.value("drives").isArray())
    return damaged(QStringLiteral("not a file of remembered mounts"));
  for (const QJsonValue& item : root.value("drives").toArray()) {
    const QJsonObject entry = item.toObject();
    const int drive = entry.value("drive").toInt(-1);
    TChange change;
    // A drive number that is missing or no whole number became -1 above and is refused here; a
    // drive listed twice is caught by its entry being set already.
    if (!item.isObject() || drive < 0 || drive >= DriveCount || Changes[drive] ||
        !FromJson(entry.value("configured"), change.Configured) ||
        !FromJson(entry.value("now"), change.Now))
      return damaged(QStringLiteral("a drive's entry is not drive, configured and now"));
    Changes[drive] = change;
  }
  return true;
}

// A change holds as long as the configuration still says what it said when the change was made. If
// a.img was configured and the page put in b.img, b.img is served again; once the configuration
// says c.img, c.img is served and the change dropped. A failed save shows in reason alone; the
// choices returned are good either way.
TDriveChoices TMountMemory::Apply(const TDriveChoices& configured, std::string& reason) {
  Configured = configured;
  TDriveChoices served = configured;
  bool forgot = false;
  for (int drive = 0; drive < DriveCount; ++drive) {
    if (!Changes[drive])
      continue;
    if (Changes[drive]->Configured != configured[drive]) {
      Changes[drive].reset();
      forgot = true;
      continue;
    }
    served[drive] = Changes[drive]->Now;
  }
  if (forgot)
    Save(reason);
  return served;
}

// Going back to the configured choice removes the entry instead of storing it. The change stays in
// memory for this run even when saving fails.
bool TMountMemory::Remember(int drive, const TDriveChoice& now, std::string& reason) {
  if (now == Configured[drive])
    Changes[drive].reset();
  else
    Changes[drive] = TChange{Configured[drive], now};
  return Save(reason);
}

// Changes of other origins, such as the mounts made at start, are not remembered and count as
// success. A change without Now leaves the choice empty, which records the drive as emptied.
bool TMountMemory::Note(const TMountChange& change, std::string& reason) {
  if (change.By != TMountOrigin::Page)
    return true;
  TDriveChoice now;
  if (change.Now)
    now = TDriveChoice{change.Now->Shown, change.Now->LibraryName, change.Now->WriteProtected};
  return Remember(change.Drive, now, reason);
}

bool TMountMemory::Forget(int drive, std::string& reason) {
  Changes[drive].reset();
  return Save(reason);
}

// Called between Load and Apply, this makes Apply return the configured choices as they are. The
// file stays, with an empty list of drives.
bool TMountMemory::ForgetAll(std::string& reason) {
  Changes = {};
  return Save(reason);
}

bool TMountMemory::Save(std::string& reason) const {
  if (!Keeps())
    return true;
  QJsonArray drives;
  for (int drive = 0; drive < DriveCount; ++drive) {
    // Drives without a change are left out, so at the next start they follow the configuration.
    if (Changes[drive])
      drives.append(QJsonObject{{"drive", drive},
                                {"configured", ToJson(Changes[drive]->Configured)},
                                {"now", ToJson(Changes[drive]->Now)}});
  }
  const QByteArray text =
      QJsonDocument(QJsonObject{{"format", Format}, {"drives", drives}}).toJson();
  std::error_code made;
  const std::filesystem::path folder = std::filesystem::path(File).parent_path();
  // A bare file name has no parent folder, and there is then nothing to create.
  if (!folder.empty())
    std::filesystem::create_directories(folder, made);
  if (!ReplaceFileAtomically(File, std::string_view(text.constData(), text.size()), reason, Sync)) {
    reason = "cannot remember the mounts: " + reason;
    return false;
  }
  return true;
}

}  // namespace vorlane
