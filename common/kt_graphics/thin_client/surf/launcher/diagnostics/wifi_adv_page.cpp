/*
 * Builds four check-marked option buttons, shows their initial state and answers their taps.
 * OnChildAction maps a tap to an option value and hands it to setters with empty bodies, so the
 * check marks stay as the constructor set them.
 */
#include "wifi_adv_page.h"

#include "launcher_button.h"

namespace {
const char* const kCaptions[4] = {"SSID Filter On", "SSID Filter Off", "2.4 GHz", "5 Ghz"};
constexpr int kButtonHeight = 50;
}  // namespace

CLauncherWiFiAdv::CLauncherWiFiAdv(CUserLaunchPage* host, int value)
    : CUserLaunchContent(host, CKTString("Advanced WiFi"), kStdMenubar | kBackButton) {
  if (host != nullptr) {
    SetRect(0, host->GetLayoutSizeRect(0), 0);
    SetRect(1, host->GetLayoutSizeRect(1), 0);
  }
  for (int i = 0; i < 4; ++i) {
    m_buttons[i] = AddButton(CKTString(kCaptions[i]), 0);
    // The check icon must exist before SetChecked below, which otherwise animates the button's
    // selected look instead.
    m_buttons[i]->ShowCheckIcon(1);
  }
  // With m_filter and m_band both 0, the second button starts checked and neither band button
  // does.
  m_buttons[0]->SetChecked(m_filter != 0 ? 1 : 0);
  m_buttons[1]->SetChecked(m_filter == 0 ? 1 : 0);
  m_buttons[2]->SetChecked(m_band == 2 ? 1 : 0);
  m_buttons[3]->SetChecked(m_band == 1 ? 1 : 0);
  m_buttons[3]->SetEnabled(0);
}

int CLauncherWiFiAdv::OnChildAction(CSurf* child, int /*value*/) {
  if (child == nullptr) return 0;
  if (child == m_buttons[0] || child == m_buttons[1]) {
    SetSSIDFilter(child == m_buttons[0] ? 1 : 0);
    return 1;
  }
  if (child == m_buttons[2] || child == m_buttons[3]) {
    SetBand(child == m_buttons[2] ? 2 : 1);
    return 1;
  }
  return 0;
}

int CLauncherWiFiAdv::OnBack() {
  PopPage();
  return 1;
}

void CLauncherWiFiAdv::Layout(const CKTRect& rect, int layout) {
  // The first row starts 110 below the top, the next ones at 160, 210 and 260.
  CKTRect row(rect.x, rect.y + 60 + 50, rect.width, kButtonHeight);
  for (CLauncherButton* button : m_buttons) {
    button->Resize(row, layout);
    row.y += kButtonHeight;
  }
}
