#pragma once
// The main window's controller codes beyond the surface tree and the graphic store: the
// session values (20001, 20190, 20229), the controller's liveness checks (5500, 20155),
// the relayed-stream pool (21222, 21223), the relay server table of 20300 and the font
// messages (20123, 8301, 20156). Built into the controller-message table.
struct ControllerMessageRow;

const ControllerMessageRow* SessionMessageRows(int* count);
