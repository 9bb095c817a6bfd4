// The main window as the session's first receiver.
#include "mainwnd.h"

void CMainWnd::OnMessage(CKTMSG* message) { HandleControllerMessage(message); }

void CMainWnd::OnLinkStateChanged(int up) { (void)up; }
