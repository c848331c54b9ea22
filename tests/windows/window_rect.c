/* The size and place of a top-level window as Windows itself keeps them, for the Wine test, which
 * cannot see the frame from the X side; and a move, as the operator would drag the window.
 *   window_rect.exe CAPTION [X Y]
 * moves the window's corner to X,Y if they are given, then prints "window WxH at X,Y client WxH"
 * and exits 0; exits 1 when no such window is shown. */
#include <windows.h>
#include <stdio.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && argc != 4) {
    fputs("usage: window_rect.exe CAPTION [X Y]\n", stderr);
    return 2;
  }
  HWND window = FindWindowW(NULL, argv[1]);
  if (window == NULL || !IsWindowVisible(window))
    return 1;
  if (argc == 4 && !SetWindowPos(window, NULL, _wtoi(argv[2]), _wtoi(argv[3]), 0, 0,
                                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
    return 1;
  RECT outer, inner;
  if (!GetWindowRect(window, &outer) || !GetClientRect(window, &inner))
    return 1;
  printf("window %ldx%ld at %ld,%ld client %ldx%ld\n", outer.right - outer.left,
         outer.bottom - outer.top, outer.left, outer.top, inner.right - inner.left,
         inner.bottom - inner.top);
  return 0;
}
