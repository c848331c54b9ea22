/* The size and place of a top-level window as Windows itself keeps them, for the Wine test: the
 * X window that Wine shows is only the client area, and its frame is Wine's to know.
 *   window_rect.exe CAPTION
 * prints "window WxH at X,Y client WxH" and exits 0, or exits 1 when no such window is shown. */
#include <windows.h>
#include <stdio.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    fputs("usage: window_rect.exe CAPTION\n", stderr);
    return 2;
  }
  HWND window = FindWindowW(NULL, argv[1]);
  RECT outer, inner;
  if (window == NULL || !IsWindowVisible(window) || !GetWindowRect(window, &outer) ||
      !GetClientRect(window, &inner))
    return 1;
  printf("window %ldx%ld at %ld,%ld client %ldx%ld\n", outer.right - outer.left,
         outer.bottom - outer.top, outer.left, outer.top, inner.right - inner.left,
         inner.bottom - inner.top);
  return 0;
}
