/*
 * Carries out the commands on an open session and turns errors, status words and masks into text.
 * A command makes its exchanges through the session's client, stops at the first failure, and
 * returns an exit status. RunWrite and RunRestore check their file before anything goes out on the
 * line; RunRead opens its file after the track has arrived, while RunDump creates its file before
 * the first read. Nothing is rolled back: a dump or restore that fails half way leaves the tracks
 * already done in the file or on the drive.
 */
#include "board_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <vector>

#include "progress.h"

namespace vorlane {

namespace {

// The server answers a read it cannot serve with silence, so "no answer" to a read has these
// three usual causes besides a broken line.
const char* const ReadSilenceHint =
    " (a drive without an image, a track beyond the image's end and a length above 4384 all get "
    "no answer)";

// "cannot open FILE: No such file or directory": what failed, and the system's reason, which the
// stream that failed left in errno.
std::string FileFailure(const std::string& what, const std::string& file, int error = errno) {
  // The default argument is evaluated at each call, so errno must still be the failed stream's
  // when this is called. A stream may fail without setting errno; then, if the caller had cleared
  // it, the text is that of EIO instead of "Success".
  return what + " " + file + ": " + std::strerror(error != 0 ? error : EIO);
}

// Returns ExitFailed so that a command can complain and end in one statement. RunStat ignores the
// result because it prints advice after the complaint.
int Complain(TBoardSession& session, const std::string& message) {
  session.Err << "vorlane-board: " << message << '\n';
  return ExitFailed;
}

// The hint is added to a missing answer alone; a read that failed in another way keeps the plain
// text.
std::string ReadFailure(const TBoardSession& session, const std::string& what, TBoardError error) {
  std::string text = what + ": " + ExchangeFailure(error, session.TimeoutMs);
  if (error == TBoardError::NoAnswer)
    text += ReadSilenceHint;
  return text;
}

}  // namespace

// The wait is named just for a missing answer: with a timeout of 2000 the text ends in " within
// 2000 ms".
std::string ExchangeFailure(TBoardError error, int timeoutMs) {
  std::string text = Describe(error);
  if (error == TBoardError::NoAnswer)
    text += " within " + std::to_string(timeoutMs) + " ms";
  return text;
}

std::string WriteStatusText(std::uint16_t status) {
  // The status comes from the other end and may be any 16-bit number, so a value outside these
  // four cases falls through to the text after the switch.
  switch (status) {
    case wsOK:
      return "ok";
    case wsRefused:
      return "refused: no image in the drive, a length above 4384, the drive write-protected, or "
             "the "
             "server closing";
    case wsBadBlock:
      return "bad block: the data came late, short or with a wrong checksum; image unchanged";
    case wsShortWrite:
      return "short write: the image file took fewer bytes than the track length";
  }
  return "unknown status";
}

std::string MaskText(std::uint16_t mask) {
  // "0x", four digits and the closing zero take 7 bytes; a 16-bit mask cannot need more.
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%04X", mask);
  std::string drives;
  // Drives are listed from the lowest bit up, with a comma before each but the first: 0x0005 gives
  // "0x0005 (drives 0, 2)" and 0 gives "0x0000 (no drives)".
  for (int drive = 0; drive < DriveCount; ++drive)
    if (mask & (1u << drive))
      drives += (drives.empty() ? "" : ", ") + std::to_string(drive);
  return std::string(hex) + (drives.empty() ? " (no drives)" : " (drives " + drives + ")");
}

std::string NoAnswerAdvice(unsigned speed) {
  // A speed of 0 means it is not known, and the sentence is then printed without it.
  const std::string at = speed > 0 ? " (this end: " + std::to_string(speed) + " bps)" : "";
  return "Check, in this order:\n"
         "  - the server runs at the other end of this line, with this line's port open: the "
         "window's foot or vorlane-headless's first line names its port and says \"open\";\n"
         "  - both ends use the same speed" +
         at +
         ": a line at two speeds carries only noise; --speed sets this end's;\n"
         "  - the cable: a null-modem cable (or adapter) between two computers, plugged in at "
         "both ends.";
}

// An empty list gets advice about the adapter instead of a heading with nothing under it.
std::string PortsPresentAdvice(const std::vector<std::string>& ports) {
  if (ports.empty())
    return "This machine has no serial port that answers: is the adapter plugged in? "
           "(dmesg shows what the system made of it.)";
  std::string text = "The serial ports here:";
  for (const std::string& port : ports)
    text += "\n  " + port;
  return text;
}

int RunStat(TBoardSession& session, std::optional<TSelection> selection) {
  const TStatResult stat = selection ? session.Client.Stat(selection->Drive, true, selection->Track)
                                     : session.Client.Stat(0xFF, false, 0);
  if (stat.Error == TBoardError::NoAnswer) {
    // The first exchange of a new line: what usually keeps it silent.
    Complain(session, "STAT: " + ExchangeFailure(stat.Error, session.TimeoutMs));
    session.Err << NoAnswerAdvice(session.Speed) << '\n';
    return ExitFailed;
  }
  if (stat.Error != TBoardError::None)
    return Complain(session, "STAT: " + ExchangeFailure(stat.Error, session.TimeoutMs));
  session.Out << MaskText(stat.Mask) << '\n';
  return ExitOk;
}

// The file is not opened until the track has been read, so a failed read neither creates it nor
// empties one that was there.
int RunRead(TBoardSession& session, int drive, int track, std::uint16_t length,
            const std::string& file) {
  TReadResult result = session.Client.Read(drive, track, length);
  if (result.Error != TBoardError::None)
    return Complain(session, ReadFailure(session, "READ", result.Error));
  if (file.empty()) {
    // A full line needs 5 characters for the offset and colon, 48 for sixteen bytes and one for
    // the closing zero, 54 of the 58 here. The offset stays at four digits because a 16-bit length
    // puts the last line at fff0 at the highest.
    char line[8 + 16 * 3 + 2];
    for (std::size_t at = 0; at < result.Data.size(); at += 16) {
      int used = std::snprintf(line, sizeof line, "%04zx:", at);
      // The second condition ends a last line that is not full: 20 bytes print as sixteen at 0000
      // and four at 0010. A track of no bytes prints nothing and still counts as done.
      for (std::size_t i = at; i < at + 16 && i < result.Data.size(); ++i)
        used += std::snprintf(line + used, sizeof line - used, " %02x", result.Data[i]);
      session.Out << line << '\n';
    }
    return ExitOk;
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(result.Data.data()),
            static_cast<std::streamsize>(result.Data.size()));
  // Closing writes out what is still buffered, so the check has to come after it. It also covers a
  // failed open, since the stream then stays failed through the write and the close.
  out.close();
  if (!out)
    return Complain(session, FileFailure("cannot write", file));
  session.Out << "read " << length << " bytes of drive " << drive << " track " << track << " into "
              << file << '\n';
  return ExitOk;
}

int RunWrite(TBoardSession& session, int drive, int track, std::uint16_t length,
             const std::string& file) {
  // Cleared so that a value left by an earlier call is not reported as the reason this file could
  // not be opened.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return Complain(session, FileFailure("cannot open", file));
  std::vector<std::uint8_t> data(length);
  in.read(reinterpret_cast<char*>(data.data()), length);
  // A file that is too short is refused here, before anything is sent, so the drive never gets a
  // track filled up with zeros.
  if (in.gcount() != static_cast<std::streamsize>(length)) {
    return Complain(session, file + " holds only " + std::to_string(in.gcount()) +
                                 " bytes, fewer than the length " + std::to_string(length));
  }
  const TWriteResult result = session.Client.Write(drive, track, data);
  if (result.Error != TBoardError::None)
    return Complain(session, "WRIT: " + ExchangeFailure(result.Error, session.TimeoutMs));
  // The "WRIT" reply's status when it refused, else the "WSTA" reply's.
  const std::uint16_t status = result.WritStatus != wsOK ? result.WritStatus : result.WstaStatus;
  // A refusal is still an answer, so the status word goes to Out whatever it is, and the exit
  // status alone tells success from failure.
  session.Out << "status " << status << " (" << WriteStatusText(status) << ")\n";
  return status == wsOK ? ExitOk : ExitFailed;
}

// The file is emptied before the first read, so a dump that fails at once still costs the file's
// old contents.
int RunDump(TBoardSession& session, int drive, const std::string& file, int tracks,
            std::uint16_t length) {
  errno = 0;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out)
    return Complain(session, FileFailure("cannot create", file));
  TProgress progress(session.ProgressFd, "dump", tracks);
  progress.Show(0);
  for (int track = 0; track < tracks; ++track) {
    TReadResult result = session.Client.Read(drive, track, length);
    if (result.Error != TBoardError::None) {
      // The progress display is finished before a message is printed, here and on the other ways
      // out of the loop.
      progress.Finish();
      // Tracks count from 0, so the failed track's number is also how many were written before it:
      // a failure at track 5 leaves tracks 0 to 4, five in all.
      return Complain(session,
                      ReadFailure(session, "track " + std::to_string(track), result.Error) + "; " +
                          file + " holds the " + std::to_string(track) + " tracks before it");
    }
    out.write(reinterpret_cast<const char*>(result.Data.data()),
              static_cast<std::streamsize>(result.Data.size()));
    if (!out) {
      progress.Finish();
      return Complain(session, FileFailure("cannot write", file));
    }
    progress.Show(track + 1);
  }
  // As in RunRead, the last buffered bytes may fail to be written only at the close, so success is
  // claimed after checking it.
  out.close();
  progress.Finish();
  if (!out)
    return Complain(session, FileFailure("cannot write", file));
  session.Out << "dumped " << tracks << " tracks of " << length << " bytes from drive " << drive
              << " into " << file << '\n';
  return ExitOk;
}

// The length must not be 0, since the file's size is divided by it; the command line admits 1 and
// up.
int RunRestore(TBoardSession& session, int drive, const std::string& file, std::uint16_t length) {
  std::error_code sizeError;
  // With an error code passed in, a missing file comes back as an error to report and not as an
  // exception.
  const auto size = std::filesystem::file_size(file, sizeError);
  if (sizeError)
    return Complain(session, FileFailure("cannot open", file, sizeError.value()));
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return Complain(session, FileFailure("cannot open", file));
  // With 4384-byte tracks, 337568 bytes are exactly 77 tracks; one byte more is refused rather
  // than dropping the rest. An empty file passes as 0 tracks, writes nothing and ends as done.
  if (size % length != 0) {
    return Complain(session, file + " is " + std::to_string(size) +
                                 " bytes, not a whole number of " + std::to_string(length) +
                                 "-byte tracks");
  }
  const auto tracks = size / length;
  // Track numbers have 12 bits on the line.
  if (tracks > 4096)
    return Complain(session, file + " holds more than 4096 tracks");
  // The limit just above also makes the conversion to int lossless.
  TProgress progress(session.ProgressFd, "restore", static_cast<int>(tracks));
  progress.Show(0);
  std::vector<std::uint8_t> data(length);
  for (int track = 0; track < static_cast<int>(tracks); ++track) {
    in.read(reinterpret_cast<char*>(data.data()), length);
    // The size was checked before, so a short read here means that reading failed or the file
    // shrank in the meantime.
    if (in.gcount() != length) {
      progress.Finish();
      return Complain(session, FileFailure("cannot read", file));
    }
    const TWriteResult result = session.Client.Write(drive, track, data);
    const std::string where = "track " + std::to_string(track) + ": ";
    // The exchange's own error is looked at before the status words, which mean something only
    // when the exchange was completed.
    if (result.Error != TBoardError::None) {
      progress.Finish();
      return Complain(session, where + ExchangeFailure(result.Error, session.TimeoutMs));
    }
    const std::uint16_t status = result.WritStatus != wsOK ? result.WritStatus : result.WstaStatus;
    if (status != wsOK) {
      progress.Finish();
      return Complain(session, where + "status " + std::to_string(status) + " (" +
                                   WriteStatusText(status) + ")");
    }
    progress.Show(track + 1);
  }
  progress.Finish();
  session.Out << "restored " << tracks << " tracks of " << length << " bytes to drive " << drive
              << " from " << file << '\n';
  return ExitOk;
}

}  // namespace vorlane
