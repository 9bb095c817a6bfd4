/*
 * Success needs both the connected result and a session that still reports itself connected. A
 * null session fails without a message; other failures go to stderr and the log.
 */
#include "quillet_connect.h"

#include <cstdio>

#include "connect_dlg.h"
#include "ktreport.h"
#include "ktserver.h"

bool ConnectWithStoredLogin(CKTServer* session) {
  if (session == nullptr) return false;
  const int result = ConnectStoredLogin(session, nullptr);
  if (result == CKTServer::kResultConnected && session->IsConnected()) return true;
  CKTString target(session->GetTarget());
  target.ConvertTochar();
  std::fprintf(stderr, "ERROR: cannot connect to %s (result %d)\n", target.GetNarrow(), result);
  LogError("cannot connect to %s (result %d)", target.GetNarrow(), result);
  return false;
}
