/*
 * Builds a tray icon whose menu rows are show, capture and quit, with texts looked up in a table
 * of translations. The same three ids run through all of it: they order the rows, select each
 * text, and come back when a row is chosen to pick the action. Creating the icon and changing the
 * language later use the same lookup, so both give the same texts. Visibility and the icon file
 * are handed on to the framework's status icon, which the tray object owns.
 */
#include "desktop/tray.hpp"

#include <array>
#include <cstdio>
#include <utility>

#include "base/identity.hpp"
#include "base/try.hpp"

namespace tray {

namespace {

// Table rows fill these fields by position and all are the same type, so swapping two fields would
// compile and mislabel the menu. The views point at literals, so the texts tray_string returns
// stay valid for the whole run.
struct Texts {
  std::string_view locale;
  std::string_view show;
  std::string_view capture;
  std::string_view quit;
};

// The first row is the English fallback.
constexpr std::array<Texts, 20> kTexts = {{
    {"en", "Show Tolmar Parvelin", "Capture screenshot\u2026", "Quit"},
    {"de", "Tolmar Parvelin anzeigen", "Screenshot aufnehmen\u2026", "Beenden"},
    {"zh", "显示 Tolmar Parvelin", "截取屏幕截图\u2026", "退出"},
    {"es", "Mostrar Tolmar Parvelin", "Capturar pantalla\u2026", "Salir"},
    {"pt-PT", "Mostrar o Tolmar Parvelin", "Capturar captura de ecrã\u2026", "Sair"},
    {"pt-BR", "Mostrar Tolmar Parvelin", "Capturar tela\u2026", "Sair"},
    {"ru", "Показать Tolmar Parvelin", "Сделать скриншот\u2026", "Выход"},
    {"ja", "Tolmar Parvelin を表示", "スクリーンショットをキャプチャ\u2026", "終了"},
    {"fr", "Afficher Tolmar Parvelin", "Capturer l'écran\u2026", "Quitter"},
    {"hi", "Tolmar Parvelin दिखाएँ", "स्क्रीनशॉट कैप्चर करें\u2026", "बाहर निकलें"},
    {"ko", "Tolmar Parvelin 표시", "스크린샷 캡처\u2026", "종료"},
    {"it", "Mostra Tolmar Parvelin", "Cattura screenshot\u2026", "Esci"},
    {"tr", "Tolmar Parvelin'ı Göster", "Ekran görüntüsü al\u2026", "Çık"},
    {"pl", "Pokaż Tolmar Parvelin", "Przechwyć zrzut ekranu\u2026", "Zakończ"},
    {"id", "Tampilkan Tolmar Parvelin", "Tangkap tangkapan layar\u2026", "Keluar"},
    {"vi", "Hiện Tolmar Parvelin", "Chụp màn hình\u2026", "Thoát"},
    {"th", "แสดง Tolmar Parvelin", "จับภาพหน้าจอ\u2026", "ออก"},
    {"uk", "Показати Tolmar Parvelin", "Захопити знімок екрана\u2026", "Вийти"},
    {"ar", "إظهار Tolmar Parvelin", "التقاط لقطة شاشة\u2026", "إنهاء"},
    {"fa", "نمایش Tolmar Parvelin", "ضبط عکس صفحه\u2026", "خروج"},
}};

// The order here is the menu order. An id added here also needs a branch in tray_string, or its
// row has an empty text, and one in on_choose, or choosing it does nothing.
constexpr std::array<std::string_view, 3> kItems = {"show", "capture", "quit"};

// The brand mark on a light tile: panels may be dark or light, and hosts draw icons untinted.
constexpr std::string_view kIconSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 20 20">)"
    R"(<rect x="0.5" y="0.5" width="19" height="19" rx="4.5" fill="#FFFFFF"/>)"
    R"(<path fill="#2F296A" fill-rule="evenodd" d="M1.5 13.2C4.6 13.4 6.4 10.2 9.4 8.1C12 6.3 )"
    R"(15.2 5.9 17.3 7.4C18 7.9 18.6 8.4 19 9C18 8.9 17.1 9.1 16.3 9.6C15.6 12.9 12.8 15.6 9.2 )"
    R"(16.1C6.2 16.5 3.3 15.4 1.5 13.2ZM6.8 12.4C8.9 12.9 11.4 11.9 13 9.9C11.1 9.1 8.4 10.2 6.8 )"
    R"(12.4ZM14.6 8.2C14.6 7.8 15.2 7.8 15.2 8.2C15.2 8.6 14.6 8.6 14.6 8.2Z"/></svg>)";

}  // namespace

// Begins at the English row and moves only on an exact match: "de" with "quit" gives "Beenden",
// while "pt" matches neither "pt-PT" nor "pt-BR" and stays English.
std::string_view tray_string(std::string_view key, std::string_view locale) {
  const Texts* texts = &kTexts[0];
  for (const Texts& row : kTexts)
    if (row.locale == locale) texts = &row;
  if (key == "show") return texts->show;
  if (key == "capture") return texts->capture;
  if (key == "quit") return texts->quit;
  return {};
}

std::expected<std::shared_ptr<Tray>, std::string> Tray::create(std::string_view locale,
                                                               Actions actions) {
  framework::StatusIconConfig config{
      .id = std::string(identity::kPackageName),
      .title = std::string(identity::kProductName),
      .tooltip = std::string(identity::kProductName),
      .icon_name = std::string(identity::kPackageName) + "-tray",
      .icon_svg = std::string(kIconSvg),
      .items = {},
      .middle_click_item = "show",
      .on_choose =
          [actions = std::move(actions)](const std::string& id) {
            // An action left empty is skipped, since calling an empty std::function throws.
            if (id == "show" && actions.show) actions.show();
            if (id == "capture" && actions.capture) actions.capture();
            if (id == "quit" && actions.quit) actions.quit();
          },
  };
  // The rows must be added before the configuration is moved into create_status_icon below.
  for (std::string_view id : kItems)
    config.items.push_back({std::string(id), std::string(tray_string(id, locale))});
  auto icon = TRY(framework::create_status_icon(std::move(config)));
  // The constructor is private, so std::make_shared could not reach it.
  return std::shared_ptr<Tray>(new Tray(std::move(icon)));
}

// Changes the texts by id, leaving the rows and their actions as create made them. An unknown code
// turns the menu English.
void Tray::set_locale(std::string_view locale) {
  for (std::string_view id : kItems)
    (void)icon_->set_item_text(id, tray_string(id, locale));
}

void Tray::set_visible(bool visible) {
  icon_->set_visible(visible);
}

bool Tray::visible() const {
  return icon_->visible();
}

bool Tray::shown() const {
  return icon_->shown();
}

void Tray::remove_icon_file() {
  icon_->remove_icon_file();
}

void set_menu_bar_icon_visible(Tray* tray, bool visible) {
  // Must come before set_visible, which reads the tray's icon_. The caller gets no result in
  // either case.
  if (!tray) {
    std::fprintf(stderr, "apply_menu_bar_icon: the tray icon is not set up\n");
    return;
  }
  tray->set_visible(visible);
}

}  // namespace tray
