#pragma once
// The configurator's local services as the dispatcher reaches them: device requests, the
// file dialogs and the tunnel to a web endpoint. Their module installs them once at start
// (SetLocalServices); until then each is null and its code is dropped with a log line.
#include <cstdint>

#include "ktstring.h"

class CKTMSG;
class CMainWnd;

// A file-dialog request as the controller asks it; the service that takes it owns it.
struct StringQuintet {
  int32_t requesterId = 0;
  CKTString description;       // the filter's display text
  CKTString pattern;           // the filter's wildcard pattern
  CKTString title;             // the dialog title
  CKTString defaultExtension;
  CKTString fileName;          // the suggested name (save only)
};

struct QuilletLocalServices {
  // On the message worker: one LocalDeviceRequest 21127, read from its body's start.
  void (*HandleLocalDeviceRequest)(CMainWnd* wnd, CKTMSG* request) = nullptr;
  // Take ownership of the request (also when they fail).
  void (*StartFileSave)(CMainWnd* wnd, StringQuintet* request) = nullptr;
  void (*StartFileOpen)(CMainWnd* wnd, StringQuintet* request) = nullptr;
  // The local loopback port of the tunnel to (system, address, port), made when missing;
  // 0 when there is no tunnel.
  int (*GetTunnel)(const CKTString& systemId, uint32_t address, uint16_t port) = nullptr;
};

void SetLocalServices(const QuilletLocalServices& services);
QuilletLocalServices GetLocalServices();
