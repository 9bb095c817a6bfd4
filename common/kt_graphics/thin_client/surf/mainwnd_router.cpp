// The main window's dispatcher: every code with a row in the controller-message table (the
// graphic store's and the surface codes built in; the session, file, sound and text-entry
// codes add their rows with the shell). A code without a row is dropped.
#include "controller_message_table.h"
#include "ktmsg.h"
#include "mainwnd_core.h"

void CMainWndCore::HandleControllerMessage(CKTMSG* msg) { DispatchControllerMessage(this, msg); }
