// Windows implementation of the tray: Shell_NotifyIconW on a thread of its
// own, owning a hidden window whose message loop receives the icon's clicks,
// the menu's picks and the system's request to end.
#include "platform/platform.hpp"

#include "platform/windows/resources.h"
#include "platform/windows/wide.hpp"

#include <shellapi.h>

#include <future>
#include <mutex>
#include <thread>

namespace tansel::platform {
namespace {

constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kFirstEntryId = 100;

struct Tray {
  std::wstring tooltip;
  std::vector<TrayEntry> entries;
  std::function<void(std::size_t)> clicked;
  std::function<void()> close;
  UINT taskbar_created = 0;  // the shell's notice that it started again (icons re-added)
  std::mutex mutex{};        // guards icon and shown
  NOTIFYICONDATAW icon{};
  bool shown = false;
};

Tray* g_tray = nullptr;  // set once before the tray's thread starts; lives as long as the process

void AddIcon(Tray& tray) {
  std::lock_guard lock(tray.mutex);
  tray.shown = ::Shell_NotifyIconW(NIM_ADD, &tray.icon) != FALSE;
}

void ShowMenu(HWND window, const Tray& tray) {
  const HMENU menu = ::CreatePopupMenu();
  if (!menu) return;
  for (std::size_t i = 0; i < tray.entries.size(); ++i) {
    ::AppendMenuW(menu, MF_STRING, kFirstEntryId + i, windows::Wide(tray.entries[i].title).c_str());
  }
  POINT at{};
  ::GetCursorPos(&at);
  // Without being the foreground window the menu would not close when the
  // user clicks elsewhere.
  ::SetForegroundWindow(window);
  ::TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, window, nullptr);
  ::PostMessageW(window, WM_NULL, 0, 0);
  ::DestroyMenu(menu);
}

LRESULT CALLBACK TrayWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  Tray& tray = *g_tray;
  switch (message) {
    case kIconMessage:
      if (LOWORD(l) == WM_RBUTTONUP || LOWORD(l) == WM_LBUTTONUP || LOWORD(l) == WM_CONTEXTMENU) {
        ShowMenu(window, tray);
      }
      return 0;
    case WM_COMMAND:
      if (const UINT id = LOWORD(w); id >= kFirstEntryId && id < kFirstEntryId + tray.entries.size()) {
        tray.clicked(id - kFirstEntryId);
      }
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (w) tray.close();
      return 0;
    case WM_CLOSE:  // e.g. taskkill without /F
      tray.close();
      return 0;
    default:
      if (tray.taskbar_created != 0 && message == tray.taskbar_created) {
        AddIcon(tray);
        return 0;
      }
      return ::DefWindowProcW(window, message, w, l);
  }
}

void RunTrayLoop(std::promise<bool>& ready) {
  Tray& tray = *g_tray;
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = TrayWindowProc;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"TanselProxyManagerTray";
  // A hidden top-level window (not a message-only one): only these receive
  // the session's end and the close request that taskkill sends.
  const HWND window = ::RegisterClassExW(&window_class)
                          ? ::CreateWindowExW(0, window_class.lpszClassName, L"Tansel Proxy Manager",
                                              WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr)
                          : nullptr;
  if (!window) {
    ready.set_value(false);
    return;
  }
  tray.taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
  {
    std::lock_guard lock(tray.mutex);
    tray.icon.cbSize = sizeof tray.icon;
    tray.icon.hWnd = window;
    tray.icon.uID = 1;
    tray.icon.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
    tray.icon.uCallbackMessage = kIconMessage;
    tray.icon.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IDI_TANSEL_PROGRAM), IMAGE_ICON,
                                                      ::GetSystemMetrics(SM_CXSMICON),
                                                      ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    lstrcpynW(tray.icon.szTip, tray.tooltip.c_str(), static_cast<int>(std::size(tray.icon.szTip)));
  }
  AddIcon(tray);
  ready.set_value(true);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

}  // namespace

bool StartTray(const std::string& tooltip, const std::vector<TrayEntry>& entries,
               std::function<void(std::size_t)> clicked, std::function<void()> close) {
  if (g_tray) return false;  // one tray per process
  g_tray = new Tray{windows::Wide(tooltip), entries, std::move(clicked), std::move(close)};
  std::promise<bool> ready;
  std::future<bool> shown = ready.get_future();
  std::thread([ready = std::move(ready)]() mutable { RunTrayLoop(ready); }).detach();
  return shown.get();
}

void RemoveTray() {
  if (!g_tray) return;
  std::lock_guard lock(g_tray->mutex);
  if (!g_tray->shown) return;
  ::Shell_NotifyIconW(NIM_DELETE, &g_tray->icon);
  g_tray->shown = false;
}

}  // namespace tansel::platform
