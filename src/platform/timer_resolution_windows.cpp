#include "timer_resolution.h"

#include <windows.h>
// After windows.h, which it needs.
#include <timeapi.h>

namespace vorlane {

namespace {

// Asked once per process: keep a hidden window's timer request. The call and its class are
// Windows 8 and 11 additions, looked up by name so that the program still starts where they
// are missing; there the request simply lapses as it always has.
void KeepTimerRequestWhenHidden() {
  static bool asked = false;
  if (asked)
    return;
  asked = true;
  struct TThrottling {
    ULONG Version;
    ULONG ControlMask;
    ULONG StateMask;
  };
  constexpr int ProcessPowerThrottlingClass = 4;
  constexpr ULONG IgnoreTimerResolution = 0x4;
  using TSetProcessInformation = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto set = kernel ? reinterpret_cast<TSetProcessInformation>(reinterpret_cast<void*>(
                                GetProcAddress(kernel, "SetProcessInformation")))
                          : nullptr;
  if (!set)
    return;
  // Control the flag, state off: the process is not throttled in its timer resolution.
  TThrottling state{1, IgnoreTimerResolution, 0};
  set(GetCurrentProcess(), ProcessPowerThrottlingClass, &state, sizeof state);
}

}  // namespace

TFineTimerHold::TFineTimerHold() {
  KeepTimerRequestWhenHidden();
  Held = timeBeginPeriod(1) == TIMERR_NOERROR;
}

TFineTimerHold::~TFineTimerHold() {
  if (Held)
    timeEndPeriod(1);
}

}  // namespace vorlane
