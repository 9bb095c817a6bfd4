/*
 * Tracks the newest CGDIServer; destroying an older one leaves the pointer alone.
 */
#include "gdiserver.h"

CGDIServer* CurrentGDIServer = nullptr;

CGDIServer::CGDIServer() { CurrentGDIServer = this; }

CGDIServer::~CGDIServer() {
  if (CurrentGDIServer == this) CurrentGDIServer = nullptr;
}
