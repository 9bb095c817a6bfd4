#pragma once
// The launcher's buttons, on the toolkit's round and image buttons: fixed state records by
// a button kind, a caption or icon laid out in code, enabling and checking, and a local
// click: a released button reports to its parent or owner with OnChildAction instead of
// sending anything to the controller.
#include <cstdint>

#include "ktstring.h"
#include "surf_button_round.h"

class CLauncherIcon;
class CLauncherLabel;
class CRoundRectVBO;

// Built-in image of the check marks (check boxes and the buttons' check icon).
constexpr int kCheckImageId = 5;

class CLauncherButton : public CSurfRoundButton {
 public:
  static constexpr uint32_t kDragStyle = 0x2000000;

  CLauncherButton(CSurf* parent, const CKTString& text, int kind);
  CLauncherButton(CSurf* parent, int imageId, int kind);
  CLauncherButton(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1, int kind);
  explicit CLauncherButton(CSurf* parent);
  ~CLauncherButton() override;

  int Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchMove(int layout, int x, int y, int keyFlags) override;
  int OnTouchUp(int layout, int x, int y, int keyFlags) override;
  void OnThemeChanged() override;
  void LoadStateImages(int layout) override;
  void ReleaseStateImages() override;
  bool ReportsToController() const override { return false; }

  virtual void Layout(const CKTRect& rect, int layout);
  virtual void Resize(const CKTRect& rect, int layout);
  virtual void SetAlpha(int alpha);
  using CSurf::SetAlpha;

  void SetKind(int kind);
  int GetKind() const { return m_kind; }
  void SetEnabled(int enabled);
  int IsEnabled() const { return m_enabled; }
  void SetChecked(int checked);
  int IsChecked() const { return m_checked; }
  void ShowCheckIcon(int show);
  void SetText(const CKTString& text);
  void SetSelected(int selected);
  void SetFillColor(uint32_t color);
  void SetRadius(int radius);
  // The picture of a framed icon button (kinds other than 3 and 4, whose pictures always
  // fill 85 % of the height) as large as those: 85 % of the height rather than 16 x 16. Set
  // before the button is first laid out.
  void SetFullSizeIcon();

  CLauncherIcon* GetIcon() const { return m_pIcon; }
  CLauncherIcon* GetCheckIcon() const { return m_pCheckIcon; }
  CLauncherLabel* GetCaption() const { return m_pCaption; }
  uint32_t GetDirtyFlags() const { return m_dirty; }

 protected:
  int m_enabled = 1;
  int m_checked = 0;
  int m_kind = 0;
  bool m_fullSizeIcon = false;
  CLauncherIcon* m_pIcon = nullptr;
  CLauncherIcon* m_pCheckIcon = nullptr;
  CLauncherLabel* m_pCaption = nullptr;
  uint32_t m_dirty = 3;
};

class CLauncherButtonCheck : public CLauncherButton {
 public:
  CLauncherButtonCheck(CSurf* parent, const CKTString& text, int checked, int kind);
  void Layout(const CKTRect& rect, int layout) override;
  // Fades the check mark (50 ms); answers whether the mark shows.
  void SetChecked(int checked);
  int IsChecked() const;

 private:
  CSurf* m_pBox = nullptr;
  CLauncherIcon* m_pCheckMark = nullptr;
};

class CLauncherRoundButton : public CSurfRoundButton {
 public:
  CLauncherRoundButton(CSurf* owner, const CKTString& text, uint32_t color);
  int Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchUp(int layout, int x, int y, int keyFlags) override;
  void LoadStateImages(int /*layout*/) override {}
  void ReleaseStateImages() override {}
  bool ReportsToController() const override { return false; }
  void SetEnabled(int enabled);
  int IsEnabled() const { return m_enabled; }
  CLauncherLabel* GetCaption() const { return m_pCaption; }

 private:
  CSurf* m_pOwner;
  CLauncherLabel* m_pCaption = nullptr;
  uint32_t m_dirty = 3;
  int m_enabled = 1;
};

class CListItemButton : public CSurfRoundButton {
 public:
  explicit CListItemButton(CSurf* owner);
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchUp(int layout, int x, int y, int keyFlags) override;
  void LoadStateImages(int /*layout*/) override {}
  void ReleaseStateImages() override {}
  bool ReportsToController() const override { return false; }
  void SetSelected(int selected);
  int IsSelected() const { return m_selected; }

 private:
  CSurf* m_pOwner;
  int m_selected = 0;
};

class CLauncherDialogButton : public CSurfButton {
 public:
  CLauncherDialogButton(CSurf* owner, const CKTString& text, int radius, int cornerMask);
  ~CLauncherDialogButton() override;
  int Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchUp(int layout, int x, int y, int keyFlags) override;
  void LoadStateImages(int /*layout*/) override {}
  void ReleaseStateImages() override {}
  bool ReportsToController() const override { return false; }
  int OnGLContextLost() override;

  void Layout(const CKTRect& rect, int layout);
  void Resize(const CKTRect& rect, int layout);
  CLauncherLabel* GetCaption() const { return m_pCaption; }
  int GetCornerMask() const { return m_cornerMask; }

 private:
  CSurf* m_pOwner;
  CLauncherLabel* m_pCaption = nullptr;
  uint32_t m_dirty = 3;
  CRoundRectVBO* m_pPressedShape = nullptr;
  int m_radius;
  int m_cornerMask;
};
