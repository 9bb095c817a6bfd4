// The undo stack: records as pushed, saved bytes intact across buffer growth, the empty
// pop's assertion, arrays freed with the last record, bursts across the tick wrap.
#include <gtest/gtest.h>

#include <string>

#include "fake_tick_source.h"
#include "report_capture.h"
#include "tick_clock.h"
#include "undo_stack.h"

namespace {

// A record whose data is null, as insertions are here, reads as an empty string whatever its size
// says; otherwise exactly size bytes are compared.
std::string Saved(const UndoRecord& r) {
  return r.data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(r.data), size_t(r.size));
}

TEST(UndoStack, RecordsOffsetsAndGrowthKeepOlderBytes) {
  kttest::FakeTickSource clock(5000);
  platform::SetTickSource(&clock);
  CUndoStack stack;
  UndoRecord r;
  EXPECT_FALSE(stack.Top(&r));
  stack.Push(UndoRecord::kDeletion, 2, 3, reinterpret_cast<const uint8_t*>("ab\ncd"), 5);
  // An insertion carries no bytes, yet its size still counts towards the offset of the next
  // record.
  stack.Push(UndoRecord::kInsertion, 4, 1, nullptr, 3);
  clock.SetTick(5100);
  // A deletion bigger than the first buffer step makes the buffer grow.
  const std::string big(40000, 'x');
  stack.Push(UndoRecord::kDeletion, 0, 0, reinterpret_cast<const uint8_t*>(big.data()),
             static_cast<int>(big.size()));
  EXPECT_EQ(stack.GetByteCapacity(), 64000u);
  ASSERT_TRUE(stack.Top(&r));
  // The offset is the sum of the sizes below: 5 for the deletion plus 3 for the insertion.
  EXPECT_EQ(r.offset, 8);
  EXPECT_EQ(r.time, 5100u);
  EXPECT_EQ(Saved(r), big);
  stack.Pop();
  ASSERT_TRUE(stack.Top(&r));
  EXPECT_EQ((std::vector<int>{r.kind, r.line, r.column, r.offset, r.size}),
            (std::vector<int>{0, 4, 1, 5, 3}));
  EXPECT_EQ(r.data, nullptr);
  stack.Pop();
  ASSERT_TRUE(stack.Top(&r));
  EXPECT_EQ(Saved(r), "ab\ncd");
  EXPECT_EQ(r.time, 5000u);
  stack.Pop();
  EXPECT_TRUE(stack.IsEmpty());
  EXPECT_EQ(stack.GetByteCapacity(), 0u) << "the last pop frees the arrays";
  // The clock is a local, so the global tick source must let go of it before the test returns.
  platform::SetTickSource(nullptr);
}

TEST(UndoStack, EmptyPopAssertsAndChangesNothing) {
  kttest::ReportCapture reports;
  CUndoStack stack;
  stack.Pop();
  EXPECT_EQ(reports.AssertionCount(), 1);
  EXPECT_TRUE(stack.IsEmpty());
  stack.Push(UndoRecord::kInsertion, 0, 0, nullptr, 1);
  stack.Clear();
  EXPECT_TRUE(stack.IsEmpty());
  // Clear must leave the stack as empty as popping does, so this pop asserts again and the count
  // reaches 2.
  stack.Pop();
  EXPECT_EQ(reports.AssertionCount(), 2);
}

TEST(UndoStack, BurstsAcrossTheTickWrap) {
  // The gap is taken modulo 2^32: 249 ms is still a burst and 250 is not; 0xFFFFFFC0 to 0x10 is 80
  // ms, 0xFFFFFF00 to 0x100 is 512.
  const struct {
    uint32_t older, newer;
    bool burst;
  } cases[] = {{1000, 1249, true}, {1000, 1250, false}, {0xFFFFFFC0u, 0x10u, true},
               {0xFFFFFF00u, 0x100u, false}, {1000, 1000, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(CUndoStack::InBurst(c.older, c.newer), c.burst) << c.older << " " << c.newer;
  }
}

}  // namespace
