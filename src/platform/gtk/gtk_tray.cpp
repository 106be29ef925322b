// The tray icon of GtkHost: a status-notifier item through
// libayatana-appindicator. The library takes an icon by name or by file, so
// the PNG is written to a private folder under the data directory and given
// by its absolute path. (Not through an icon theme folder: the library's
// fallback for desktops without a status-notifier host reads past the end of
// the theme's search path when one is set.)
//
// An indicator reports no clicks on the icon itself, only menu choices.
//
// Whether a tray host shows the icon is followed by framework::TrayHostWatch
// on the session bus, and here, on X11, by the owner of the XEmbed tray
// manager's selection, which the library's fallback icon docks with.
//
// The launcher badge is the launcher-entry signal that docks and panels
// listen for on the session bus: com.canonical.Unity.LauncherEntry.Update
// with the desktop entry's URI and the properties "count" and
// "count-visible".

#include <gdk/gdkx.h>
#include <libayatana-appindicator/app-indicator.h>
#include <X11/Xlib.h>
// Xlib's type macro would rename the program's Status type.
#undef Status

#include <fstream>

#include <fmt/format.h>

#include "core/fs.h"
#include "platform/gtk/gtk_state.h"

namespace vb::platform {

namespace {

bool looks_like_png(const std::vector<std::uint8_t>& bytes) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return bytes.size() > sizeof kSignature && std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin());
}

// Only letters, digits, '-' and '_' reach a file name.
std::string icon_name_for(const std::string& id) {
  std::string name = "vellumbrook-tray-";
  for (const char c : id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    name += plain ? c : '_';
  }
  return name;
}

Status write_icon(const std::filesystem::path& file, const std::vector<std::uint8_t>& png) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  if (!out) return fail(Errc::io, "cannot write the tray icon to " + file.string());
  return {};
}

// What a menu item's "activate" handler holds.
struct MenuItemBinding {
  std::shared_ptr<std::function<void(const std::string&)>> handler;
  std::string id;
};

void on_menu_item_activate(GtkMenuItem*, gpointer data) {
  const auto* binding = static_cast<const MenuItemBinding*>(data);
  if (!binding->handler || !*binding->handler) return;
  // The handler may replace the menu (and so destroy this item): it works on
  // copies.
  const auto handler = binding->handler;
  const std::string id = binding->id;
  try {
    (*handler)(id);
  } catch (...) {
  }
}

void free_menu_item_binding(gpointer data, GClosure*) { delete static_cast<MenuItemBinding*>(data); }

// The selection an XEmbed tray manager of the display's default screen owns.
std::string xembed_selection_name(Display* dpy) { return fmt::format("_NET_SYSTEM_TRAY_S{}", DefaultScreen(dpy)); }

bool xembed_tray_running(GdkDisplay* display) {
  Display* dpy = gdk_x11_display_get_xdisplay(display);
  const Atom selection = XInternAtom(dpy, xembed_selection_name(dpy).c_str(), False);
  return XGetSelectionOwner(dpy, selection) != None;
}

using WeakState = std::weak_ptr<GtkHost::State>;

void on_xembed_owner_change(GtkClipboard*, GdkEvent*, gpointer data) {
  auto state = static_cast<WeakState*>(data)->lock();
  if (!state || !state->tray_hosts) return;
  gtk::guarded(state.get(), "tray host", [&] {
    state->tray_hosts->set_xembed_tray(xembed_tray_running(gdk_display_get_default()));
  });
}

void free_weak_state(gpointer data, GClosure*) { delete static_cast<WeakState*>(data); }

}  // namespace

void GtkHost::State::watch_tray_hosts() {
  if (tray_hosts) return;
  const WeakState weak = weak_from_this();
  tray_hosts = std::make_unique<framework::TrayHostWatch>([weak](bool shown) {
    auto st = weak.lock();
    if (!st) return;
    st->log(fmt::format("tray: {} ({})", shown ? "a tray host shows the icon" : "no tray host shows the icon",
                        st->tray_hosts->facts().describe()));
    if (st->delegate) gtk::guarded(st.get(), "tray host", [&] { st->delegate->on_tray_host_changed(shown); });
  });
  if (auto started = tray_hosts->start(); !started)
    log("tray: " + started.error().message + "; only an XEmbed tray can show the icon");
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  // GTK has the X server report every change of the selection's owner, a
  // manager that quits included.
  xembed_selection = gtk_clipboard_get_for_display(
      display, gdk_atom_intern(xembed_selection_name(gdk_x11_display_get_xdisplay(display)).c_str(), FALSE));
  xembed_handler = g_signal_connect_data(xembed_selection, "owner-change", G_CALLBACK(on_xembed_owner_change),
                                         new WeakState(weak), free_weak_state, GConnectFlags{});
  tray_hosts->set_xembed_tray(xembed_tray_running(display));
}

bool GtkHost::tray_host_present() {
  state_->watch_tray_hosts();
  return state_->tray_hosts->icon_shown();
}

Status GtkHost::create_tray(TraySpec tray) {
  auto& st = *state_;
  if (st.trays.contains(tray.id)) return fail(Errc::exists, "tray " + tray.id + " already exists");
  if (!looks_like_png(tray.icon_png)) return fail(Errc::invalid, "the tray icon is not a PNG image");
  // The first answers are in by the time a window is closed.
  st.watch_tray_hosts();

  const auto dir = st.options.data_dir / "tray-icons";
  if (auto made = fs::ensure_private_dir(dir); !made) return fail(std::move(made.error()));
  const auto icon_file = dir / (icon_name_for(tray.id) + ".png");
  if (auto written = write_icon(icon_file, tray.icon_png); !written) return written;

  auto* indicator =
      app_indicator_new(tray.id.c_str(), icon_file.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) return fail(Errc::unavailable, "the tray icon could not be created");
  gtk::TrayRec rec;
  rec.indicator = gtk::GRefPtr<GObject>::adopt(G_OBJECT(indicator));
  rec.icon_dir = dir;
  rec.icon_file = icon_file;
  rec.icon_png = std::move(tray.icon_png);
  rec.on_menu_event = std::make_shared<std::function<void(const std::string&)>>(std::move(tray.on_menu_event));
  // The indicator is only shown with a menu; its entries are added later.
  rec.menu = gtk::GRefPtr<GtkWidget>::adopt(gtk_menu_new());
  gtk_widget_show_all(rec.menu.get());
  app_indicator_set_menu(indicator, GTK_MENU(rec.menu.get()));
  // Status-notifier hosts show the title as the tooltip.
  app_indicator_set_title(indicator, tray.tooltip.c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  st.trays.emplace(tray.id, std::move(rec));
  return {};
}

bool GtkHost::has_tray(const std::string& id) const { return state_->trays.contains(id); }

Status GtkHost::set_tray_menu(const std::string& id, std::vector<TrayMenuEntry> entries) {
  auto it = state_->trays.find(id);
  if (it == state_->trays.end()) return fail(Errc::not_found, "no tray " + id);
  auto& rec = it->second;
  // A menu made anew while it is open closes under the user's pointer, and a
  // click the host sends for one of its old items finds nothing: a page
  // whose count changes all the time would take every item from the user.
  // The exporter follows a label changed in place under the item's number.
  const auto change = tray_menu_change(rec.entries, entries);
  if (!change.rebuild && rec.items.size() == entries.size()) {
    for (const std::size_t i : change.relabel)
      gtk_menu_item_set_label(GTK_MENU_ITEM(rec.items[i]), entries[i].label.c_str());
    rec.entries = std::move(entries);
    return {};
  }
  auto menu = gtk::GRefPtr<GtkWidget>::adopt(gtk_menu_new());
  std::vector<GtkWidget*> items;
  items.reserve(entries.size());
  for (const auto& entry : entries) {
    GtkWidget* item = nullptr;
    if (entry.separator) {
      item = gtk_separator_menu_item_new();
    } else {
      item = gtk_menu_item_new_with_label(entry.label.c_str());
      g_signal_connect_data(item, "activate", G_CALLBACK(on_menu_item_activate),
                            new MenuItemBinding{rec.on_menu_event, entry.id}, free_menu_item_binding,
                            GConnectFlags{});
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), item);
    items.push_back(item);
  }
  gtk_widget_show_all(menu.get());
  app_indicator_set_menu(APP_INDICATOR(rec.indicator.get()), GTK_MENU(menu.get()));
  rec.menu = std::move(menu);
  rec.entries = std::move(entries);
  rec.items = std::move(items);
  return {};
}

Status GtkHost::set_tray_tooltip(const std::string& id, const std::string& text) {
  auto it = state_->trays.find(id);
  if (it == state_->trays.end()) return fail(Errc::not_found, "no tray " + id);
  app_indicator_set_title(APP_INDICATOR(it->second.indicator.get()), text.c_str());
  return {};
}

Status GtkHost::set_tray_title(const std::string& id, const std::optional<std::string>& title) {
  auto it = state_->trays.find(id);
  if (it == state_->trays.end()) return fail(Errc::not_found, "no tray " + id);
  app_indicator_set_label(APP_INDICATOR(it->second.indicator.get()), title ? title->c_str() : "", "");
  return {};
}

Status GtkHost::set_tray_icon(const std::string& id, const std::vector<std::uint8_t>& png) {
  auto it = state_->trays.find(id);
  if (it == state_->trays.end()) return fail(Errc::not_found, "no tray " + id);
  if (!looks_like_png(png)) return fail(Errc::invalid, "the tray icon is not a PNG image");
  auto& rec = it->second;
  if (png != rec.icon_png) {
    if (auto written = write_icon(rec.icon_file, png); !written) return written;
    rec.icon_png = png;
  }
  app_indicator_set_icon_full(APP_INDICATOR(rec.indicator.get()), rec.icon_file.c_str(),
                              state_->options.app_name.c_str());
  return {};
}

Status GtkHost::set_badge_count(const std::string& window_label, std::optional<std::int64_t> count) {
  auto& st = *state_;
  if (!st.window(window_label)) return fail(Errc::not_found, "no window " + window_label);
  if (!st.session_bus) {
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    gtk::GUniquePtr<GError> error(raw);
    if (!bus) return fail(Errc::unavailable, std::string("no session bus: ") + (error ? error->message : "unknown"));
    st.session_bus = gtk::GRefPtr<GDBusConnection>::adopt(bus);
  }
  const std::string uri = "application://" + st.options.app_id + ".desktop";
  const std::string path = "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(uri.c_str()));
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  GError* raw = nullptr;
  const gboolean sent =
      g_dbus_connection_emit_signal(st.session_bus.get(), nullptr, path.c_str(), "com.canonical.Unity.LauncherEntry",
                                    "Update", g_variant_new("(sa{sv})", uri.c_str(), &props), &raw);
  gtk::GUniquePtr<GError> error(raw);
  if (!sent) return fail(Errc::unavailable, std::string("launcher entry: ") + (error ? error->message : "unknown"));
  return {};
}

}  // namespace vb::platform
