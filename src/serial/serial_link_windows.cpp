// The serial link on a Windows COM device, through the system's communications calls. One read
// is always pending on the port; its event wakes Qt's event loop when it ends, so the engine
// hears of bytes as they come without polling and without a thread of its own.
// No min and max macros: std::min is used below.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <QTimer>
#include <QWinEventNotifier>
#include <algorithm>
#include <vector>

#include "serial_link.h"
#include "timer_resolution.h"

namespace vorlane {

namespace {

// What a failed call says, in the system's words.
QString SystemText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  QString said = length > 0 ? QString::fromWCharArray(text, length).trimmed()
                            : QStringLiteral("Windows error %1").arg(code);
  LocalFree(text);
  return said;
}

// Why a COM device did not open, said for the operator: Windows answers a port that another
// program holds with "access denied", and one that is not there with "file not found".
QString OpenFailure(DWORD code, TPortProblem& problem) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      problem = TPortProblem::InUse;
      return QStringLiteral("The port is in use by another program");
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      problem = TPortProblem::NotFound;
      return QStringLiteral("There is no such port on this computer");
    default:
      problem = TPortProblem::Other;
      return SystemText(code);
  }
}

HANDLE OpenComDevice(const QString& path) {
  // Exclusive (no sharing): a second program, or a second server, is refused by the system.
  return CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                     0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

// Reads as large as a burst of tracks, so a data block rarely needs a second read.
constexpr DWORD ReadChunk = 64 * 1024;

// Waits at most `ms` for a cancelled or ending request to land. False if it has not: the driver
// still holds the request, its state and its buffer.
bool Landed(HANDLE handle, OVERLAPPED& state, HANDLE event, DWORD ms) {
  if (WaitForSingleObject(event, ms) != WAIT_OBJECT_0)
    return false;
  DWORD ignored = 0;
  GetOverlappedResult(handle, &state, &ignored, FALSE);
  return true;
}

}  // namespace

struct TSerialLink::TComPort {
  TComPort()
      : ReadEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        WriteEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        Notifier(ReadEvent),
        Chunk(ReadChunk) {
    Notifier.setEnabled(false);
  }
  ~TComPort() {
    CloseHandle(ReadEvent);
    CloseHandle(WriteEvent);
  }

  HANDLE Handle = INVALID_HANDLE_VALUE;
  HANDLE ReadEvent;
  HANDLE WriteEvent;
  OVERLAPPED ReadState{};
  bool Reading = false;
  // A write's state and bytes live here, not with the caller: a driver that does not finish a
  // cancelled write in time may still use them after WriteWaiting has returned.
  OVERLAPPED WriteState{};
  std::vector<std::uint8_t> Sending;
  bool Writing = false;
  DWORD BitsPerSecond = 9600;
  // While the port is open: the read's 1 ms interval time-out is timed by the system clock.
  std::unique_ptr<TFineTimerHold> FineTimer;
  QWinEventNotifier Notifier;
  std::vector<std::uint8_t> Chunk;    // the pending read's buffer
  std::vector<std::uint8_t> Arrived;  // what ended reads brought, not yet taken
  std::size_t Taken = 0;              // how much of Arrived the engine has taken

  // Starts the next read. False when the port refuses it.
  bool StartRead() {
    ReadState = OVERLAPPED{};
    ReadState.hEvent = ReadEvent;
    Reading = true;
    // A read that ends at once also sets the event, so it is taken like any other.
    if (!ReadFile(Handle, Chunk.data(), ReadChunk, nullptr, &ReadState) &&
        GetLastError() != ERROR_IO_PENDING) {
      Reading = false;
      return false;
    }
    return true;
  }
};

TSerialLink::TSerialLink(int writeStallLimitMs) : StallLimitMs(writeStallLimitMs) {
  FreshPort();
}

void TSerialLink::FreshPort() {
  Com = std::make_unique<TComPort>();
  QObject::connect(&Com->Notifier, &QWinEventNotifier::activated, [this] { Harvest(true); });
}

TSerialLink::~TSerialLink() {
  Close();
}

void TSerialLink::Notify() {
  if (Arrival)
    Arrival();
}

void TSerialLink::NoteLost() {
  if (PortLost)
    return;
  PortLost = true;
  Failure = QStringLiteral("the device went away or hung up");
  Com->Notifier.setEnabled(false);
}

bool TSerialLink::Open(const QString& path, qint32 baud, QString& reason, TPortProblem* problem) {
  Close();
  HANDLE handle = OpenComDevice(path);
  if (handle == INVALID_HANDLE_VALUE) {
    TPortProblem kind = TPortProblem::Other;
    reason = OpenFailure(GetLastError(), kind);
    if (problem)
      *problem = kind;
    return false;
  }
  // What follows fails on a port that is there and free: its set-up was refused.
  if (problem)
    *problem = TPortProblem::Other;
  auto fail = [&] {
    reason = SystemText(GetLastError());
    CloseHandle(handle);
    return false;
  };
  // The line: the speed, 8 data bits, no parity, 1 stop bit, and of the flags only binary mode.
  // No flow control of either kind, DTR and RTS held off, and no stop on a line error: a framing
  // error must not leave every later read failing until someone clears it.
  DCB line{};
  line.DCBlength = sizeof line;
  if (!GetCommState(handle, &line))
    return fail();
  line.BaudRate = static_cast<DWORD>(baud);
  line.fBinary = TRUE;
  line.fParity = FALSE;
  line.fOutxCtsFlow = FALSE;
  line.fOutxDsrFlow = FALSE;
  line.fDtrControl = DTR_CONTROL_DISABLE;
  line.fDsrSensitivity = FALSE;
  line.fTXContinueOnXoff = FALSE;
  line.fOutX = FALSE;
  line.fInX = FALSE;
  line.fErrorChar = FALSE;
  line.fNull = FALSE;
  line.fRtsControl = RTS_CONTROL_DISABLE;
  line.fAbortOnError = FALSE;
  line.ByteSize = 8;
  line.Parity = NOPARITY;
  line.StopBits = ONESTOPBIT;
  if (!SetCommState(handle, &line))
    return fail();
  // A read waits for its first byte as long as it takes, then ends once the line has been quiet
  // for a millisecond: a frame reaches the engine about a millisecond after its last byte, and a
  // data block comes in whole or in a few large pieces. Writes have no limit of the driver's;
  // WriteWaiting keeps its own.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = 1;
  if (!SetCommTimeouts(handle, &timeouts))
    return fail();
  // Room for a whole burst in the driver; a driver that decides its own sizes may say no.
  SetupComm(handle, ReadChunk, ReadChunk);

  Com->Handle = handle;
  Com->BitsPerSecond = static_cast<DWORD>(baud);
  Failure.clear();
  if (!Com->StartRead()) {
    const DWORD code = GetLastError();
    Com->Handle = INVALID_HANDLE_VALUE;
    CloseHandle(handle);
    reason = SystemText(code);
    return false;
  }
  Com->FineTimer = std::make_unique<TFineTimerHold>();
  Com->Notifier.setEnabled(true);
  return true;
}

void TSerialLink::Close() {
  if (Com->Handle == INVALID_HANDLE_VALUE)
    return;
  Com->Notifier.setEnabled(false);
  Com->FineTimer.reset();
  // A request's buffer and state must outlive it: each cancel is waited for, within a limit.
  bool landed = true;
  if (Com->Reading) {
    CancelIoEx(Com->Handle, &Com->ReadState);
    landed = Landed(Com->Handle, Com->ReadState, Com->ReadEvent, static_cast<DWORD>(StallLimitMs));
  }
  if (Com->Writing) {
    CancelIoEx(Com->Handle, &Com->WriteState);
    landed =
        Landed(Com->Handle, Com->WriteState, Com->WriteEvent, static_cast<DWORD>(StallLimitMs)) &&
        landed;
  }
  CloseHandle(Com->Handle);
  if (landed) {
    Com->Handle = INVALID_HANDLE_VALUE;
    Com->Reading = false;
    Com->Writing = false;
    Com->Arrived.clear();
    Com->Taken = 0;
  } else {
    // A wedged driver still holds a request: its state and buffer are left to it, and the link
    // goes on with new ones.
    Com->Notifier.disconnect();
    static_cast<void>(Com.release());
    FreshPort();
  }
  PortLost = false;
}

bool TSerialLink::IsOpen() const {
  return Com->Handle != INVALID_HANDLE_VALUE;
}

bool TSerialLink::Usable() const {
  return IsOpen() && !PortLost;
}

void TSerialLink::Harvest(bool tell) {
  if (!Usable() || !Com->Reading)
    return;
  DWORD count = 0;
  if (!GetOverlappedResult(Com->Handle, &Com->ReadState, &count, FALSE)) {
    if (GetLastError() == ERROR_IO_INCOMPLETE)
      return;
    // Only Close cancels a read, and it takes no news after; any other failure (an adapter
    // pulled out ends its reads with "access denied", "device not connected" or "aborted") means
    // the port is gone.
    Com->Reading = false;
    NoteLost();
    if (tell)
      Notify();
    return;
  }
  Com->Reading = false;
  if (Com->Taken == Com->Arrived.size()) {
    Com->Arrived.clear();
    Com->Taken = 0;
  }
  Com->Arrived.insert(Com->Arrived.end(), Com->Chunk.begin(), Com->Chunk.begin() + count);
  if (!Com->StartRead())
    NoteLost();
  // Last: the engine may close the port from inside.
  if (tell && (count > 0 || PortLost))
    Notify();
}

std::size_t TSerialLink::ReadAvailable(std::uint8_t* buffer, std::size_t count) {
  if (!Usable() || count == 0)
    return 0;
  // A read that ended since the last look is taken now, not when its event is seen.
  if (Com->Taken == Com->Arrived.size())
    Harvest(false);
  const std::size_t n = std::min(count, Com->Arrived.size() - Com->Taken);
  std::copy_n(Com->Arrived.begin() + static_cast<std::ptrdiff_t>(Com->Taken), n, buffer);
  Com->Taken += n;
  return n;
}

void TSerialLink::WriteWaiting(const std::uint8_t* buffer, std::size_t count) {
  if (!Usable() || count == 0 || Com->Writing)
    return;
  TComPort& com = *Com;
  auto lost = [this] {
    NoteLost();
    // Told from the event loop, as the engine is inside its own write now; not if the port has
    // been closed (or opened anew) by then.
    QTimer::singleShot(0, &Com->Notifier, [this] {
      if (PortLost)
        Notify();
    });
  };
  com.Sending.assign(buffer, buffer + count);
  com.WriteState = OVERLAPPED{};
  com.WriteState.hEvent = com.WriteEvent;
  if (!WriteFile(com.Handle, com.Sending.data(), static_cast<DWORD>(count), nullptr,
                 &com.WriteState) &&
      GetLastError() != ERROR_IO_PENDING) {
    lost();
    return;
  }
  com.Writing = true;
  // The first wait also allows the time the bytes take on the line, so that a driver whose
  // queue count leaves out the pending write (many USB adapters say 0) is not cut short; after
  // that the stall limit counts time in which the driver's queue did not shrink.
  const DWORD lineMs = static_cast<DWORD>(count * 10 * 1000 / com.BitsPerSecond);
  DWORD wait = static_cast<DWORD>(StallLimitMs) + lineMs;
  DWORD queued = static_cast<DWORD>(count);
  bool cancelled = false;
  while (WaitForSingleObject(com.WriteEvent, wait) != WAIT_OBJECT_0) {
    wait = static_cast<DWORD>(StallLimitMs);
    COMSTAT status{};
    DWORD errors = 0;
    if (ClearCommError(com.Handle, &errors, &status) && status.cbOutQue < queued) {
      queued = status.cbOutQue;
      continue;
    }
    // Nothing went out: the rest is dropped, so it cannot arrive in front of the next reply.
    CancelIoEx(com.Handle, &com.WriteState);
    PurgeComm(com.Handle, PURGE_TXABORT | PURGE_TXCLEAR);
    cancelled = true;
    break;
  }
  if (cancelled &&
      WaitForSingleObject(com.WriteEvent, static_cast<DWORD>(StallLimitMs)) != WAIT_OBJECT_0) {
    // Not even the cancel lands: the driver is wedged. Close leaves the write to it.
    lost();
    return;
  }
  com.Writing = false;
  DWORD sent = 0;
  if (!GetOverlappedResult(com.Handle, &com.WriteState, &sent, FALSE) &&
      GetLastError() != ERROR_OPERATION_ABORTED)
    lost();
}

bool PortOpensNow(const QString& path) {
  HANDLE probe = OpenComDevice(path);
  if (probe == INVALID_HANDLE_VALUE)
    return false;
  CloseHandle(probe);
  return true;
}

}  // namespace vorlane
