/*
 * Appends the cached pictures' hashes and then the adapter's address and mask to a message, in
 * that fixed order.
 */
#include "client_info.h"

#include <cstdint>

#include "ktmsg.h"
#include "netidentity.h"
#include "resource_cache.h"

bool WriteCachedHashesAndAdapter(CKTMSG* msg, CResourceManager* resourceCache) {
  bool ok = true;
  if (resourceCache != nullptr) {
    resourceCache->ScanCache();
    resourceCache->WriteHashList(msg);
  } else {
    ok = msg->WriteI32(0) && ok;
  }
  uint32_t address = 0;
  uint32_t mask = 0;
  unsigned char mac[6] = {};
  if (!GetBestAdapter(0, &mask, &address, mac, 0)) {
    // Drops whatever a failed lookup may have left in the variables.
    address = 0;
    mask = 0;
  }
  // The write stands before `&& ok`, so it runs even after an earlier failure.
  ok = msg->WriteI32(static_cast<int32_t>(address)) && ok;
  ok = msg->WriteI32(static_cast<int32_t>(mask)) && ok;
  return ok;
}
