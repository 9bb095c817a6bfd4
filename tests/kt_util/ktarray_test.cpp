#include "ktarray.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<intptr_t> Values(const CKTArray& array) {
  std::vector<intptr_t> values;
  for (int32_t i = 0; i < array.GetCount(); ++i) values.push_back(array.GetAt(i));
  return values;
}

TEST(KTArrayTest, GrowthSteps) {
  const struct {
    int32_t fill;
    int32_t capacityAfterOneMore;
  } cases[] = {{0, 8}, {8, 16}, {512, 520}, {513, 545}, {1024, 1056}, {1025, 1281}};
  for (const auto& c : cases) {
    CKTArray array;
    ASSERT_TRUE(array.SetCapacity(c.fill));
    for (int32_t i = 0; i < c.fill; ++i) array.Add(i);
    ASSERT_EQ(array.GetCapacity(), c.fill);
    EXPECT_EQ(array.Add(-1), c.fill + 1);
    EXPECT_EQ(array.GetCapacity(), c.capacityAfterOneMore) << "full at " << c.fill;
    EXPECT_EQ(array.GetAt(c.fill), -1);
  }
}

TEST(KTArrayTest, InsertRemoveAndBounds) {
  CKTArray array;
  array.Add(1);
  array.Add(3);
  EXPECT_EQ(array.InsertAt(1, 2), 3);
  EXPECT_EQ(array.InsertAt(0, 0), 4);
  EXPECT_EQ(array.InsertAt(4, 4), 5);
  EXPECT_EQ(Values(array), std::vector<intptr_t>({0, 1, 2, 3, 4}));
  // Indexes outside 0..count are refused rather than written past the block.
  EXPECT_EQ(array.InsertAt(6, 9), 5);
  EXPECT_EQ(array.InsertAt(-1, 9), 5);
  EXPECT_EQ(array.GetAt(5), 0);
  EXPECT_EQ(array.GetAt(-1), 0);

  array.Add(2);
  EXPECT_TRUE(array.RemoveValue(2));
  EXPECT_EQ(Values(array), std::vector<intptr_t>({0, 1, 3, 4}));
  EXPECT_FALSE(array.RemoveValue(2));
}

TEST(KTArrayTest, CapacityRequestsThatCannotBeMet) {
  CKTArray array;
  array.Add(5);
  EXPECT_FALSE(array.SetCapacity(0x40000000));
  EXPECT_FALSE(array.SetCapacity(-1));
  EXPECT_FALSE(array.SetCapacity(0));  // below the count
  EXPECT_EQ(Values(array), std::vector<intptr_t>({5}));
}

TEST(KTArrayTest, AppendDetachTakeFrom) {
  CKTArray first, second;
  first.Add(1);
  second.Add(2);
  second.Add(3);
  EXPECT_EQ(first.Append(second), 3);
  EXPECT_EQ(first.Append(first), 6);
  EXPECT_EQ(Values(first), std::vector<intptr_t>({1, 2, 3, 1, 2, 3}));

  second.TakeFrom(first);
  EXPECT_EQ(first.GetCount(), 0);
  EXPECT_EQ(first.GetCapacity(), 0);
  EXPECT_EQ(second.GetCount(), 6);

  const int32_t count = second.GetCount();
  std::unique_ptr<intptr_t[]> block = second.Detach();
  EXPECT_EQ(block[count - 1], 3);
  EXPECT_EQ(second.GetCount(), 0);
  EXPECT_EQ(second.Add(7), 1);
  second.RemoveAll();
  EXPECT_EQ(second.GetCount(), 0);
}

// Nodes record their own destruction so that ownership is visible.
struct Node : CKTNode {
  explicit Node(int id, std::vector<int>* deleted = nullptr) : id(id), deleted(deleted) {}
  ~Node() override {
    if (deleted != nullptr) deleted->push_back(id);
  }
  int id;
  std::vector<int>* deleted;
};

std::vector<int> Ids(const CKTLinkList& list) {
  std::vector<int> ids;
  for (int32_t i = 0; i < list.GetCount(); ++i) ids.push_back(static_cast<Node*>(list.GetAt(i))->id);
  // Check the back links agree with the forward walk.
  std::vector<int> backward;
  CKTNode* node = list.GetAt(list.GetCount() - 1);
  for (; node != nullptr; node = node->GetPrev()) backward.insert(backward.begin(), static_cast<Node*>(node)->id);
  EXPECT_EQ(backward, ids);
  return ids;
}

TEST(KTLinkListTest, InsertAndIndex) {
  CKTLinkList list;
  EXPECT_NE(list.AddTail(new Node(2)), 0);
  EXPECT_EQ(list.AddHead(new Node(0)), 2);
  EXPECT_EQ(list.InsertAt(1, new Node(1)), 3);
  EXPECT_EQ(list.InsertAt(99, new Node(4)), 4);
  EXPECT_EQ(list.InsertAt(3, new Node(3)), 5);
  EXPECT_EQ(list.InsertAt(-2, new Node(-1)), 6);
  EXPECT_EQ(Ids(list), std::vector<int>({-1, 0, 1, 2, 3, 4}));
  EXPECT_EQ(list.GetAt(6), nullptr);
  EXPECT_EQ(list.GetAt(-1), nullptr);
  CKTNode* third = list.GetAt(3);
  EXPECT_EQ(list.IndexOf(third), 3);
  Node stranger(9);
  EXPECT_EQ(list.IndexOf(&stranger), -1);
}

TEST(KTLinkListTest, RemovalDeletesNodes) {
  std::vector<int> deleted;
  {
    CKTLinkList list;
    for (int id = 0; id < 5; ++id) list.AddTail(new Node(id, &deleted));
    EXPECT_TRUE(list.RemoveAt(0));
    EXPECT_TRUE(list.RemoveAt(3));
    EXPECT_FALSE(list.RemoveAt(3));
    list.RemoveNode(list.GetAt(1));
    EXPECT_EQ(Ids(list), std::vector<int>({1, 3}));
    EXPECT_EQ(deleted, std::vector<int>({0, 4, 2}));
  }
  EXPECT_EQ(deleted, std::vector<int>({0, 4, 2, 1, 3}));
}

TEST(KTLinkListTest, SwapNodes) {
  const struct {
    int a, b;
    std::vector<int> expected;
  } cases[] = {
      {0, 1, {1, 0, 2, 3, 4}}, {1, 0, {1, 0, 2, 3, 4}}, {0, 4, {4, 1, 2, 3, 0}},
      {3, 4, {0, 1, 2, 4, 3}}, {1, 3, {0, 3, 2, 1, 4}}, {2, 2, {0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    CKTLinkList list;
    for (int id = 0; id < 5; ++id) list.AddTail(new Node(id));
    list.SwapNodes(list.GetAt(c.a), list.GetAt(c.b));
    EXPECT_EQ(Ids(list), c.expected) << c.a << "<->" << c.b;
    list.AddTail(new Node(5));  // head and tail must still be right
    list.AddHead(new Node(-1));
    EXPECT_EQ(static_cast<Node*>(list.GetAt(0))->id, -1);
    EXPECT_EQ(static_cast<Node*>(list.GetAt(6))->id, 5);
  }
}

}  // namespace
