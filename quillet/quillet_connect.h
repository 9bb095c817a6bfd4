#pragma once
// The connection with the login stored on the session (SetLogin, client kind 11): what the
// launcher page does until it has its own connect path; the viewer's command-line connect
// shares its body.
class CKTServer;

// Connects and logs in (a dotted "address:port" target connects directly); false, with a
// line on stderr, when the controller cannot be reached or refuses the login.
bool ConnectWithStoredLogin(CKTServer* session);
