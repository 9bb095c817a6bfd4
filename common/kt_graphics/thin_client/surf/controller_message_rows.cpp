// The file-dialog request shared by the programs' rows.
#include "controller_message_rows.h"

#include "ktmsg.h"
#include "ktreport.h"

bool ReadStringQuintet(CKTMSG* msg, int stringCount, const ControllerMessageRow& row,
                       StringQuintet* request) {
  // The array order is the order of reading; with a stringCount of 4, fileName keeps its old
  // value.
  CKTString* fields[] = {&request->description, &request->pattern, &request->title,
                         &request->defaultExtension, &request->fileName};
  bool read = msg->ReadI32(request->requesterId);
  // After the first failed read the && skips the rest, and the 5 keeps the index inside fields.
  for (int i = 0; i < stringCount && i < 5; ++i) read = read && msg->ReadString(*fields[i]);
  if (!read) LogError("%s ends inside its requester id or strings; dropped", row.name);
  return read;
}
