#include "ktoblist.h"

#include <gtest/gtest.h>

#include <vector>

#include "report_capture.h"

namespace {

class ReportCounter : public kttest::ReportCapture {
 public:
  int Count() const { return AssertionCount(); }
};

int g_items[10];
void* Item(int n) { return &g_items[n]; }

// Walks both directions so that a broken prev link shows as well as a broken next.
std::vector<void*> Forward(const CKTObList& list) {
  std::vector<void*> items;
  for (KTPosition p = list.GetHeadPosition(); p != nullptr;) items.push_back(list.GetNext(p));
  return items;
}
std::vector<void*> Backward(const CKTObList& list) {
  std::vector<void*> items;
  for (KTPosition p = list.GetTailPosition(); p != nullptr;) items.insert(items.begin(), list.GetPrev(p));
  return items;
}
void ExpectItems(const CKTObList& list, const std::vector<void*>& expected) {
  EXPECT_EQ(Forward(list), expected);
  EXPECT_EQ(Backward(list), expected);
  EXPECT_EQ(list.GetCount(), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(list.IsEmpty(), expected.empty());
}

TEST(KTObListTest, AddAndInsert) {
  CKTObList list;
  list.AddTail(Item(1));
  list.AddHead(Item(0));
  list.AddTailEx(Item(3), 99);
  list.InsertBefore(list.Find(Item(3)), Item(2));
  list.InsertBefore(nullptr, Item(4));
  ExpectItems(list, {Item(0), Item(1), Item(2), Item(3), Item(4)});
  EXPECT_EQ(list.GetHead(), Item(0));
  EXPECT_EQ(list.GetTail(), Item(4));
  list.InsertBefore(list.GetHeadPosition(), Item(5));
  EXPECT_EQ(list.GetHead(), Item(5));
}

TEST(KTObListTest, NullAndDuplicateItems) {
  ReportCounter reports;
  CKTObList list;
  EXPECT_EQ(list.AddTail(nullptr), nullptr);
  EXPECT_TRUE(list.IsEmpty());
  list.AddHead(nullptr);  // allowed at the head
  EXPECT_EQ(list.GetCount(), 1);
  list.RemoveAll();

  list.AddTail(Item(1));
  list.AddTail(Item(2));
  EXPECT_EQ(reports.Count(), 0);
  list.AddTail(Item(1));
  EXPECT_EQ(reports.Count(), 1);
  ExpectItems(list, {Item(1), Item(2), Item(1)});
  list.Remove(Item(1));
  ExpectItems(list, {Item(2), Item(1)});
  list.Remove(Item(7));
  EXPECT_EQ(list.GetCount(), 2);
}

TEST(KTObListTest, IndexLookupFromEitherEnd) {
  CKTObList list;
  EXPECT_EQ(list.FindIndex(-1), nullptr);
  for (int n = 0; n < 5; ++n) list.AddTail(Item(n));
  const struct {
    int32_t index;
    void* expected;
  } cases[] = {{-1, Item(0)}, {0, Item(0)}, {1, Item(1)}, {2, Item(2)}, {3, Item(3)},
               {4, Item(4)}, {5, nullptr}, {100, nullptr}};
  for (const auto& c : cases) {
    EXPECT_EQ(list.GetAt(list.FindIndex(c.index)), c.expected) << c.index;
    EXPECT_EQ(list.GetAtIndex(c.index), c.expected) << c.index;
  }
  EXPECT_EQ(list.GetAt(nullptr), nullptr);
}

TEST(KTObListTest, Removals) {
  CKTObList list;
  list.AddTail(Item(1));
  EXPECT_EQ(list.RemoveHead(), Item(1));
  EXPECT_EQ(list.GetHeadPosition(), nullptr);
  EXPECT_EQ(list.GetTailPosition(), nullptr);
  EXPECT_EQ(list.RemoveHead(), nullptr);
  EXPECT_EQ(list.RemoveTail(), nullptr);

  for (int n = 0; n < 6; ++n) list.AddTail(Item(n));
  EXPECT_EQ(list.RemoveTail(), Item(5));
  list.RemoveAt(list.Find(Item(2)));
  list.RemoveAt(nullptr);
  ExpectItems(list, {Item(0), Item(1), Item(3), Item(4)});

  KTPosition position = list.Find(Item(1));
  EXPECT_EQ(list.RemoveNext(position), Item(1));
  EXPECT_EQ(list.GetAt(position), Item(3));
  KTPosition none = nullptr;
  EXPECT_EQ(list.RemoveNext(none), nullptr);
  ExpectItems(list, {Item(0), Item(3), Item(4)});
  EXPECT_TRUE(list.Contains(Item(4)));
  EXPECT_FALSE(list.Contains(Item(1)));
  list.RemoveAll();
  ExpectItems(list, {});
}

TEST(KTObListTest, InsertListAfter) {
  CKTObList other;
  other.AddTail(Item(7));
  other.AddTail(Item(8));

  CKTObList list;
  list.AddTail(Item(0));
  list.AddTail(Item(1));
  EXPECT_EQ(list.InsertListAfter(other, Item(0)), 4);
  ExpectItems(list, {Item(0), Item(7), Item(8), Item(1)});

  CKTObList absent;
  absent.AddTail(Item(0));
  EXPECT_EQ(absent.InsertListAfter(other, Item(5)), 3);
  ExpectItems(absent, {Item(0), Item(7), Item(8)});

  // Into itself: ends after the items present at the start.
  CKTObList self;
  self.AddTail(Item(1));
  self.AddTail(Item(2));
  EXPECT_EQ(self.InsertListAfter(self, Item(2)), 4);
  ExpectItems(self, {Item(1), Item(2), Item(1), Item(2)});
}

TEST(KTObListTest, NodesLinkThemselves) {
  CObListNode first(Item(1));
  CObListNode last(Item(3));
  CObListNode middle(&last, &first, Item(2));
  EXPECT_EQ(first.GetNext(), &middle);
  EXPECT_EQ(last.GetPrev(), &middle);
  CObListNode* copy = middle.Clone();
  EXPECT_EQ(copy->GetItem(), Item(2));
  EXPECT_EQ(copy->GetNext(), nullptr);
  delete copy;
}

// The locked list behaves as the plain one, and its re-entrant section lets locked
// operations call each other on one thread.
TEST(TSObListTest, LockedOperationsNest) {
  ReportCounter reports;
  CTSObList list;
  list.AddTailEx(Item(1), 0);
  list.AddTailUnlocked(Item(2));
  list.InsertBeforeLocked(list.FindIndexLocked(0), Item(0));
  list.InsertBeforeUnlocked(nullptr, Item(3));
  ExpectItems(list, {Item(0), Item(1), Item(2), Item(3)});
  EXPECT_EQ(list.GetCountLocked(), 4);
  EXPECT_EQ(list.GetAtLocked(list.GetHeadPositionLocked()), Item(0));
  KTPosition position = list.GetHeadPositionUnlocked();
  EXPECT_EQ(list.GetNextLocked(position), Item(0));
  EXPECT_EQ(list.GetAtLocked(position), Item(1));
  list.AddTailUnlocked(Item(1));
  EXPECT_EQ(reports.Count(), 1);
  list.RemoveAtUnlocked(list.GetTailPosition());
  list.Remove(Item(0));
  EXPECT_EQ(list.RemoveHead(), Item(1));
  EXPECT_EQ(list.RemoveTail(), Item(3));
  EXPECT_TRUE(list.Contains(Item(2)));
}

}  // namespace
