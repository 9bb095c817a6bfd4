// The open text entry changes on the message thread while the UI thread routes keys into
// it: the pointer is read and changed only under the tree lock, so a key never reaches an
// entry that was closed and forgotten under it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fontserver.h"
#include "graphstore.h"
#include "mainwnd_core.h"
#include "mainwnd_keys.h"
#include "surf_test_util.h"
#include "surf_text.h"
#include "surf_text_entry.h"
#include "text_entry_font.h"

namespace {

using texttest::FixedAdvanceFontServer;

class EditedText : public CSurfText {
 public:
  EditedText(CSurf* parent, int id) : CSurfText(parent, id, CKTRect(0, 100, 200, 40),
                                                CKTRect(0, 100, 200, 40), 6) {}
};

}  // namespace

TEST(TextEntryConcurrency, KeysAndOpenCloseShareTheTreeLock) {
  FixedAdvanceFontServer server;
  CFontServer* saved = CurrentFontServer;
  CurrentFontServer = &server;
  {
    CGraphicStore store;
    CMainWndCore wnd(CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 0);
    CSurf* page = surftest::NewSurf(&wnd, 10, CKTRect(0, 0, 800, 600));
    wnd.AddChild(page);
    auto* text = new EditedText(page, 5);
    page->AddChild(text);
    std::atomic<bool> done{false};
    std::atomic<bool> keysStopped{false};
    std::thread messages([&] {
      TextEntryParams params;
      auto reopen = [&] {
        CKTLock lock(wnd.GetTreeLock());
        wnd.CloseTextEntry(0);
        wnd.OpenTextEntry(new CSurfTextEntry(&wnd, wnd.GetLayoutSizeRect(0),
                                             wnd.GetLayoutSizeRect(1), text, params));
      };
      for (int i = 0; i < 200; ++i) reopen();
      done = true;
      // An Enter still in flight may close the last entry: open one more once the keys stop.
      while (!keysStopped) std::this_thread::yield();
      reopen();
    });
    int delivered = 0;
    while (!done) {
      KtKeyEvent key;
      key.kind = KtKeyEvent::kChar;
      key.code = (delivered % 7 == 6) ? 13 : 'a';
      if (wnd.DeliverToTextEntry(key)) ++delivered;
    }
    keysStopped = true;
    messages.join();
    EXPECT_TRUE(wnd.IsTextEntryOpen());
    wnd.CloseTextEntry(0);
  }
  CurrentFontServer = saved;
}
