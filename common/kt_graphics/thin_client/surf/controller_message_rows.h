#pragma once
// What the programs' own rows of the controller-message table share: the shorthands their
// tables are written with, and the file-dialog request that both programs read from
// SaveFileRequest 20134 and OpenFileRequest 21205.
#include <cstdint>

#include "controller_message_table.h"
#include "ktstring.h"

class CKTMSG;

namespace message_rows {
constexpr int kNoFixed = ControllerMessageRow::kNoFixedEntry;
constexpr MessageLocks kOwn = MessageLocks::kOwnLocks;
constexpr MessageLocks kTree = MessageLocks::kTreeLock;
constexpr Relayed kRefused = Relayed::kRefused;
}  // namespace message_rows

// The file-dialog request: the requester id, then up to five strings in this order.
struct StringQuintet {
  int32_t requesterId = 0;
  CKTString description;
  CKTString pattern;
  CKTString title;
  CKTString defaultExtension;
  CKTString fileName;  // the save request's fifth string
};

// Reads the requester id and the first `stringCount` (0..5) strings at the cursor into
// `request`; false, logged with the row's name, when the body ends inside them.
bool ReadStringQuintet(CKTMSG* msg, int stringCount, const ControllerMessageRow& row,
                       StringQuintet* request);
