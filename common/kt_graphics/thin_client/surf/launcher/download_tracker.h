#pragma once
// The small dialog the main window shows while it downloads a file from the controller:
// the file's name and a progress bar. The tracker is the surface that holds the dialog and
// the downloader's progress receiver; the main window keeps it beside the tree, draws it
// last in each frame and hands it to deferred deletion when the download returns.
#include <atomic>

#include "downloader.h"
#include "launcher_icon.h"

class CLauncherRect;

class CDownloadDialog : public CLauncherDialog {
 public:
  CDownloadDialog(CSurf* parent, const CKTString& fileName);
  void LayoutContent(const CKTRect& rect, int layout) override;

  // Any thread: the whole percent shown; true when it changed (a re-layout is pending).
  bool StorePercent(int percent);
  int GetPercent() const { return m_percent.load(); }
  // UI thread: a change stored since the last call marks both layouts for re-layout.
  void ApplyPendingLayout();

  CLauncherRect* GetTrack() const { return m_pTrack; }
  CLauncherRect* GetBar() const { return m_pBar; }
  CLauncherRect* GetLine() const { return m_pLine; }

 private:
  std::atomic<int> m_percent{0};
  std::atomic<bool> m_relayout{false};
  CLauncherRect* m_pTrack = nullptr;
  CLauncherRect* m_pBar = nullptr;
  CLauncherRect* m_pLine = nullptr;
};

class CSurfDownloadTracker : public CLauncherSurf, public CDownloadTracker {
 public:
  CSurfDownloadTracker(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1,
                       const char* fileName);
  // The downloader's thread: done / total as a truncated whole percent, at most 100, 0 for
  // an unknown total; only a change of it asks the main window for a frame.
  void OnProgress(int bytesDone, int bytesTotal) override;
  void Layout(const CKTRect& rect, int layout) override;
  int Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;

  CDownloadDialog* GetDialog() const { return m_pDialog; }
  // The percent of a progress report (exposed for tests).
  static int PercentOf(int bytesDone, int bytesTotal);

 private:
  CDownloadDialog* m_pDialog;
};
