/* What a COM port does under Wine, call by call: the Win32 serial calls a Windows serial
 * library makes (open, the line set at each of the board's speeds, timeouts, the modem lines,
 * the event wait, an overlapped write and read, and how long a read waits under each read
 * timeout mode). Each line says "ok" or "FAILED" with the error code. For a COM port that Wine maps to a pseudo-terminal, with something on the other side
 * that answers "PING" with "PONG" within 5 seconds:
 *   x86_64-w64-mingw32-gcc -O1 -static -o wine_com_probe.exe tools/wine_com_probe.c
 *   WINEPREFIX=... wine64 wine_com_probe.exe          (WINEDEBUG=+comm shows Wine's ioctls)
 */
#include <windows.h>
#include <stdio.h>
static void r(const char* what, BOOL ok) { printf("%-40s %s (%lu)\n", what, ok ? "ok" : "FAILED", ok ? 0 : GetLastError()); }
int main(void) {
  HANDLE h = CreateFileW(L"\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
  r("CreateFileW \\\\.\\COM1 overlapped", h != INVALID_HANDLE_VALUE);
  if (h == INVALID_HANDLE_VALUE) return 1;
  HANDLE h2 = CreateFileW(L"\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
  printf("second open of COM1: %s (%lu)\n", h2 == INVALID_HANDLE_VALUE ? "refused" : "ALLOWED", GetLastError());
  if (h2 != INVALID_HANDLE_VALUE) CloseHandle(h2);
  DCB dcb = {0}; dcb.DCBlength = sizeof dcb;
  r("GetCommState", GetCommState(h, &dcb));
  DWORD speeds[] = {403200, 460800, 230400, 76800, 38400, 19200, 9600};
  for (int i = 0; i < 7; ++i) {
    dcb.BaudRate = speeds[i]; dcb.ByteSize = 8; dcb.Parity = NOPARITY; dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE; dcb.fOutxCtsFlow = FALSE; dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE; dcb.fOutX = FALSE; dcb.fInX = FALSE; dcb.fOutxDsrFlow = FALSE;
    char t[64]; sprintf(t, "SetCommState %lu", speeds[i]); r(t, SetCommState(h, &dcb));
    DCB back = {0}; back.DCBlength = sizeof back; GetCommState(h, &back); printf("   GetCommState says %lu\n", back.BaudRate);
  }
  COMMTIMEOUTS to = {MAXDWORD, 0, 0, 0, 0}; r("SetCommTimeouts", SetCommTimeouts(h, &to));
  r("SetCommMask EV_RXCHAR", SetCommMask(h, EV_RXCHAR));
  r("EscapeCommFunction CLRDTR", EscapeCommFunction(h, CLRDTR));
  r("EscapeCommFunction CLRRTS", EscapeCommFunction(h, CLRRTS));
  r("EscapeCommFunction SETDTR", EscapeCommFunction(h, SETDTR));
  DWORD ms; r("GetCommModemStatus", GetCommModemStatus(h, &ms));
  DWORD errs; COMSTAT st; r("ClearCommError", ClearCommError(h, &errs, &st));
  r("PurgeComm", PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT));
  OVERLAPPED ov = {0}; ov.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
  DWORD n; BOOL ok = WriteFile(h, "PING", 4, NULL, &ov);
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(h, &ov, &n, TRUE); else n = 4;
  r("WriteFile overlapped 4 bytes", ok);
  OVERLAPPED ev = {0}; ev.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL); DWORD mask = 0;
  ok = WaitCommEvent(h, &mask, &ev);
  if (!ok && GetLastError() == ERROR_IO_PENDING) { DWORD w = WaitForSingleObject(ev.hEvent, 5000); ok = w == WAIT_OBJECT_0 && GetOverlappedResult(h, &ev, &n, FALSE); }
  printf("WaitCommEvent mask %lx\n", mask); r("WaitCommEvent (EV_RXCHAR within 5 s)", ok);
  r("ClearCommError", ClearCommError(h, &errs, &st)); printf("   cbInQue %lu\n", st.cbInQue);
  char buf[16] = {0}; OVERLAPPED rv = {0}; rv.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
  ok = ReadFile(h, buf, sizeof buf - 1, NULL, &rv);
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(h, &rv, &n, TRUE); else GetOverlappedResult(h, &rv, &n, FALSE);
  r("ReadFile overlapped", ok); printf("   read %lu: %s\n", n, buf);
  /* Each read mode, after another PING: when does a read of up to 15 bytes end? On Windows,
   * {MAXDWORD, MAXDWORD, 700}: once PONG is there; {MAXDWORD, 0, 0}: at once, maybe with nothing;
   * {1, 0, 0}: a millisecond after PONG. Cancelled after 3 s. */
  COMMTIMEOUTS modes[] = {{MAXDWORD, MAXDWORD, 700, 0, 0}, {MAXDWORD, 0, 0, 0, 0}, {1, 0, 0, 0, 0}};
  for (int m = 0; m < 3; ++m) {
    SetCommTimeouts(h, &modes[m]);
    PurgeComm(h, PURGE_RXCLEAR);
    DWORD t0 = GetTickCount();
    ok = WriteFile(h, "PING", 4, NULL, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) GetOverlappedResult(h, &ov, &n, TRUE);
    memset(buf, 0, sizeof buf); n = 0;
    ok = ReadFile(h, buf, sizeof buf - 1, NULL, &rv);
    if (!ok && GetLastError() == ERROR_IO_PENDING && WaitForSingleObject(rv.hEvent, 3000) == WAIT_TIMEOUT) CancelIoEx(h, &rv);
    ok = GetOverlappedResult(h, &rv, &n, TRUE);
    printf("read mode {%lx, %lx, %lu}: ended after %lu ms with %lu bytes '%s' (%s)\n", modes[m].ReadIntervalTimeout,
           modes[m].ReadTotalTimeoutMultiplier, modes[m].ReadTotalTimeoutConstant, GetTickCount() - t0, n, buf,
           ok ? "ok" : "cancelled");
  }
  CloseHandle(h);
  return 0;
}
