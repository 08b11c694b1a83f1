#include "gui/win32/dialog_backend_win32.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "resources/app_icon.h"
#include "resources/dialog_template.h"

// The seam names its operation MessageBox; the system header makes that a
// macro for MessageBoxA/W. Every system call below is named with its W.
#undef MessageBox

namespace zev {

using res::ControlKind;
using res::ControlTemplate;
using res::DialogTemplate;

namespace win32 {

struct WindowState {
  Win32DialogBackend* backend = nullptr;
  const DialogTemplate* tmpl = nullptr;
  HWND hwnd = nullptr;
  HWND owner = nullptr;
  HWND tooltip = nullptr;
  DialogEvents* events = nullptr;  // set while the modal loop runs
  bool shown = false;
  bool ended = false;
  int result = 0;
  // Focus asked for before the window is shown; the dialog manager would
  // otherwise move it to the first tab stop on the first activation.
  int pendingFocus = 0;
  // The painting context while a minimised window paints its icon.
  HDC paintDc = nullptr;
};

struct IconCache {
  // (resource id, size) -> handle
  std::map<std::pair<int, int>, HICON> handles;
  ~IconCache() {
    for (auto& [key, handle] : handles) DestroyIcon(handle);
  }
};

}  // namespace win32

namespace {

using win32::WindowState;

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring WindowTextW(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  if (n <= 0) return {};
  std::wstring buffer(static_cast<size_t>(n) + 1, L'\0');
  int got = GetWindowTextW(hwnd, buffer.data(), n + 1);
  buffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return buffer;
}

// The UTF-16 position of character number `character` (surrogate pairs
// count as one character, as the framework counts them in UTF-8).
int Utf16Position(const std::wstring& text, int character) {
  if (character <= 0) return 0;
  int seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (seen == character) return static_cast<int>(i);
    if (IS_HIGH_SURROGATE(text[i]) && i + 1 < text.size() && IS_LOW_SURROGATE(text[i + 1])) ++i;
    ++seen;
  }
  return static_cast<int>(text.size());
}

// The template keeps the port list narrow, and a long entry would be cut
// off in the opened list as well: open it as wide as its widest entry
// needs. The closed control keeps its width.
void WidenDroppedListFor(HWND combo, const std::wstring& entry) {
  HDC dc = GetDC(combo);
  if (dc == nullptr) return;
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(combo, WM_GETFONT, 0, 0));
  HGDIOBJ previous = font != nullptr ? SelectObject(dc, font) : nullptr;
  SIZE text{};
  const BOOL measured = GetTextExtentPoint32W(dc, entry.c_str(), static_cast<int>(entry.size()), &text);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  if (previous != nullptr) SelectObject(dc, previous);
  ReleaseDC(combo, dc);
  if (!measured) return;
  // The list's frame, a margin either side of the text (an average
  // character's width all told) and the scroll bar a long list shows.
  const int needed = static_cast<int>(text.cx) + metrics.tmAveCharWidth + 2 * GetSystemMetrics(SM_CXEDGE) +
                     GetSystemMetrics(SM_CXVSCROLL);
  const LRESULT current = SendMessageW(combo, CB_GETDROPPEDWIDTH, 0, 0);
  if (current != CB_ERR && needed > current) SendMessageW(combo, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(needed), 0);
}

// ---------------------------------------------------------------- templates

// An in-memory extended dialog template, built WORD by WORD in the layout
// the dialog manager reads: header, then every item on a DWORD boundary.
class TemplateWriter {
 public:
  void Word(uint16_t w) { m_words.push_back(w); }
  void Dword(uint32_t d) {
    Word(static_cast<uint16_t>(d & 0xFFFF));
    Word(static_cast<uint16_t>(d >> 16));
  }
  void Short(int v) { Word(static_cast<uint16_t>(static_cast<int16_t>(v))); }
  void Text(const std::string& text) {
    for (wchar_t c : Wide(text)) Word(static_cast<uint16_t>(c));
    Word(0);
  }
  void Ordinal(uint16_t value) {
    Word(0xFFFF);
    Word(value);
  }
  void AlignDword() {
    if (m_words.size() % 2 != 0) Word(0);
  }
  const DLGTEMPLATE* Data() const { return reinterpret_cast<const DLGTEMPLATE*>(m_words.data()); }

 private:
  std::vector<uint16_t> m_words;
};

// Atoms of the predefined control classes.
constexpr uint16_t kButtonClass = 0x0080;
constexpr uint16_t kEditClass = 0x0081;
constexpr uint16_t kStaticClass = 0x0082;
constexpr uint16_t kComboBoxClass = 0x0085;

DWORD DialogStyle(uint32_t s) {
  // Never WS_VISIBLE here: the modal loop shows the window once the
  // framework has initialised it, as a modal dialog appears.
  DWORD style = DS_SETFONT;
  if (s & res::kPopup) style |= WS_POPUP;
  if (s & res::kCaption) style |= WS_CAPTION;
  if (s & res::kSysMenu) style |= WS_SYSMENU;
  if (s & res::kModalFrame) style |= DS_MODALFRAME;
  if (s & res::kCenterOnScreen) style |= DS_CENTER;
  return style;
}

DWORD ControlStyle(const ControlTemplate& c, uint16_t& windowClass) {
  const uint32_t s = c.style;
  DWORD style = WS_CHILD;
  if (s & res::kVisible) style |= WS_VISIBLE;
  if (s & res::kTabStop) style |= WS_TABSTOP;
  if (s & res::kGroup) style |= WS_GROUP;
  switch (c.kind) {
    case ControlKind::kButton:
      windowClass = kButtonClass;
      if (s & res::kGroupBox) {
        style |= BS_GROUPBOX;
      } else if (s & res::kDefPushButton) {
        style |= BS_DEFPUSHBUTTON;
      } else {
        style |= BS_PUSHBUTTON;
      }
      break;
    case ControlKind::kLabel:
      windowClass = kStaticClass;
      if (s & res::kIconImage) {
        style |= SS_ICON;
      } else {
        // Labels show file names and the box's texts as they are, so an
        // '&' in them is a character, not a mnemonic.
        style |= SS_NOPREFIX;
        if (s & res::kAlignCenter) {
          style |= SS_CENTER;
        } else if (s & res::kAlignRight) {
          style |= SS_RIGHT;
        } else {
          style |= SS_LEFT;
        }
      }
      break;
    case ControlKind::kEdit:
      windowClass = kEditClass;
      style |= ES_LEFT;
      if (s & res::kBorder) style |= WS_BORDER;
      if (s & res::kAutoHScroll) style |= ES_AUTOHSCROLL;
      break;
    case ControlKind::kList:
      windowClass = kComboBoxClass;
      style |= (s & res::kDropDownList) ? CBS_DROPDOWNLIST : CBS_DROPDOWN;
      if (s & res::kVScroll) style |= WS_VSCROLL;
      break;
  }
  return style;
}

void WriteTemplate(const DialogTemplate& t, TemplateWriter& w) {
  w.Word(1);       // dlgVer
  w.Word(0xFFFF);  // signature: extended template
  w.Dword(0);      // helpID
  w.Dword(0);      // exStyle
  w.Dword(DialogStyle(t.style));
  w.Word(static_cast<uint16_t>(t.controls.size()));
  w.Short(t.rect.x);
  w.Short(t.rect.y);
  w.Short(t.rect.cx);
  w.Short(t.rect.cy);
  w.Word(0);  // no menu
  w.Word(0);  // the standard dialog class
  w.Text(t.caption);
  w.Word(static_cast<uint16_t>(t.fontPoints));
  w.Word(FW_NORMAL);
  w.Word(static_cast<uint16_t>(DEFAULT_CHARSET << 8));  // italic = 0, charset
  w.Text(t.fontName);
  for (const ControlTemplate& c : t.controls) {
    w.AlignDword();
    uint16_t windowClass = kStaticClass;
    const DWORD style = ControlStyle(c, windowClass);
    w.Dword(0);  // helpID
    w.Dword(0);  // exStyle
    w.Dword(style);
    w.Short(c.rect.x);
    w.Short(c.rect.y);
    w.Short(c.rect.cx);
    w.Short(c.rect.cy);
    w.Dword(static_cast<uint32_t>(c.id));
    w.Ordinal(windowClass);
    // An icon label gets its image once the window exists, from the same
    // handles the window's own icon uses.
    w.Text(c.kind == ControlKind::kLabel && (c.style & res::kIconImage) ? std::string() : c.caption);
    w.Word(0);  // no creation data
  }
}

// The IDC_ names are integer resource names spelt for the A calls.
HCURSOR SystemCursor(LPCSTR id) { return LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(id)); }

WindowState* StateOf(HWND hwnd) { return reinterpret_cast<WindowState*>(GetWindowLongPtrW(hwnd, DWLP_USER)); }

HWND ControlOf(const WindowState& s, int controlId) {
  return controlId == 0 ? s.hwnd : GetDlgItem(s.hwnd, controlId);
}

bool IsWindowSystemCommand(WPARAM command) {
  const unsigned c = static_cast<unsigned>(command) & 0xFFF0;
  return c >= 0xF000 && c != SC_CLOSE;
}

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    auto* s = reinterpret_cast<WindowState*>(lp);
    s->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, DWLP_USER, lp);
    // The framework sets the focus itself.
    return FALSE;
  }
  WindowState* s = StateOf(hwnd);
  if (s == nullptr) return FALSE;
  switch (msg) {
    case WM_COMMAND:
      if (HIWORD(wp) == BN_CLICKED && s->events != nullptr) {
        s->events->OnButtonClicked(static_cast<int16_t>(LOWORD(wp)));
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      if (s->events != nullptr) s->events->OnCloseBox();
      return TRUE;
    case WM_SYSCOMMAND:
      if (s->events == nullptr) return FALSE;
      s->events->OnSystemCommand(static_cast<unsigned>(wp), static_cast<long>(lp));
      // Moving, sizing, minimising and the menu keys stay the system's work;
      // Close and the application's own items were the framework's.
      return IsWindowSystemCommand(wp) ? FALSE : TRUE;
    case WM_PAINT:
      if (s->events == nullptr) return FALSE;
      if (IsIconic(hwnd)) {
        PAINTSTRUCT ps;
        s->paintDc = BeginPaint(hwnd, &ps);
        s->events->OnPaintRequest();
        s->paintDc = nullptr;
        EndPaint(hwnd, &ps);
        return TRUE;
      }
      s->events->OnPaintRequest();
      return FALSE;
    case WM_QUERYDRAGICON:
      if (s->events == nullptr) return FALSE;
      return reinterpret_cast<INT_PTR>(s->backend->IconHandleFor(s->events->OnQueryDragIcon(), true));
    case WM_SETCURSOR:
      if (s->backend->WaitDepth() > 0) {
        ::SetCursor(SystemCursor(IDC_WAIT));
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

// Enter and Escape belong to the framework, which knows which button they
// press; the dialog manager would decide that itself. A control that wants
// the key (an opened drop-down list) keeps it.
// While no control has the focus (a dialog without any, like the About
// box), keys reach the active window as system keys; without Alt held they
// are the same keys.
bool DeliverDialogKey(WindowState& s, MSG& msg) {
  const bool altHeld = (msg.lParam & (1 << 29)) != 0;
  const bool key = msg.message == WM_KEYDOWN || (msg.message == WM_SYSKEYDOWN && !altHeld);
  if (!key || (msg.wParam != VK_RETURN && msg.wParam != VK_ESCAPE)) return false;
  if (msg.hwnd != s.hwnd && !IsChild(s.hwnd, msg.hwnd)) return false;
  const LRESULT code = SendMessageW(msg.hwnd, WM_GETDLGCODE, msg.wParam, reinterpret_cast<LPARAM>(&msg));
  if (code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) return false;
  if (msg.wParam == VK_RETURN) {
    s.events->OnEnterKey();
  } else {
    s.events->OnEscapeKey();
  }
  return true;
}

HICON BuildIcon(const res::IconResource& icon, int size) {
  if (icon.images.empty() || size <= 0) return nullptr;
  // The image closest in size, drawn pixel for pixel onto the size asked.
  const res::IconImage* best = &icon.images.front();
  for (const auto& image : icon.images) {
    if (std::abs(image.width - size) < std::abs(best->width - size)) best = &image;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP colour = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (colour == nullptr) return nullptr;
  auto* pixels = static_cast<uint32_t*>(bits);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int index = best->PixelIndex(x * best->width / size, y * best->height / size);
      uint32_t rgb = index >= 0 ? res::kIconPalette[index] : 0;
      pixels[y * size + x] = 0xFF000000u | rgb;  // BGRA in memory is 0xAARRGGBB as a word
    }
  }
  std::vector<uint8_t> maskBits(static_cast<size_t>((size + 15) / 16 * 2 * size), 0);
  HBITMAP mask = CreateBitmap(size, size, 1, 1, maskBits.data());
  ICONINFO ii{};
  ii.fIcon = TRUE;
  ii.hbmColor = colour;
  ii.hbmMask = mask;
  HICON handle = mask != nullptr ? CreateIconIndirect(&ii) : nullptr;
  DeleteObject(colour);
  if (mask != nullptr) DeleteObject(mask);
  return handle;
}

}  // namespace

// ---------------------------------------------------------------- backend

Win32DialogBackend::Win32DialogBackend() : m_icons(std::make_unique<win32::IconCache>()) {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&icc);
}

Win32DialogBackend::~Win32DialogBackend() {
  for (auto& [id, state] : m_windows) {
    if (state->hwnd != nullptr) DestroyWindow(state->hwnd);
  }
}

win32::WindowState* Win32DialogBackend::Find(WindowId window) {
  auto it = m_windows.find(window);
  return it == m_windows.end() || it->second->hwnd == nullptr ? nullptr : it->second.get();
}

void* Win32DialogBackend::IconHandleFor(IconHandle icon, bool large) {
  if (icon == nullptr) return nullptr;
  const int size = GetSystemMetrics(large ? SM_CXICON : SM_CXSMICON);
  auto key = std::make_pair(icon->id, size);
  if (auto it = m_icons->handles.find(key); it != m_icons->handles.end()) return it->second;
  // The icon resource of the program (all sizes, drawn for each), or, in a
  // program built without it, one made from the same image data.
  HICON handle = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(icon->id), IMAGE_ICON,
                                               size, size, LR_DEFAULTCOLOR));
  if (handle == nullptr) handle = BuildIcon(*icon, size);
  if (handle != nullptr) m_icons->handles[key] = handle;
  return handle;
}

WindowId Win32DialogBackend::CreateDialogWindow(const res::DialogTemplate& tmpl, WindowId owner) {
  auto state = std::make_unique<WindowState>();
  state->backend = this;
  state->tmpl = &tmpl;
  if (WindowState* o = Find(owner)) state->owner = o->hwnd;
  TemplateWriter writer;
  WriteTemplate(tmpl, writer);
  HWND hwnd = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), writer.Data(), state->owner, DialogProc,
                                         reinterpret_cast<LPARAM>(state.get()));
  if (hwnd == nullptr) return 0;
  for (const ControlTemplate& c : tmpl.controls) {
    if (c.kind != ControlKind::kLabel || (c.style & res::kIconImage) == 0) continue;
    HICON image = static_cast<HICON>(IconHandleFor(res::FindIcon(c.iconId), true));
    if (image == nullptr) continue;
    // Labels without an identifier share one; find this one by its place.
    for (HWND child = GetWindow(hwnd, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
      if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
          SendMessageW(child, STM_GETICON, 0, 0) == 0) {
        SendMessageW(child, STM_SETICON, reinterpret_cast<WPARAM>(image), 0);
        break;
      }
    }
  }
  const WindowId id = m_nextId++;
  m_windows[id] = std::move(state);
  return id;
}

void Win32DialogBackend::DestroyDialogWindow(WindowId window) {
  auto it = m_windows.find(window);
  if (it == m_windows.end()) return;
  if (it->second->hwnd != nullptr) DestroyWindow(it->second->hwnd);
  m_windows.erase(it);
}

int Win32DialogBackend::RunModal(WindowId window, DialogEvents& events) {
  WindowState* s = Find(window);
  if (s == nullptr) return -1;
  s->events = &events;
  // As the system's own modal dialogs do: the owner takes no input while
  // the dialog runs and gets the activation back afterwards.
  const bool disabledOwner = s->owner != nullptr && IsWindowEnabled(s->owner);
  if (disabledOwner) EnableWindow(s->owner, FALSE);
  ShowWindow(s->hwnd, SW_SHOWNORMAL);
  SetForegroundWindow(s->hwnd);
  s->shown = true;
  if (s->pendingFocus != 0) {
    SetFocus(window, s->pendingFocus);
    s->pendingFocus = 0;
  }
  // A dialog with nothing to focus takes the keys itself.
  HWND focus = ::GetFocus();
  if (focus != s->hwnd && !IsChild(s->hwnd, focus)) ::SetFocus(s->hwnd);
  UpdateWindow(s->hwnd);
  MSG msg;
  while (!s->ended) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      // Someone asked the program to end: leave as Cancel would, and let
      // the loop further out see the request as well.
      PostQuitMessage(static_cast<int>(msg.wParam));
      s->result = 2;
      break;
    }
    if (got == -1) {
      s->result = -1;
      break;
    }
    if (DeliverDialogKey(*s, msg)) continue;
    if (!IsDialogMessageW(s->hwnd, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  if (disabledOwner) EnableWindow(s->owner, TRUE);
  ShowWindow(s->hwnd, SW_HIDE);
  s->events = nullptr;
  s->shown = false;
  return s->result;
}

void Win32DialogBackend::EndModal(WindowId window, int result) {
  WindowState* s = Find(window);
  if (s == nullptr || s->ended) return;
  s->ended = true;
  s->result = result;
  // Wakes the loop when the end was asked for outside a message of its own.
  PostMessageW(s->hwnd, WM_NULL, 0, 0);
}

bool Win32DialogBackend::HasControl(WindowId window, int controlId) {
  WindowState* s = Find(window);
  return s != nullptr && ControlOf(*s, controlId) != nullptr;
}

void Win32DialogBackend::SetText(WindowId window, int controlId, const std::string& text) {
  WindowState* s = Find(window);
  if (s == nullptr) return;
  HWND control = ControlOf(*s, controlId);
  if (control == nullptr) return;
  SetWindowTextW(control, Wide(text).c_str());
  // Procedures set texts inside their loops without returning to the
  // message loop; paint now, not when the loop next runs.
  if (s->shown) UpdateWindow(control);
}

void Win32DialogBackend::SetToolTip(WindowId window, int controlId, const std::string& text) {
  WindowState* s = Find(window);
  if (s == nullptr) return;
  HWND control = ControlOf(*s, controlId);
  if (control == nullptr || control == s->hwnd) return;
  if (s->tooltip == nullptr) {
    if (text.empty()) return;
    s->tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, s->hwnd, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    if (s->tooltip == nullptr) return;
  }
  // A label lets the mouse through to the dialog, so its tool is a place
  // in the dialog; every other control is a tool of its own.
  wchar_t className[16] = {};
  GetClassNameW(control, className, 16);
  const bool isLabel = lstrcmpiW(className, L"Static") == 0;
  TOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = s->hwnd;
  if (isLabel) {
    ti.uFlags = TTF_SUBCLASS;
    ti.uId = static_cast<UINT_PTR>(controlId);
    GetWindowRect(control, &ti.rect);
    MapWindowPoints(nullptr, s->hwnd, reinterpret_cast<POINT*>(&ti.rect), 2);
  } else {
    ti.uFlags = TTF_SUBCLASS | TTF_IDISHWND;
    ti.uId = reinterpret_cast<UINT_PTR>(control);
  }
  SendMessageW(s->tooltip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  if (text.empty()) return;
  std::wstring wide = Wide(text);
  ti.lpszText = wide.data();
  SendMessageW(s->tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
}

std::string Win32DialogBackend::GetText(WindowId window, int controlId) {
  WindowState* s = Find(window);
  if (s == nullptr) return {};
  HWND control = ControlOf(*s, controlId);
  return control == nullptr ? std::string() : Utf8(WindowTextW(control));
}

void Win32DialogBackend::Enable(WindowId window, int controlId, bool enable) {
  WindowState* s = Find(window);
  if (s == nullptr) return;
  if (HWND control = ControlOf(*s, controlId)) EnableWindow(control, enable ? TRUE : FALSE);
}

bool Win32DialogBackend::IsEnabled(WindowId window, int controlId) {
  WindowState* s = Find(window);
  if (s == nullptr) return false;
  HWND control = ControlOf(*s, controlId);
  return control != nullptr && IsWindowEnabled(control);
}

void Win32DialogBackend::SetInputLimit(WindowId window, int controlId, int maxChars) {
  WindowState* s = Find(window);
  if (s == nullptr) return;
  // 0 gives the edit control's own maximum: no limit.
  if (HWND control = ControlOf(*s, controlId)) SendMessageW(control, EM_LIMITTEXT, maxChars > 0 ? maxChars : 0, 0);
}

void Win32DialogBackend::SelectText(WindowId window, int controlId, int start, int end) {
  WindowState* s = Find(window);
  if (s == nullptr) return;
  HWND control = ControlOf(*s, controlId);
  if (control == nullptr) return;
  const std::wstring text = WindowTextW(control);
  const int from = Utf16Position(text, start);
  const int to = end < 0 ? -1 : Utf16Position(text, end);
  SendMessageW(control, EM_SETSEL, static_cast<WPARAM>(from), static_cast<LPARAM>(to));
}

void Win32DialogBackend::SetFocus(WindowId window, int controlId) {
  WindowState* s = Find(window);
  if (s == nullptr) return;
  HWND control = ControlOf(*s, controlId);
  if (control == nullptr) return;
  if (!s->shown) {
    s->pendingFocus = controlId;
    return;
  }
  // Through the dialog manager, so that the default-button look follows
  // the focus; it also selects an edit's text, which the framework does
  // itself when it means to.
  DWORD selStart = 0, selEnd = 0;
  const bool isEdit = (SendMessageW(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) != 0;
  if (isEdit) SendMessageW(control, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart), reinterpret_cast<LPARAM>(&selEnd));
  SendMessageW(s->hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
  if (isEdit) SendMessageW(control, EM_SETSEL, selStart, static_cast<LPARAM>(selEnd));
}

int Win32DialogBackend::GetFocus(WindowId window) {
  WindowState* s = Find(window);
  if (s == nullptr) return 0;
  if (!s->shown) return s->pendingFocus;
  HWND focus = ::GetFocus();
  // The focus may sit in a part of a control (the edit of a combo box).
  while (focus != nullptr && GetParent(focus) != s->hwnd) {
    if (focus == s->hwnd) return 0;
    focus = GetParent(focus);
  }
  return focus == nullptr ? 0 : GetDlgCtrlID(focus);
}

void Win32DialogBackend::ClearList(WindowId window, int controlId) {
  WindowState* s = Find(window);
  if (s == nullptr) return;
  HWND control = ControlOf(*s, controlId);
  if (control == nullptr) return;
  SendMessageW(control, CB_RESETCONTENT, 0, 0);
  // Back to the control's own width until entries ask for more (named
  // outright: some implementations ignore 0).
  RECT own{};
  if (GetWindowRect(control, &own)) {
    SendMessageW(control, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(own.right - own.left), 0);
  }
}

void Win32DialogBackend::AddListEntry(WindowId window, int controlId, const std::string& text) {
  WindowState* s = Find(window);
  if (s == nullptr) return;
  HWND control = ControlOf(*s, controlId);
  if (control == nullptr) return;
  std::wstring wide = Wide(text);
  SendMessageW(control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  WidenDroppedListFor(control, wide);
}

int Win32DialogBackend::ListCount(WindowId window, int controlId) {
  WindowState* s = Find(window);
  if (s == nullptr) return 0;
  HWND control = ControlOf(*s, controlId);
  if (control == nullptr) return 0;
  LRESULT n = SendMessageW(control, CB_GETCOUNT, 0, 0);
  return n < 0 ? 0 : static_cast<int>(n);
}

void Win32DialogBackend::SetListSelection(WindowId window, int controlId, int index) {
  WindowState* s = Find(window);
  if (s == nullptr) return;
  HWND control = ControlOf(*s, controlId);
  if (control == nullptr) return;
  const int count = ListCount(window, controlId);
  SendMessageW(control, CB_SETCURSEL, index >= 0 && index < count ? static_cast<WPARAM>(index) : static_cast<WPARAM>(-1),
               0);
}

int Win32DialogBackend::GetListSelection(WindowId window, int controlId) {
  WindowState* s = Find(window);
  if (s == nullptr) return -1;
  HWND control = ControlOf(*s, controlId);
  if (control == nullptr) return -1;
  LRESULT sel = SendMessageW(control, CB_GETCURSEL, 0, 0);
  return sel == CB_ERR ? -1 : static_cast<int>(sel);
}

void Win32DialogBackend::AppendSystemMenuItem(WindowId window, unsigned flags, unsigned commandId,
                                              const std::string& text) {
  WindowState* s = Find(window);
  if (s == nullptr) return;
  HMENU menu = GetSystemMenu(s->hwnd, FALSE);
  if (menu == nullptr) return;
  if (flags & MF_SEPARATOR) {
    AppendMenuW(menu, flags, commandId, nullptr);
  } else {
    std::wstring wide = Wide(text);
    AppendMenuW(menu, flags, commandId, wide.c_str());
  }
}

void Win32DialogBackend::SetWindowIcon(WindowId window, IconHandle icon, bool large) {
  WindowState* s = Find(window);
  if (s == nullptr) return;
  HICON handle = static_cast<HICON>(IconHandleFor(icon, large));
  SendMessageW(s->hwnd, WM_SETICON, large ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(handle));
}

bool Win32DialogBackend::IsMinimized(WindowId window) {
  WindowState* s = Find(window);
  return s != nullptr && IsIconic(s->hwnd);
}

ClientSize Win32DialogBackend::GetClientSize(WindowId window) {
  WindowState* s = Find(window);
  RECT r{};
  if (s == nullptr || !GetClientRect(s->hwnd, &r)) return {0, 0};
  return {r.right - r.left, r.bottom - r.top};
}

ClientSize Win32DialogBackend::SystemIconSize() { return {GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)}; }

void Win32DialogBackend::EraseIconBackground(WindowId window) {
  WindowState* s = Find(window);
  if (s == nullptr) return;
  HDC dc = s->paintDc != nullptr ? s->paintDc : GetDC(s->hwnd);
  SendMessageW(s->hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  if (dc != s->paintDc) ReleaseDC(s->hwnd, dc);
}

void Win32DialogBackend::DrawIcon(WindowId window, int x, int y, IconHandle icon) {
  WindowState* s = Find(window);
  if (s == nullptr) return;
  HICON handle = static_cast<HICON>(IconHandleFor(icon, true));
  if (handle == nullptr) return;
  HDC dc = s->paintDc != nullptr ? s->paintDc : GetDC(s->hwnd);
  ::DrawIcon(dc, x, y, handle);
  if (dc != s->paintDc) ReleaseDC(s->hwnd, dc);
}

int Win32DialogBackend::MessageBox(WindowId owner, const std::string& text, const std::string& caption,
                                   unsigned type) {
  WindowState* s = Find(owner);
  // Without an owner window the box is still modal for the whole program.
  UINT flags = type;
  if (s == nullptr) flags |= MB_TASKMODAL;
  const std::wstring wideText = Wide(text);
  const std::wstring wideCaption = Wide(caption);
  return MessageBoxW(s != nullptr ? s->hwnd : nullptr, wideText.c_str(), wideCaption.c_str(), flags);
}

void Win32DialogBackend::WaitCursorChanged(int depth) {
  m_waitDepth = depth;
  // Set now: a handler that waits does not return to the loop, where the
  // cursor would otherwise be asked for.
  ::SetCursor(SystemCursor(depth > 0 ? IDC_WAIT : IDC_ARROW));
}

}  // namespace zev
