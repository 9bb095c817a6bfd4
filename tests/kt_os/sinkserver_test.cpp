/*
 * Checks the order, single registration and removal of listeners in CSinkServer. The listeners
 * append to one shared string, so a single comparison shows who was called, in which order and how
 * dispatches nest. The second test changes the list from inside callbacks, while a dispatch is
 * still walking it.
 */
#include "sinkserver.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Records its calls into a shared log and runs an optional action from inside them.
class Listener : public CSinkListener {
 public:
  Listener(std::string name, std::string* log) : name_(std::move(name)), log_(log) {}
  bool OnNotify3(intptr_t a, intptr_t, intptr_t) override {
    *log_ += name_ + "3:" + std::to_string(a) + " ";
    if (onNotify) onNotify();
    return true;
  }
  bool OnNotify2(intptr_t a, intptr_t) override {
    *log_ += name_ + "2:" + std::to_string(a) + " ";
    if (onNotify) onNotify();
    return true;
  }
  bool OnDispatch(intptr_t, intptr_t) override {
    *log_ += name_ + "d ";
    return handles;
  }
  // Runs after the call is logged, so the entries of a nested dispatch follow the entry of the
  // listener that started it.
  std::function<void()> onNotify;
  bool handles = false;

 private:
  std::string name_;
  std::string* log_;
};

}  // namespace

TEST(SinkServerTest, AddsOnceInFrontOrAtTheEnd) {
  std::string log;
  // Declared before the server, which is given their addresses, so they are destroyed after it.
  Listener a("a", &log), b("b", &log), c("c", &log);
  CSinkServer server;
  EXPECT_EQ(server.AddSink(&a, true), 1);
  EXPECT_EQ(server.AddSink(&b, true), 2);
  // Adding a again returns non-zero yet adds nothing: the next add returns 3, not 4, and the
  // dispatch calls a once.
  EXPECT_NE(server.AddSink(&a, true), 0);
  EXPECT_EQ(server.AddSink(&c, false), 3);
  EXPECT_EQ(server.AddSink(nullptr, true), 0);
  server.Notify3(7, 0, 0);
  EXPECT_EQ(log, "c3:7 a3:7 b3:7 ");

  log.clear();
  b.handles = true;
  EXPECT_TRUE(server.DispatchUntilHandled(1, 2));
  EXPECT_EQ(log, "cd ad bd ");
  server.RemoveSink(&b);
  // Only b answered true, so without it the call stays unhandled.
  EXPECT_FALSE(server.DispatchUntilHandled(1, 2));
  EXPECT_EQ(server.CountSinks(), 2);

  for (int i = 0; i < 40; ++i) {
    auto* extra = new Listener("x", &log);
    server.AddSink(extra, true);
    server.RemoveSink(extra);
    delete extra;
  }
  EXPECT_EQ(server.CountSinks(), 2);
}

TEST(SinkServerTest, RemovalDuringADispatchLeavesAGapCompactedAfterwards) {
  std::string log;
  Listener a("a", &log), b("b", &log), c("c", &log);
  CSinkServer server;
  server.AddSink(&a, true);
  server.AddSink(&b, true);
  server.AddSink(&c, true);
  a.onNotify = [&] { server.RemoveSink(&b); };
  server.Notify3(1, 0, 0);
  EXPECT_EQ(log, "a3:1 c3:1 ") << "the removed listener is skipped for the rest of the dispatch";
  EXPECT_EQ(server.CountSinks(), 2);

  log.clear();
  a.onNotify = [&] { server.Notify2(99, 0); };
  server.Notify2(2, 0);
  EXPECT_EQ(log, "a2:2 c2:2 ") << "Notify2 does not nest";

  log.clear();
  c.onNotify = [&] { server.RemoveSink(&c); };
  a.onNotify = [&] {
    a.onNotify = nullptr;
    server.Notify3(5, 0, 0);  // nested: must not compact under the outer dispatch
  };
  server.Notify3(4, 0, 0);
  // The outer dispatch calls a with 4, the nested one calls a and c with 5. Because c removes
  // itself there, the outer dispatch no longer reaches it.
  EXPECT_EQ(log, "a3:4 a3:5 c3:5 ");
  EXPECT_EQ(server.CountSinks(), 1);
  log.clear();
  server.Notify3(6, 0, 0);
  EXPECT_EQ(log, "a3:6 ");
}
