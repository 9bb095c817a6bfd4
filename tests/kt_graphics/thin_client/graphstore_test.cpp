/*
 * Checks how a CGraphicStore gathers the names of unwanted GL buffers and textures and when it
 * hands them to GL. Names can be queued from other threads, but the deletes reach GL on the UI
 * thread, here the one running the tests: through a flush, a delete-now call, or a queue call that
 * finds 1024 names waiting. The tests compare the queue lengths with the tally of GL delete calls,
 * and ask GL itself only where real objects were made.
 */
#include "graphstore.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "dibdc.h"
#include "gl_calls.h"
#include "gl_es.h"
#include "gl_test_env.h"
#include "gl_vbo.h"
#include "ui_thread.h"

namespace {

// Names far above what the driver hands out: deleting an unused name is a no-op in GL.
constexpr int kFakeName = 1000000;

class GraphicStoreTest : public kttest::GLTest {
 protected:
  CGraphicStore store;
};

// Joins before returning, so the work may capture the caller's locals and the test can read the
// results without further locking.
void RunOffUIThread(const std::function<void()>& work) { std::thread(work).join(); }

// The first store keeps the global pointer: a second one neither takes it over when constructed
// nor clears it when destroyed.
TEST_F(GraphicStoreTest, IsTheGlobalStoreWhileItLives) {
  EXPECT_EQ(g_pGraphicStore, &store);
  {
    CGraphicStore second;
    EXPECT_EQ(g_pGraphicStore, &store);
  }
  EXPECT_EQ(g_pGraphicStore, &store);
}

// -1 means "no object", so it must neither take up a place in a queue nor reach GL.
TEST_F(GraphicStoreTest, MinusOneIsIgnoredEverywhere) {
  store.QueueDeleteBuffer(-1);
  store.QueueDeleteTexture(-1);
  EXPECT_EQ(store.DeleteBufferNow(-1), -1);
  EXPECT_EQ(store.DeleteTextureNow(-1), -1);
  store.FlushDeferredDeletes();
  EXPECT_EQ(store.GetQueuedBufferCount(), 0);
  EXPECT_EQ(store.GetQueuedTextureCount(), 0);
  const GLCallCounts counts = GetGLCallCounts();
  EXPECT_EQ(counts.bufferDeleteCalls + counts.textureDeleteCalls, 0u);
}

TEST_F(GraphicStoreTest, FlushFreesAllTexturesInOneCallAndOneBufferAPass) {
  std::vector<GLuint> buffers(300), textures(5);
  glGenBuffers(300, buffers.data());
  glGenTextures(5, textures.data());
  for (GLuint name : buffers) {
    // glGen* only reserves a name; the first bind creates the object. Without it glIsBuffer would
    // be false from the start and the checks below would prove nothing.
    glBindBuffer(GL_ARRAY_BUFFER, name);
    store.QueueDeleteBuffer(static_cast<int>(name));
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  for (GLuint name : textures) {
    glBindTexture(GL_TEXTURE_2D, name);
    store.QueueDeleteTexture(static_cast<int>(name));
  }
  glBindTexture(GL_TEXTURE_2D, 0);

  store.FlushDeferredDeletes();
  EXPECT_EQ(GetGLCallCounts().textureDeleteCalls, 1u);
  EXPECT_EQ(GetGLCallCounts().texturesDeleted, 5u);
  for (GLuint name : textures) EXPECT_FALSE(glIsTexture(name));
  EXPECT_FALSE(glIsBuffer(buffers[0]));  // the oldest goes first
  EXPECT_TRUE(glIsBuffer(buffers[1]));
  int flushes = 1;
  while (store.GetQueuedBufferCount() > 0) {
    store.FlushDeferredDeletes();
    ++flushes;
  }
  // One buffer went in the flush above and one in each of the 299 passes of the loop.
  EXPECT_EQ(flushes, 300);
  EXPECT_EQ(GetGLCallCounts().buffersDeleted, 300u);
  EXPECT_EQ(GetGLCallCounts().bufferDeleteCalls, 300u);
  EXPECT_EQ(GetGLCallCounts().textureDeleteCalls, 1u);
  for (GLuint name : buffers) EXPECT_FALSE(glIsBuffer(name));
}

// On the UI thread a full queue is emptied in place: the 1025th call finds 1024 names waiting,
// deletes them with one GL call and then queues its own, which leaves 1. The tally counts names
// passed to GL, so invented ones serve.
TEST_F(GraphicStoreTest, The1025thNameOnTheUIThreadDeletesTheFirst1024) {
  for (int i = 0; i < 1025; ++i) {
    store.QueueDeleteTexture(kFakeName + i);
    store.QueueDeleteBuffer(kFakeName + i);
  }
  EXPECT_EQ(store.GetQueuedTextureCount(), 1);
  EXPECT_EQ(store.GetQueuedBufferCount(), 1);
  const GLCallCounts counts = GetGLCallCounts();
  EXPECT_EQ(counts.textureDeleteCalls, 1u);
  EXPECT_EQ(counts.texturesDeleted, 1024u);
  EXPECT_EQ(counts.bufferDeleteCalls, 1u);
  EXPECT_EQ(counts.buffersDeleted, 1024u);
}

// Off the UI thread a full queue cannot be emptied, so it grows past 1024 without a GL call. A
// flush that finds such a backlog deletes all 1500 buffers at once instead of one a pass.
TEST_F(GraphicStoreTest, OtherThreadsGrowTheQueueAndTheNextFlushEmptiesIt) {
  RunOffUIThread([this] {
    for (int i = 0; i < 1500; ++i) {
      store.QueueDeleteTexture(kFakeName + i);
      store.QueueDeleteBuffer(kFakeName + i);
    }
  });
  EXPECT_EQ(store.GetQueuedTextureCount(), 1500);
  EXPECT_EQ(store.GetQueuedBufferCount(), 1500);
  EXPECT_EQ(GetGLCallCounts().bufferDeleteCalls + GetGLCallCounts().textureDeleteCalls, 0u);

  store.FlushDeferredDeletes();
  EXPECT_EQ(store.GetQueuedTextureCount(), 0);
  EXPECT_EQ(store.GetQueuedBufferCount(), 0);
  EXPECT_EQ(GetGLCallCounts().bufferDeleteCalls, 1u);
  EXPECT_EQ(GetGLCallCounts().buffersDeleted, 1500u);
  EXPECT_EQ(GetGLCallCounts().textureDeleteCalls, 1u);

  // Below the capacity the flush goes back to one buffer a pass.
  for (int i = 0; i < 3; ++i) store.QueueDeleteBuffer(kFakeName + i);
  store.FlushDeferredDeletes();
  EXPECT_EQ(store.GetQueuedBufferCount(), 2);
}

// Each thread queues its own range, thread 1 for instance kFakeName + 800 to kFakeName + 1599,
// while this thread keeps flushing.
TEST_F(GraphicStoreTest, ConcurrentProducersLoseNoName) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 800;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([this, t, &running] {
      for (int i = 0; i < kPerThread; ++i) {
        store.QueueDeleteBuffer(kFakeName + t * kPerThread + i);
        store.QueueDeleteTexture(kFakeName + t * kPerThread + i);
      }
      // Counted down only after the thread's last name is queued, so the flushing goes on while
      // any producer still has names to add.
      --running;
    });
  }
  while (running > 0) store.FlushDeferredDeletes();
  for (std::thread& producer : producers) producer.join();
  const GLCallCounts counts = GetGLCallCounts();
  // The last flush may run before the last names arrive, so neither number is fixed; only deleted
  // plus still queued must come to 4 * 800 = 3200.
  EXPECT_EQ(counts.texturesDeleted + store.GetQueuedTextureCount(), uint64_t{kThreads * kPerThread});
  EXPECT_EQ(counts.buffersDeleted + store.GetQueuedBufferCount(), uint64_t{kThreads * kPerThread});
}

TEST_F(GraphicStoreTest, ContextLossDropsTheNamesWithoutAGLCall) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glBindTexture(GL_TEXTURE_2D, 0);
  store.QueueDeleteTexture(static_cast<int>(texture));
  store.QueueDeleteBuffer(kFakeName);
  kttest::ReportRecorder reports;
  store.OnGLContextLost();
  EXPECT_TRUE(reports.LogContains("OnGLContextLost()"));
  store.FlushDeferredDeletes();
  EXPECT_EQ(GetGLCallCounts().bufferDeleteCalls + GetGLCallCounts().textureDeleteCalls, 0u);
  // The test's context was never really lost, so the texture is still there, which shows that its
  // name was dropped and not deleted. The test has to free it itself.
  EXPECT_TRUE(glIsTexture(texture));
  glDeleteTextures(1, &texture);
}

TEST_F(GraphicStoreTest, DeleteNowOnTheUIThreadOnlyAndFlushOnlyThere) {
  GLuint buffer = 0, texture = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(store.DeleteBufferNow(static_cast<int>(buffer)), -1);
  EXPECT_EQ(store.DeleteTextureNow(static_cast<int>(texture)), -1);
  EXPECT_FALSE(glIsBuffer(buffer));
  EXPECT_FALSE(glIsTexture(texture));

  kttest::ReportRecorder reports;
  // Forgets the two real deletes above, so that the zero expected below speaks for the worker
  // thread alone.
  ResetGLCallCounts();
  RunOffUIThread([this] {
    EXPECT_EQ(store.DeleteBufferNow(kFakeName), -1);
    EXPECT_EQ(store.DeleteTextureNow(kFakeName), -1);
    store.QueueDeleteBuffer(kFakeName + 1);
    store.FlushDeferredDeletes();
  });
  // One assertion each from the two delete-now calls and the flush; queueing from another thread
  // is allowed and reports nothing.
  EXPECT_EQ(reports.AssertionCount(), 3);
  EXPECT_EQ(GetGLCallCounts().bufferDeleteCalls + GetGLCallCounts().textureDeleteCalls, 0u);
  // The refused delete-now call queued its name instead of losing it, so kFakeName waits beside
  // kFakeName + 1.
  EXPECT_EQ(store.GetQueuedBufferCount(), 2);  // waiting for the UI thread
  EXPECT_EQ(store.GetQueuedTextureCount(), 1);
}

TEST_F(GraphicStoreTest, RendererObjectsDroppedAnywhereReachTheQueues) {
  CKTDibDC surface(16, 16);
  CGLDIB* texture = new CGLDIB(&surface, 0);
  // The names are read while the objects exist; after the thread has dropped both, they are the
  // only way to ask GL about them.
  const GLuint textureName = static_cast<GLuint>(texture->GetTexture());
  CVBO* vbo = new CVBO;
  vbo->UpdateNineSlice(0, 0, 40, 40, texture, 4);
  const GLuint firstBuffer = static_cast<GLuint>(vbo->GetBuffer());
  vbo->UpdateNineSlice(0, 0, 50, 40, texture, 4);  // queues the first buffer
  const GLuint secondBuffer = static_cast<GLuint>(vbo->GetBuffer());
  RunOffUIThread([texture, vbo] {
    texture->Release();
    delete vbo;
  });
  EXPECT_EQ(store.GetQueuedBufferCount(), 2);
  EXPECT_EQ(store.GetQueuedTextureCount(), 1);
  EXPECT_TRUE(glIsTexture(textureName));

  store.FlushDeferredDeletes();
  EXPECT_FALSE(glIsTexture(textureName));
  EXPECT_FALSE(glIsBuffer(firstBuffer));
  // The second buffer was queued last, when the VBO was destroyed, so with one buffer a pass it
  // outlives the first flush.
  EXPECT_TRUE(glIsBuffer(secondBuffer));
  store.FlushDeferredDeletes();
  EXPECT_FALSE(glIsBuffer(secondBuffer));
}

}  // namespace
