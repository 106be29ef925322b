// The tray icon of GtkHost: a status-notifier item through
// libayatana-appindicator. The library takes an icon by name or by file, so
// the PNG is written to a private folder under the data directory and given
// by its absolute path. (Not through an icon theme folder: the library's
// fallback for desktops without a status-notifier host reads past the end of
// the theme's search path when one is set.)

#include <libayatana-appindicator/app-indicator.h>

#include <fstream>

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

}  // namespace

Status GtkHost::create_tray(TraySpec tray) {
  auto& st = *state_;
  if (st.trays.contains(tray.id)) return fail(Errc::exists, "tray " + tray.id + " already exists");
  if (!looks_like_png(tray.icon_png)) return fail(Errc::invalid, "the tray icon is not a PNG image");

  const auto dir = st.options.data_dir / "tray-icons";
  if (auto made = fs::ensure_private_dir(dir); !made) return fail(std::move(made.error()));
  const std::string icon_name = icon_name_for(tray.id);
  {
    std::ofstream out(dir / (icon_name + ".png"), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(tray.icon_png.data()), static_cast<std::streamsize>(tray.icon_png.size()));
    if (!out) return fail(Errc::io, "cannot write the tray icon to " + dir.string());
  }

  const auto icon_file = dir / (icon_name + ".png");
  auto* indicator =
      app_indicator_new(tray.id.c_str(), icon_file.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) return fail(Errc::unavailable, "the tray icon could not be created");
  gtk::TrayRec rec;
  rec.indicator = gtk::GRefPtr<GObject>::adopt(G_OBJECT(indicator));
  rec.icon_dir = dir;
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

}  // namespace vb::platform
