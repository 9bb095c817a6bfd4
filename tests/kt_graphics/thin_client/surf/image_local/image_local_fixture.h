#pragma once
// The local image surface's message tests: its surface classes registered and page 10 of
// 800 x 600 on the main window; afterwards the page emptied and the classes unregistered.
#include "ktlock.h"
#include "surf_factory.h"
#include "surf_image_local.h"
#include "surface_message_fixture.h"

namespace imagelocaltest {

class ImageLocalPageTest : public surfmsgtest::SurfaceMessageTest {
 protected:
  // After SurfaceMessageTest::SetUp().
  void AddPage() {
    RegisterImageLocalSurfClasses();
    page = Add(&wnd, 10, CKTRect(0, 0, 800, 600));
  }
  void RemovePage() {
    {
      CKTLock lock(wnd.GetTreeLock());
      page->RemoveAllChildren();
    }
    store.FlushDeferredDeletes();
    UnregisterSurfClass(CSurfImageLocal::kTypeController);
    UnregisterSurfClass(CSurfImageLocal::kTypeRelayed);
  }

  CSurf* page = nullptr;
};

}  // namespace imagelocaltest
