#pragma once
// Pieces of the client-information message (the answer to the controller's login) that
// both programs write alike.
class CKTMSG;
class CResourceManager;

// The hashes of the cached pictures (rescanned first; a count of 0 without a cache), then
// the best adapter's address and mask (both 0 when none is found). False when a write
// failed.
bool WriteCachedHashesAndAdapter(CKTMSG* msg, CResourceManager* resourceCache);
