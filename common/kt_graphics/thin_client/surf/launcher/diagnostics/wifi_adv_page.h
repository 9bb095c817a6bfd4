#pragma once
// "Advanced WiFi": a mock-up of four Wi-Fi options with check marks; no setting is kept.
#include "user_launch_page.h"

class CLauncherButton;

class CLauncherWiFiAdv : public CUserLaunchContent {
 public:
  CLauncherWiFiAdv(CUserLaunchPage* host, int value);
  int OnChildAction(CSurf* child, int value) override;
  int OnBack() override;
  void Layout(const CKTRect& rect, int layout) override;

  CLauncherButton* GetButton(int index) const { return index >= 0 && index < 4 ? m_buttons[index] : nullptr; }

 private:
  // The mock-up's setters: nothing is set.
  void SetSSIDFilter(int /*on*/) {}
  void SetBand(int /*band*/) {}

  int m_filter = 0;
  int m_band = 0;
  CLauncherButton* m_buttons[4] = {};
};
