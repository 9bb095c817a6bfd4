#pragma once
// Where GL names go that their owner drops: the graphic store installs its queues here at
// start-up, so objects of this library (vertex buffers, textures) can be dropped from any
// thread without a GL call. The store lives above this library, hence the hook.

using GLNameSink = void (*)(int name);

// Null for either restores the fallback below.
void SetGLNameQueues(GLNameSink buffers, GLNameSink textures);

// Hand a name to the installed queue (-1 is ignored). Without one, the name is deleted at
// once on the UI thread and dropped, with a log line, elsewhere (no context to delete it).
void QueueGLBufferDelete(int name);
void QueueGLTextureDelete(int name);
// The same for a buffer name held by its owner, which then holds -1.
void DropGLBuffer(int* name);
