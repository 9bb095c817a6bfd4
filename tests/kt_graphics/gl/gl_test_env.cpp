/*
 * Gives the GL tests one offscreen context, made on first use, and brings each test to a known
 * start: context current, UI thread set, call counts reset, old errors drained. TearDown then
 * fails a test that left a GL error behind. The name recorder keeps its names in file-wide vectors
 * under a mutex, because the queue hooks it installs are plain functions with no object to write
 * to.
 */
#include "gl_test_env.h"

#include <GL/glew.h>

#include <cstdio>
#include <mutex>

#include "gl_calls.h"
#include "gl_name_queue.h"
#include "ktreport.h"
#include "ktstring.h"
#include "ui_thread.h"

namespace kttest {

namespace {

std::mutex g_recordMutex;
std::vector<int> g_queuedBuffers;
std::vector<int> g_queuedTextures;

void RecordBuffer(int name) {
  std::lock_guard<std::mutex> lock(g_recordMutex);
  g_queuedBuffers.push_back(name);
}

void RecordTexture(int name) {
  std::lock_guard<std::mutex> lock(g_recordMutex);
  g_queuedTextures.push_back(name);
}

}  // namespace

OffscreenGL& SharedGL() {
  // The binary's context is made once: each test that uses it is checked here.
  ExpectTestMayUseGL();
  static OffscreenGL* context = [] {
    auto* made = new OffscreenGL(256, 256);
    // Which rasteriser and window path ran is worth seeing in every variant's log.
    if (made->Ready()) {
      std::fprintf(stderr, "GL: %s / %s\n", glGetString(GL_RENDERER), glGetString(GL_VERSION));
    }
    return made;
  }();
  return *context;
}

void GLTest::SetUp() {
  ASSERT_TRUE(SharedGL().Ready());
  SharedGL().Window().MakeCurrent();
  SetUIThread();
  ResetGLCallCounts();
  // Each glGetError call takes one recorded error, so the loop runs until none is left; TearDown
  // would otherwise blame this test for an earlier one.
  while (glGetError() != GL_NO_ERROR) {
  }
  BeginTestGLCalls();
}

void GLTest::TearDown() {
  EndTestGLCalls();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

void GLTest::ClearFrame() {
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
}

NameQueueRecorder::NameQueueRecorder() {
  std::lock_guard<std::mutex> lock(g_recordMutex);
  g_queuedBuffers.clear();
  g_queuedTextures.clear();
  SetGLNameQueues(RecordBuffer, RecordTexture);
}

NameQueueRecorder::~NameQueueRecorder() { SetGLNameQueues(nullptr, nullptr); }

std::vector<int> NameQueueRecorder::Buffers() const {
  std::lock_guard<std::mutex> lock(g_recordMutex);
  return g_queuedBuffers;
}

std::vector<int> NameQueueRecorder::Textures() const {
  std::lock_guard<std::mutex> lock(g_recordMutex);
  return g_queuedTextures;
}

}  // namespace kttest
