// The main window's dispatcher: the graphic store's codes and the surface codes here; the
// session, file, sound and text-entry codes join it with the shell.
#include "graphstore.h"
#include "ktmsg.h"
#include "mainwnd_core.h"
#include "surface_router.h"

void CMainWndCore::HandleControllerMessage(CKTMSG* msg) {
  // The store takes the tree lock itself where items leave the table.
  if (msg != nullptr && IsGraphicStoreCode(msg->GetCode())) {
    if (g_pGraphicStore != nullptr) g_pGraphicStore->HandleMessage(msg);
    return;
  }
  RouteSurfaceMessage(this, msg);
}
