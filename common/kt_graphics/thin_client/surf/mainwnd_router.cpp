// The main window's dispatcher: the surface codes here; the graphic store's, session,
// file, sound and text-entry codes join it with the shell.
#include "ktmsg.h"
#include "mainwnd_core.h"
#include "surface_router.h"

void CMainWndCore::HandleControllerMessage(CKTMSG* msg) { RouteSurfaceMessage(this, msg); }
