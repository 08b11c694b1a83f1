#include "gui/fltk/dialog_backend_fltk.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Tooltip.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xresource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "gui/framework/message_box.h"
#include "resources/app_icon.h"
#include "resources/resource_ids.h"

namespace zev {

namespace desktop {

namespace {

// A sans-serif face at the pixel size of an 8-point font on a 96 dpi
// screen; the backend multiplies the size by the desktop's scale.
constexpr Fl_Font kFont = FL_HELVETICA;
constexpr Fl_Fontsize kFontSize = 11;
// Icons, in pixels at 96 dpi.
constexpr int kIconSize = 32;

// Pixel data and the image that points into it, kept together.
struct IconBitmap {
  std::vector<unsigned char> pixels;
  std::unique_ptr<Fl_RGB_Image> image;
};

// `icon` at `size` pixels square, with its transparent pixels; nullptr
// when there is no icon.
std::unique_ptr<IconBitmap> MakeIconBitmap(IconHandle icon, int size) {
  const res::IconImage* source = IconSourceFor(icon, size);
  if (source == nullptr) return nullptr;
  auto b = std::make_unique<IconBitmap>();
  b->pixels = IconRgba(*source, size);
  b->image = std::make_unique<Fl_RGB_Image>(b->pixels.data(), size, size, 4);
  return b;
}

// Labels are drawn without the toolkit's '@' symbols, so that any text the
// box sends is shown as it is; '&' marks a mnemonic, as in the templates.
class TextLabel : public Fl_Box {
 public:
  TextLabel(int x, int y, int w, int h, Fl_Align align, Fl_Fontsize size)
      : Fl_Box(FL_FLAT_BOX, x, y, w, h, nullptr), m_size(size) {
    this->align(align | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
  }
  void SetText(const std::string& text) {
    m_text = text;
    redraw();
  }
  const std::string& Text() const { return m_text; }

 protected:
  void draw() override {
    draw_box();
    fl_font(kFont, m_size);
    fl_color(active_r() ? FL_FOREGROUND_COLOR : fl_inactive(FL_FOREGROUND_COLOR));
    fl_push_clip(x(), y(), w(), h());
    fl_draw(m_text.c_str(), x(), y(), w(), h(), align(), nullptr, 0);
    fl_pop_clip();
  }

 private:
  Fl_Fontsize m_size;
  std::string m_text;
};

// A frame around related controls with its caption set into the top line.
class GroupFrame : public Fl_Box {
 public:
  GroupFrame(int x, int y, int w, int h, Fl_Fontsize size, int line)
      : Fl_Box(FL_NO_BOX, x, y, w, h, nullptr), m_size(size), m_line(line) {}
  void SetText(const std::string& text) {
    m_text = text;
    if (window() != nullptr) window()->redraw();
  }
  const std::string& Text() const { return m_text; }

 protected:
  void draw() override {
    fl_font(kFont, m_size);
    int top = y() + fl_height() / 2;
    int height = h() - (top - y());
    // An etched line: dark, with a light one beside it.
    int d = m_line;
    fl_color(FL_DARK3);
    fl_rectf(x(), top, w() - d, d);
    fl_rectf(x(), top, d, height - d);
    fl_rectf(x(), top + height - 2 * d, w() - d, d);
    fl_rectf(x() + w() - 2 * d, top, d, height - d);
    fl_color(FL_LIGHT3);
    fl_rectf(x() + d, top + d, w() - 3 * d, d);
    fl_rectf(x() + d, top + d, d, height - 3 * d);
    fl_rectf(x(), top + height - d, w(), d);
    fl_rectf(x() + w() - d, top, d, height);
    if (m_text.empty()) return;
    int tw = 0, th = 0;
    fl_measure(m_text.c_str(), tw, th, 0);
    // The line leaves two pixels (at 96 dpi) free either side of the caption.
    int pad = 2 * d;
    int tx = x() + static_cast<int>(fl_width('n')) + pad;
    tw = std::min(tw, w() - (tx - x()) - 2 * pad);
    fl_color(window() ? window()->color() : FL_BACKGROUND_COLOR);
    fl_rectf(tx - pad, y(), tw + 2 * pad, fl_height());
    fl_color(active_r() ? FL_FOREGROUND_COLOR : fl_inactive(FL_FOREGROUND_COLOR));
    fl_draw(m_text.c_str(), tx, y(), tw, fl_height(), FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP, nullptr,
            0);
  }

 private:
  Fl_Fontsize m_size;
  int m_line;
  std::string m_text;
};

// An icon shown at the system's icon size, as icon labels are.
class IconLabel : public Fl_Box {
 public:
  IconLabel(int x, int y, int w, int h, IconHandle icon, int size)
      : Fl_Box(FL_NO_BOX, x, y, w, h, nullptr), m_bitmap(MakeIconBitmap(icon, size)) {}

 protected:
  void draw() override {
    if (m_bitmap) m_bitmap->image->draw(x(), y());
  }

 private:
  std::unique_ptr<IconBitmap> m_bitmap;
};

// A push button; the default one carries the dark outer frame that says
// Enter presses it.
class DialogButton : public Fl_Button {
 public:
  DialogButton(int x, int y, int w, int h, bool isDefault, Fl_Fontsize size, int line)
      : Fl_Button(x, y, w, h, nullptr), m_default(isDefault), m_line(line) {
    labelfont(kFont);
    labelsize(size);
  }
  void SetText(const std::string& text) {
    m_text = text;
    label(m_text.c_str());
    redraw();
  }
  const std::string& Text() const { return m_text; }

 protected:
  void draw() override {
    Fl_Button::draw();
    if (m_default) {
      fl_color(active_r() ? FL_SELECTION_COLOR : fl_inactive(FL_SELECTION_COLOR));
      for (int i = 0; i < m_line; ++i) fl_rect(x() + i, y() + i, w() - 2 * i, h() - 2 * i);
    }
  }

 private:
  bool m_default;
  int m_line;
  std::string m_text;
};

// A menu label as the toolkit's add() reads it: '/' would open a submenu.
std::string MenuAddLabel(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '/' || c == '\\') out += '\\';
    if (c == '&') out += '&';
    out += c;
  }
  return out;
}

// A drop-down list. The closed control keeps the width its template gives
// it and cuts a longer entry (a device path under /dev/serial/by-id) off at
// its edge; the toolkit opens the list as wide as its widest entry. So that
// the chosen entry can always be read whole, the control's tooltip names it
// while it does not fit.
class ListChoice : public Fl_Choice {
 public:
  // `tipChanged` hears every change of the tooltip ("" when there is none).
  ListChoice(int x, int y, int w, int h, std::function<void(const std::string&)> tipChanged)
      : Fl_Choice(x, y, w, h), m_tipChanged(std::move(tipChanged)) {
    callback(Picked);
  }

  void Add(const std::string& text) {
    m_texts.push_back(text);
    add(MenuAddLabel(text).c_str(), 0, nullptr, nullptr, 0);
  }
  void Clear() {
    m_texts.clear();
    clear();
    UpdateTip();
  }

  // To be called whenever the chosen entry may have changed.
  void UpdateTip() {
    const int chosen = mvalue() != nullptr ? value() : -1;
    std::string tip;
    if (chosen >= 0 && chosen < static_cast<int>(m_texts.size())) {
      fl_font(textfont(), textsize());
      if (fl_width(m_texts[chosen].c_str()) > TextRoom()) tip = m_texts[chosen];
    }
    if (tip == m_tip) return;
    m_tip = tip;
    // The tooltip is drawn with the toolkit's '@' symbols: "@@" is an '@'.
    std::string shown;
    for (char c : tip) {
      if (c == '@') shown += '@';
      shown += c;
    }
    copy_tooltip(tip.empty() ? nullptr : shown.c_str());
    if (m_tipChanged) m_tipChanged(tip);
  }

 private:
  // The user picked an entry.
  static void Picked(Fl_Widget* w, void*) { static_cast<ListChoice*>(w)->UpdateTip(); }

  // The width the closed control leaves for the chosen entry: its frame
  // less the drop-down button, which is as wide as the control is high
  // (within the frame), at most 20 pixels.
  int TextRoom() const {
    const int inner = h() - Fl::box_dh(box());
    const int button = std::min(inner, 20);
    return w() - Fl::box_dw(box()) - button;
  }

  std::function<void(const std::string&)> m_tipChanged;
  std::vector<std::string> m_texts;
  std::string m_tip;
};

}  // namespace

class DialogWindow;

struct Control {
  int id = res::kNoId;
  res::ControlKind kind = res::ControlKind::kLabel;
  uint32_t style = 0;
  Fl_Widget* widget = nullptr;  // owned by the window
  std::vector<std::string> entries;
  int selection = -1;
};

struct WindowState {
  FltkDialogBackend* backend = nullptr;
  WindowId id = 0;
  const res::DialogTemplate* tmpl = nullptr;
  WindowId owner = 0;
  DialogWindow* window = nullptr;
  std::string title;
  std::vector<Control> controls;
  DialogEvents* events = nullptr;
  bool running = false;
  bool ended = false;
  int result = 0;
  int pendingFocus = 0;
  int lastFocus = 0;
  bool painting = false;
  std::vector<MenuItemRecord> systemMenu;
  std::vector<std::unique_ptr<IconBitmap>> icons;

  Control* Find(int controlId) {
    if (controlId == res::kNoId) return nullptr;
    for (auto& c : controls) {
      if (c.id == controlId) return &c;
    }
    return nullptr;
  }
  int IdOf(const Fl_Widget* widget) const {
    for (const auto& c : controls) {
      if (c.widget == widget && c.id != res::kNoId) return c.id;
    }
    return 0;
  }
};

class DialogWindow : public Fl_Double_Window {
 public:
  DialogWindow(int w, int h, WindowState* state) : Fl_Double_Window(w, h), m_state(state) {}
  void Detach() { m_state = nullptr; }

  int handle(int event) override {
    WindowState* s = m_state;
    if (s != nullptr && s->running && !s->ended && s->events != nullptr) {
      if (event == FL_KEYBOARD || event == FL_SHORTCUT) {
        int key = Fl::event_key();
        int mods = Fl::event_state() & (FL_SHIFT | FL_CTRL | FL_ALT | FL_META);
        if (key == FL_Escape && mods == 0) {
          s->events->OnEscapeKey();
          return 1;
        }
        if ((key == FL_Enter || key == FL_KP_Enter) && (mods & (FL_CTRL | FL_ALT | FL_META)) == 0) {
          s->events->OnEnterKey();
          return 1;
        }
        if (key == FL_F + 1 && mods == 0) {
          s->backend->HelpKey(*s);
          return 1;
        }
      }
      if (event == FL_PUSH && Fl::event_button() == FL_RIGHT_MOUSE) {
        s->backend->ShowSystemMenu(*s, Fl::event_x(), Fl::event_y());
        return 1;
      }
    }
    int used = Fl_Double_Window::handle(event);
    // An edit field puts up its own pointer when the mouse enters it; while
    // the program is busy the whole window keeps the wait cursor.
    if (m_state != nullptr && (event == FL_ENTER || event == FL_MOVE || event == FL_LEAVE)) {
      m_state->backend->ApplyWaitCursor(*m_state);
    }
    return used;
  }

 protected:
  void draw() override {
    Fl_Double_Window::draw();
    WindowState* s = m_state;
    if (s != nullptr && s->running && s->events != nullptr && !s->painting) {
      s->painting = true;
      s->events->OnPaintRequest();
      s->painting = false;
    }
  }

 private:
  WindowState* m_state;
};

namespace {

void OnWindowClose(Fl_Widget* /*w*/, void* data) {
  auto* s = static_cast<WindowState*>(data);
  if (s->running && !s->ended && s->events != nullptr) s->events->OnCloseBox();
}

void OnButton(Fl_Widget* widget, void* data) {
  auto* s = static_cast<WindowState*>(data);
  int id = s->IdOf(widget);
  if (id != 0 && s->running && !s->ended && s->events != nullptr) s->events->OnButtonClicked(id);
}

void Ignore(Fl_Widget* /*w*/, void* /*data*/) {}

// ---------------------------------------------------------------- message box

class BoxIconWidget : public Fl_Box {
 public:
  BoxIconWidget(int x, int y, int size, BoxIcon icon) : Fl_Box(FL_NO_BOX, x, y, size, size, nullptr), m_icon(icon) {}

 protected:
  // Drawn on a 32-pixel grid stretched to the widget's size.
  void draw() override {
    int cx = x(), cy = y();
    auto P = [this](int at32) { return at32 * w() / 32; };
    const char* mark = "";
    Fl_Color ink = FL_WHITE;
    switch (m_icon) {
      case BoxIcon::kNone:
        return;
      case BoxIcon::kStop:
        fl_color(fl_rgb_color(0xCC, 0x10, 0x10));
        fl_pie(cx, cy, w(), h(), 0, 360);
        mark = "X";
        break;
      case BoxIcon::kQuestion:
        fl_color(fl_rgb_color(0x20, 0x50, 0xC0));
        fl_pie(cx, cy, w(), h(), 0, 360);
        mark = "?";
        break;
      case BoxIcon::kInformation:
        fl_color(fl_rgb_color(0x20, 0x50, 0xC0));
        fl_pie(cx, cy, w(), h(), 0, 360);
        mark = "i";
        break;
      case BoxIcon::kExclamation:
        fl_color(fl_rgb_color(0xF0, 0xC8, 0x10));
        fl_polygon(cx + P(16), cy + P(1), cx + P(31), cy + P(30), cx + P(1), cy + P(30));
        fl_color(FL_BLACK);
        fl_loop(cx + P(16), cy + P(1), cx + P(31), cy + P(30), cx + P(1), cy + P(30));
        mark = "!";
        ink = FL_BLACK;
        break;
    }
    fl_color(ink);
    fl_font(FL_HELVETICA_BOLD, P(20));
    int top = m_icon == BoxIcon::kExclamation ? cy + P(6) : cy;
    fl_draw(mark, cx, top, w(), m_icon == BoxIcon::kExclamation ? P(26) : h(), FL_ALIGN_CENTER, nullptr, 0);
  }

 private:
  BoxIcon m_icon;
};

class MessageBoxWindow : public Fl_Double_Window {
 public:
  MessageBoxWindow(int w, int h, const char* caption) : Fl_Double_Window(w, h, caption) {}

  std::vector<std::pair<Fl_Button*, int>> buttons;
  int answer = 0;
  int escapeAnswer = 0;
  int defaultAnswer = IDOK;

  int handle(int event) override {
    if (event == FL_KEYBOARD || event == FL_SHORTCUT) {
      int key = Fl::event_key();
      int mods = Fl::event_state() & (FL_CTRL | FL_ALT | FL_META);
      if (key == FL_Escape && mods == 0) {
        if (escapeAnswer != 0) answer = escapeAnswer;
        return 1;
      }
      if ((key == FL_Enter || key == FL_KP_Enter) && mods == 0) {
        answer = defaultAnswer;
        for (auto& [button, id] : buttons) {
          if (Fl::focus() == button) answer = id;
        }
        return 1;
      }
    }
    return Fl_Double_Window::handle(event);
  }
};

void OnBoxButton(Fl_Widget* widget, void* data) {
  auto* box = static_cast<MessageBoxWindow*>(data);
  for (auto& [button, id] : box->buttons) {
    if (button == widget) box->answer = id;
  }
}

void OnBoxClose(Fl_Widget* /*w*/, void* data) {
  auto* box = static_cast<MessageBoxWindow*>(data);
  if (box->escapeAnswer != 0) box->answer = box->escapeAnswer;
}

}  // namespace
}  // namespace desktop

using desktop::Control;
using desktop::WindowState;

namespace {

// A factor as the journal writes it: "2", "1.25".
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// The desktop's scale as the desktop states it, from the resources the
// session put on the display, the environment and the screen's size.
desktop::DesktopScale ReadDesktopScale(Display* display) {
  desktop::ScaleSources sources;
  sources.override = std::getenv("ZEVLINK_SCALE");
  sources.gdkScale = std::getenv("GDK_SCALE");
  std::string xftDpi;
  XrmInitialize();
  // The resource string belongs to the display; the database is a copy.
  if (const char* resources = XResourceManagerString(display)) {
    if (XrmDatabase db = XrmGetStringDatabase(resources)) {
      char* type = nullptr;
      XrmValue value{};
      if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
        xftDpi.assign(value.addr, strnlen(value.addr, value.size));
      }
      XrmDestroyDatabase(db);
    }
  }
  if (!xftDpi.empty()) sources.xftDpi = xftDpi.c_str();
  float h = 0, v = 0;
  Fl::screen_dpi(h, v, 0);
  sources.screenDpi = (h + v) / 2;
  return desktop::DesktopScaleFrom(sources);
}

}  // namespace

FltkDialogBackend::FltkDialogBackend() { m_journal.OpenFromEnvironment(); }

FltkDialogBackend::~FltkDialogBackend() {
  for (auto& [id, s] : m_windows) {
    if (s->window != nullptr) {
      s->window->Detach();
      s->window->hide();
      delete s->window;
    }
  }
  m_windows.clear();
  // Windows whose deletion waited for a next turn of the loop that will not come.
  Fl::do_widget_deletion();
}

bool FltkDialogBackend::OpenDisplay(std::string& why) {
  if (m_open) return true;
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    why = "no display (DISPLAY is not set)";
    return false;
  }
  // The toolkit ends the process when it cannot connect; ask first, so that
  // the program can say what to use instead.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    why = std::string("cannot open display ") + name;
    return false;
  }
  fl_open_display(display);
  // The class the desktop entry's StartupWMClass names.
  Fl_Window::default_xclass("zevlink");
  // Rounded, shaded controls on a light face; text stays near black.
  Fl::scheme("gtk+");
  Fl::background(0xEF, 0xEF, 0xEF);
  Fl::background2(0xFF, 0xFF, 0xFF);
  Fl::foreground(0x1E, 0x1E, 0x1E);
  Fl::set_color(FL_SELECTION_COLOR, 0x35, 0x84, 0xE4);

  // Measured at the 96 dpi size: the scale multiplies the result, so the
  // layout does not follow the rounding of another font size.
  fl_font(desktop::kFont, desktop::kFontSize);
  int height = fl_height();
  int width = static_cast<int>(fl_width("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") + 0.5);
  m_units = desktop::DialogUnitsFromFont(width, height);
  desktop::DesktopScale scale = ReadDesktopScale(display);
  m_units.scale = scale.factor;
  // Menus, tooltips and anything else that takes the toolkit's own size.
  FL_NORMAL_SIZE = FontSize();
  Fl_Tooltip::size(FontSize());
  Journal({"scale", Number(scale.factor), scale.source, std::to_string(FontSize())});
  m_open = true;
  return true;
}

int FltkDialogBackend::FontSize() const { return m_units.Pixels(desktop::kFontSize); }
int FltkDialogBackend::LineWidth() const { return m_units.Pixels(1); }

ClientSize FltkDialogBackend::SystemIconSize() {
  int size = m_units.Pixels(desktop::kIconSize);
  return {size, size};
}

desktop::WindowState* FltkDialogBackend::Find(WindowId window) {
  auto it = m_windows.find(window);
  return it == m_windows.end() ? nullptr : it->second.get();
}

WindowId FltkDialogBackend::CreateDialogWindow(const res::DialogTemplate& tmpl, WindowId owner) {
  if (!m_open) return 0;
  auto state = std::make_unique<WindowState>();
  WindowState* s = state.get();
  s->backend = this;
  s->id = m_nextId++;
  s->tmpl = &tmpl;
  s->owner = owner;
  s->title = tmpl.caption;

  auto* win = new desktop::DialogWindow(m_units.X(tmpl.rect.cx), m_units.Y(tmpl.rect.cy), s);
  s->window = win;
  win->copy_label(s->title.c_str());
  win->callback(desktop::OnWindowClose, s);
  if (owner != 0) win->set_modal();
  s->controls.reserve(tmpl.controls.size());

  for (const res::ControlTemplate& c : tmpl.controls) {
    desktop::PixelRect r = desktop::ControlPixels(m_units, c);
    Control control;
    control.id = c.id;
    control.kind = c.kind;
    control.style = c.style;
    switch (c.kind) {
      case res::ControlKind::kButton:
        if ((c.style & res::kGroupBox) != 0) {
          auto* frame = new desktop::GroupFrame(r.x, r.y, r.w, r.h, FontSize(), LineWidth());
          frame->SetText(c.caption);
          control.widget = frame;
        } else {
          auto* button = new desktop::DialogButton(r.x, r.y, r.w, r.h, (c.style & res::kDefPushButton) != 0,
                                                   FontSize(), LineWidth());
          button->SetText(c.caption);
          button->callback(desktop::OnButton, s);
          control.widget = button;
        }
        break;
      case res::ControlKind::kLabel:
        if ((c.style & res::kIconImage) != 0) {
          control.widget = new desktop::IconLabel(r.x, r.y, r.w, r.h, res::FindIcon(c.iconId),
                                                  m_units.Pixels(desktop::kIconSize));
        } else {
          Fl_Align align = FL_ALIGN_LEFT;
          if ((c.style & res::kAlignCenter) != 0) align = FL_ALIGN_CENTER;
          if ((c.style & res::kAlignRight) != 0) align = FL_ALIGN_RIGHT;
          auto* label = new desktop::TextLabel(r.x, r.y, r.w, r.h, align | FL_ALIGN_TOP, FontSize());
          label->SetText(c.caption);
          control.widget = label;
        }
        break;
      case res::ControlKind::kEdit: {
        auto* input = new Fl_Input(r.x, r.y, r.w, r.h);
        input->box((c.style & res::kBorder) != 0 ? FL_DOWN_BOX : FL_FLAT_BOX);
        input->textfont(desktop::kFont);
        input->textsize(FontSize());
        // Enter must reach the dialog, which decides what it means.
        input->when(FL_WHEN_NEVER);
        input->callback(desktop::Ignore);
        input->value(c.caption.c_str());
        control.widget = input;
        break;
      }
      case res::ControlKind::kList: {
        const std::string tmplId = std::to_string(tmpl.id), controlId = std::to_string(c.id);
        auto* choice = new desktop::ListChoice(r.x, r.y, r.w, r.h, [this, tmplId, controlId](const std::string& tip) {
          Journal({"tip", tmplId, controlId, tip});
        });
        choice->textfont(desktop::kFont);
        choice->textsize(FontSize());
        control.widget = choice;
        break;
      }
    }
    if (control.widget != nullptr) {
      control.widget->labelfont(desktop::kFont);
      control.widget->labelsize(FontSize());
      if ((c.style & res::kVisible) == 0) control.widget->hide();
    }
    s->controls.push_back(std::move(control));
  }
  win->end();

  WindowId id = s->id;
  m_windows[id] = std::move(state);
  return id;
}

void FltkDialogBackend::DestroyDialogWindow(WindowId window) {
  auto it = m_windows.find(window);
  if (it == m_windows.end()) return;
  WindowState* s = it->second.get();
  if (s->window != nullptr) {
    s->window->Detach();
    s->window->hide();
    // Deleted at the next turn of the event loop: this may run inside an
    // event of another window.
    Fl::delete_widget(s->window);
    s->window = nullptr;
  }
  m_windows.erase(it);
  Fl::flush();
}

int FltkDialogBackend::RunModal(WindowId window, DialogEvents& events) {
  WindowState* s = Find(window);
  if (s == nullptr || s->window == nullptr) return -1;
  desktop::DialogWindow* win = s->window;
  s->events = &events;
  s->ended = false;
  s->running = true;

  desktop::PixelRect place{0, 0, win->w(), win->h()};
  WindowState* owner = Find(s->owner);
  if ((s->tmpl->style & res::kCenterOnScreen) != 0 || owner == nullptr || owner->window == nullptr) {
    int sx, sy, sw, sh;
    Fl::screen_work_area(sx, sy, sw, sh);
    place = desktop::CentreIn(win->w(), win->h(), {sx, sy, sw, sh});
  } else {
    place.x = owner->window->x() + m_units.X(s->tmpl->rect.x);
    place.y = owner->window->y() + m_units.Y(s->tmpl->rect.y);
  }
  win->position(place.x, place.y);
  win->show();
  // No minimise or maximise box: a fixed size already rules out
  // maximising; the decoration hints ask the window manager for the rest.
  if (fl_display != nullptr && win->shown()) {
    Atom hints = XInternAtom(fl_display, "_MOTIF_WM_HINTS", False);
    // flags: functions and decorations; functions: move and close;
    // decorations: border, title and window menu.
    long data[5] = {1 | 2, 4 | 32, 2 | 8 | 16, 0, 0};
    XChangeProperty(fl_display, fl_xid(win), hints, hints, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(data), 5);
  }
  win->wait_for_expose();

  int focus = s->pendingFocus;
  if (Control* c = s->Find(focus); c != nullptr && c->widget != nullptr) c->widget->take_focus();
  ApplyWaitCursor(*s);
  Fl::flush();

  std::string tmplId = std::to_string(s->tmpl->id);
  Journal({"shown", tmplId, std::to_string(win->x()), std::to_string(win->y()), std::to_string(win->w()),
           std::to_string(win->h()), std::to_string(m_units.baseX), std::to_string(m_units.baseY),
           Number(m_units.scale)});
  for (const Control& c : s->controls) {
    if (c.id == res::kNoId || c.widget == nullptr) continue;
    Journal({"control", tmplId, std::to_string(c.id), std::to_string(win->x() + c.widget->x()),
             std::to_string(win->y() + c.widget->y()), std::to_string(c.widget->w()),
             std::to_string(c.widget->h())});
  }

  while (!s->ended) {
    if (!win->shown()) {
      // Hidden by something other than the dialog's end: treat it as the
      // close box, and never wait on a window nobody can see.
      events.OnCloseBox();
      if (!s->ended) {
        s->ended = true;
        s->result = IDCANCEL;
      }
      break;
    }
    Fl::wait();
  }
  s->running = false;
  s->events = nullptr;
  win->hide();
  Fl::flush();
  Journal({"closed", tmplId, std::to_string(s->result)});
  return s->result;
}

void FltkDialogBackend::EndModal(WindowId window, int result) {
  WindowState* s = Find(window);
  if (s == nullptr || s->ended) return;
  s->ended = true;
  s->result = result;
  if (s->window != nullptr) s->window->hide();
  Fl::flush();
}

bool FltkDialogBackend::HasControl(WindowId window, int controlId) {
  WindowState* s = Find(window);
  return s != nullptr && s->Find(controlId) != nullptr;
}

void FltkDialogBackend::SetText(WindowId window, int controlId, const std::string& text) {
  WindowState* s = Find(window);
  if (s == nullptr) return;
  if (controlId == 0) {
    s->title = text;
    if (s->window != nullptr) s->window->copy_label(text.c_str());
  } else {
    Control* c = s->Find(controlId);
    if (c == nullptr || c->widget == nullptr) return;
    switch (c->kind) {
      case res::ControlKind::kButton:
        if ((c->style & res::kGroupBox) != 0) {
          static_cast<desktop::GroupFrame*>(c->widget)->SetText(text);
        } else {
          static_cast<desktop::DialogButton*>(c->widget)->SetText(text);
        }
        break;
      case res::ControlKind::kLabel:
        if ((c->style & res::kIconImage) != 0) return;
        static_cast<desktop::TextLabel*>(c->widget)->SetText(text);
        break;
      case res::ControlKind::kEdit:
        // The input limit stops typing only: a longer text set here stays whole.
        static_cast<Fl_Input*>(c->widget)->value(text.c_str(), static_cast<int>(text.size()));
        break;
      case res::ControlKind::kList:
        return;
    }
  }
  Journal({"text", std::to_string(s->tmpl->id), std::to_string(controlId), text});
  // Handlers set texts in the middle of long procedures: draw now, without
  // handling any input.
  Fl::flush();
}

void FltkDialogBackend::SetToolTip(WindowId window, int controlId, const std::string& text) {
  WindowState* s = Find(window);
  if (s == nullptr) return;
  Control* c = s->Find(controlId);
  if (c == nullptr || c->widget == nullptr) return;
  // copy_tooltip keeps its own copy; "" removes the tip.
  c->widget->copy_tooltip(text.empty() ? nullptr : text.c_str());
}

std::string FltkDialogBackend::GetText(WindowId window, int controlId) {
  WindowState* s = Find(window);
  if (s == nullptr) return {};
  if (controlId == 0) return s->title;
  Control* c = s->Find(controlId);
  if (c == nullptr || c->widget == nullptr) return {};
  switch (c->kind) {
    case res::ControlKind::kButton:
      if ((c->style & res::kGroupBox) != 0) return static_cast<desktop::GroupFrame*>(c->widget)->Text();
      return static_cast<desktop::DialogButton*>(c->widget)->Text();
    case res::ControlKind::kLabel:
      if ((c->style & res::kIconImage) != 0) return {};
      return static_cast<desktop::TextLabel*>(c->widget)->Text();
    case res::ControlKind::kEdit: {
      auto* input = static_cast<Fl_Input*>(c->widget);
      return std::string(input->value(), static_cast<size_t>(input->size()));
    }
    case res::ControlKind::kList:
      return c->selection >= 0 && c->selection < static_cast<int>(c->entries.size()) ? c->entries[c->selection]
                                                                                     : std::string();
  }
  return {};
}

void FltkDialogBackend::Enable(WindowId window, int controlId, bool enable) {
  WindowState* s = Find(window);
  Control* c = s ? s->Find(controlId) : nullptr;
  if (c == nullptr || c->widget == nullptr) return;
  bool was = c->widget->active() != 0;
  if (was == enable) return;
  if (enable) {
    c->widget->activate();
  } else {
    c->widget->deactivate();
  }
  Journal({"enable", std::to_string(s->tmpl->id), std::to_string(controlId), enable ? "1" : "0"});
  Fl::flush();
}

bool FltkDialogBackend::IsEnabled(WindowId window, int controlId) {
  WindowState* s = Find(window);
  Control* c = s ? s->Find(controlId) : nullptr;
  return c != nullptr && c->widget != nullptr && c->widget->active() != 0;
}

void FltkDialogBackend::SetInputLimit(WindowId window, int controlId, int maxChars) {
  WindowState* s = Find(window);
  Control* c = s ? s->Find(controlId) : nullptr;
  if (c == nullptr || c->kind != res::ControlKind::kEdit) return;
  // The toolkit's own "no limit" is 32767 characters.
  static_cast<Fl_Input*>(c->widget)->maximum_size(maxChars > 0 ? maxChars : 32767);
}

void FltkDialogBackend::SelectText(WindowId window, int controlId, int start, int end) {
  WindowState* s = Find(window);
  Control* c = s ? s->Find(controlId) : nullptr;
  if (c == nullptr || c->kind != res::ControlKind::kEdit) return;
  auto* input = static_cast<Fl_Input*>(c->widget);
  std::string text(input->value(), static_cast<size_t>(input->size()));
  int from = desktop::ByteOffsetOfCharacter(text, start);
  int to = end < 0 ? static_cast<int>(text.size()) : desktop::ByteOffsetOfCharacter(text, end);
  to = std::max(from, to);
  input->position(to, from);
}

void FltkDialogBackend::SetFocus(WindowId window, int controlId) {
  WindowState* s = Find(window);
  if (s == nullptr) return;
  Control* c = s->Find(controlId);
  if (controlId != 0 && c == nullptr) return;
  s->pendingFocus = controlId;
  s->lastFocus = controlId;
  if (c != nullptr && c->widget != nullptr && s->window != nullptr && s->window->shown()) {
    c->widget->take_focus();
    Fl::flush();
  }
}

int FltkDialogBackend::GetFocus(WindowId window) {
  WindowState* s = Find(window);
  if (s == nullptr) return 0;
  Fl_Widget* focus = Fl::focus();
  if (focus != nullptr && s->window != nullptr && s->window->shown() && s->window->contains(focus)) {
    s->lastFocus = s->IdOf(focus);
  }
  // While a message box has the keyboard the dialog's focus is where it was.
  return s->lastFocus;
}

void FltkDialogBackend::ClearList(WindowId window, int controlId) {
  WindowState* s = Find(window);
  Control* c = s ? s->Find(controlId) : nullptr;
  if (c == nullptr || c->kind != res::ControlKind::kList) return;
  c->entries.clear();
  c->selection = -1;
  auto* choice = static_cast<desktop::ListChoice*>(c->widget);
  choice->Clear();
  choice->redraw();
}

void FltkDialogBackend::AddListEntry(WindowId window, int controlId, const std::string& text) {
  WindowState* s = Find(window);
  Control* c = s ? s->Find(controlId) : nullptr;
  if (c == nullptr || c->kind != res::ControlKind::kList) return;
  auto* choice = static_cast<desktop::ListChoice*>(c->widget);
  c->entries.push_back(text);
  choice->Add(text);
  // Adding may move the toolkit's choice to the first entry; the list has
  // no selection until one is set.
  if (c->selection < 0) {
    choice->value(static_cast<const Fl_Menu_Item*>(nullptr));
  } else {
    choice->value(c->selection);
  }
}

int FltkDialogBackend::ListCount(WindowId window, int controlId) {
  WindowState* s = Find(window);
  Control* c = s ? s->Find(controlId) : nullptr;
  return c != nullptr ? static_cast<int>(c->entries.size()) : 0;
}

void FltkDialogBackend::SetListSelection(WindowId window, int controlId, int index) {
  WindowState* s = Find(window);
  Control* c = s ? s->Find(controlId) : nullptr;
  if (c == nullptr || c->kind != res::ControlKind::kList) return;
  auto* choice = static_cast<desktop::ListChoice*>(c->widget);
  if (index >= 0 && index < static_cast<int>(c->entries.size())) {
    c->selection = index;
    choice->value(index);
  } else {
    c->selection = -1;
    choice->value(static_cast<const Fl_Menu_Item*>(nullptr));
  }
  choice->UpdateTip();
  choice->redraw();
  Fl::flush();
}

int FltkDialogBackend::GetListSelection(WindowId window, int controlId) {
  WindowState* s = Find(window);
  Control* c = s ? s->Find(controlId) : nullptr;
  if (c == nullptr || c->kind != res::ControlKind::kList) return -1;
  // The user changes the choice in the toolkit; read it from there.
  auto* choice = static_cast<Fl_Choice*>(c->widget);
  int value = choice->mvalue() != nullptr ? choice->value() : -1;
  c->selection = value >= 0 && value < static_cast<int>(c->entries.size()) ? value : -1;
  return c->selection;
}

void FltkDialogBackend::AppendSystemMenuItem(WindowId window, unsigned flags, unsigned commandId,
                                             const std::string& text) {
  if (WindowState* s = Find(window)) s->systemMenu.push_back({flags, commandId, text});
}

void FltkDialogBackend::ShowSystemMenu(WindowState& state, int x, int y) {
  std::vector<desktop::PopupEntry> entries = desktop::PopupEntries(state.systemMenu);
  if (entries.empty()) return;
  std::vector<Fl_Menu_Item> items(entries.size() + 1);
  for (size_t i = 0; i < entries.size(); ++i) {
    Fl_Menu_Item& item = items[i];
    item = Fl_Menu_Item{};
    item.text = entries[i].label.c_str();
    item.user_data_ = reinterpret_cast<void*>(static_cast<uintptr_t>(entries[i].commandId));
    item.flags = entries[i].dividerAfter ? FL_MENU_DIVIDER : 0;
    item.labelfont_ = desktop::kFont;
    item.labelsize_ = FontSize();
  }
  items.back() = Fl_Menu_Item{};
  const Fl_Menu_Item* chosen = items.front().popup(x, y);
  if (chosen == nullptr || !state.running || state.ended || state.events == nullptr) return;
  auto command = static_cast<unsigned>(reinterpret_cast<uintptr_t>(chosen->user_data_));
  state.events->OnSystemCommand(command, 0);
}

void FltkDialogBackend::HelpKey(WindowState& state) {
  unsigned command = 0;
  if (desktop::HelpKeyCommand(state.systemMenu, command)) state.events->OnSystemCommand(command, 0);
}

void FltkDialogBackend::SetWindowIcon(WindowId window, IconHandle icon, bool /*large*/) {
  WindowState* s = Find(window);
  if (s == nullptr || s->window == nullptr || icon == nullptr) return;
  // X takes every size at once and picks for itself; all of them go with
  // either call, the ones a large screen or a task switcher wants included.
  s->icons.clear();
  std::vector<const Fl_RGB_Image*> images;
  for (int size : desktop::kIconSizes) {
    if (auto bitmap = desktop::MakeIconBitmap(icon, size)) {
      images.push_back(bitmap->image.get());
      s->icons.push_back(std::move(bitmap));
    }
  }
  s->window->icons(images.data(), static_cast<int>(images.size()));
}

bool FltkDialogBackend::IsMinimized(WindowId window) {
  WindowState* s = Find(window);
  // A window the window manager has iconified stays shown but not visible.
  return s != nullptr && s->window != nullptr && s->window->shown() && !s->window->visible();
}

ClientSize FltkDialogBackend::GetClientSize(WindowId window) {
  WindowState* s = Find(window);
  if (s == nullptr || s->window == nullptr) return {0, 0};
  return {s->window->w(), s->window->h()};
}

void FltkDialogBackend::EraseIconBackground(WindowId window) {
  WindowState* s = Find(window);
  if (s == nullptr || s->window == nullptr || !s->painting) return;
  fl_color(s->window->color());
  fl_rectf(0, 0, s->window->w(), s->window->h());
}

void FltkDialogBackend::DrawIcon(WindowId window, int x, int y, IconHandle icon) {
  WindowState* s = Find(window);
  // Only inside the window's own drawing, where the toolkit has a target.
  if (s == nullptr || !s->painting) return;
  if (auto bitmap = desktop::MakeIconBitmap(icon, m_units.Pixels(desktop::kIconSize))) bitmap->image->draw(x, y);
}

int FltkDialogBackend::MessageBox(WindowId owner, const std::string& text, const std::string& caption,
                                  unsigned type) {
  if (!m_open) return MessageBoxDefaultAnswer(type);
  Journal({"msgbox", caption, std::to_string(type), text});

  int answers[3];
  int count = MessageBoxButtons(type, answers);
  desktop::BoxIcon icon = desktop::MessageBoxIcon(type);

  fl_font(desktop::kFont, FontSize());
  const int iconSize = m_units.Pixels(desktop::kIconSize);
  const int margin = m_units.X(7);
  const int gap = m_units.X(4);
  const int buttonW = m_units.X(50);
  const int buttonH = m_units.Y(14);
  int textW = std::max(m_units.X(40), 0);
  int textH = 0;
  {
    int w = m_units.X(250), h = 0;
    fl_measure(text.c_str(), w, h, 0);
    textW = std::max(w, 1);
    textH = std::max(h, fl_height());
  }
  int iconW = icon == desktop::BoxIcon::kNone ? 0 : iconSize + margin;
  int contentW = iconW + textW;
  int buttonsW = count * buttonW + (count - 1) * gap;
  int width = std::max(contentW, buttonsW) + 2 * margin;
  int bodyH = std::max(textH, icon == desktop::BoxIcon::kNone ? 0 : iconSize);
  int height = margin + bodyH + margin + buttonH + margin;

  desktop::MessageBoxWindow box(width, height, caption.c_str());
  box.escapeAnswer = desktop::MessageBoxEscapeAnswer(type);
  box.defaultAnswer = MessageBoxDefaultAnswer(type);
  if (icon != desktop::BoxIcon::kNone) new desktop::BoxIconWidget(margin, margin, iconSize, icon);
  auto* label = new desktop::TextLabel(margin + iconW, margin + (bodyH - textH) / 2, textW, textH,
                                       FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_WRAP, FontSize());
  label->SetText(text);
  int bx = (width - buttonsW) / 2;
  Fl_Button* focusButton = nullptr;
  for (int i = 0; i < count; ++i) {
    auto* button = new desktop::DialogButton(bx + i * (buttonW + gap), height - margin - buttonH, buttonW, buttonH,
                                             answers[i] == box.defaultAnswer, FontSize(), LineWidth());
    button->SetText(desktop::MessageBoxButtonLabel(answers[i]));
    button->callback(desktop::OnBoxButton, &box);
    box.buttons.emplace_back(button, answers[i]);
    if (answers[i] == box.defaultAnswer) focusButton = button;
  }
  box.end();
  box.callback(desktop::OnBoxClose, &box);
  box.set_modal();

  int sx, sy, sw, sh;
  WindowState* o = Find(owner);
  if (o != nullptr && o->window != nullptr && o->window->shown()) {
    sx = o->window->x(), sy = o->window->y(), sw = o->window->w(), sh = o->window->h();
  } else {
    Fl::screen_work_area(sx, sy, sw, sh);
  }
  desktop::PixelRect place = desktop::CentreIn(width, height, {sx, sy, sw, sh});
  box.position(place.x, place.y);
  box.show();
  box.wait_for_expose();
  if (focusButton != nullptr) focusButton->take_focus();
  Fl::flush();
  while (box.answer == 0 && box.shown()) Fl::wait();
  int answer = box.answer != 0 ? box.answer : (box.escapeAnswer != 0 ? box.escapeAnswer : box.defaultAnswer);
  box.hide();
  Fl::flush();
  Journal({"answer", std::to_string(answer)});
  return answer;
}

void FltkDialogBackend::ApplyWaitCursor(WindowState& state) {
  if (state.window == nullptr || !state.window->shown()) return;
  if (m_waitDepth > 0) state.window->cursor(FL_CURSOR_WAIT);
}

void FltkDialogBackend::WaitCursorChanged(int depth) {
  m_waitDepth = depth;
  Journal({"cursor", std::to_string(depth)});
  for (auto& [id, s] : m_windows) {
    if (s->window == nullptr || !s->window->shown()) continue;
    s->window->cursor(depth > 0 ? FL_CURSOR_WAIT : FL_CURSOR_DEFAULT);
  }
  Fl::flush();
}

}  // namespace zev
