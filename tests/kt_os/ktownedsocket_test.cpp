// The owning socket: closed on scope exit, on Reset and on move assignment, never twice;
// Release hands the handle on open.
#include "ktownedsocket.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

constexpr uint32_t kLoopback = 0x0100007F;

// A datagram to the discard port goes out on an open socket and fails on a closed one.
bool IsOpen(int socket) {
  const unsigned char byte = 0;
  return SendToIPv4(socket, &byte, 1, kLoopback, 9) == 1;
}

TEST(CKTOwnedSocket, ClosesWhatItOwnsAndHandsOnWhatItReleases) {
  int handle = kInvalidSocket;
  {
    CKTOwnedSocket owned(CreateUDPSocket(0, false, false));
    ASSERT_TRUE(owned.IsValid());
    handle = owned.Get();
    EXPECT_TRUE(IsOpen(handle));
  }
  EXPECT_FALSE(IsOpen(handle)) << "scope exit closes";

  CKTOwnedSocket first(CreateUDPSocket(0, false, false));
  const int firstHandle = first.Get();
  CKTOwnedSocket second(std::move(first));
  EXPECT_FALSE(first.IsValid()) << "the moved-from owner holds nothing";
  EXPECT_EQ(second.Get(), firstHandle);
  EXPECT_TRUE(IsOpen(firstHandle));

  CKTOwnedSocket third(CreateUDPSocket(0, false, false));
  const int thirdHandle = third.Get();
  third = std::move(second);
  EXPECT_FALSE(IsOpen(thirdHandle)) << "move assignment closes the socket it replaces";
  EXPECT_TRUE(IsOpen(firstHandle));

  third.Reset(CreateUDPSocket(0, false, false));
  EXPECT_FALSE(IsOpen(firstHandle)) << "Reset closes the old socket";
  const int released = third.Release();
  EXPECT_FALSE(third.IsValid());
  EXPECT_TRUE(IsOpen(released)) << "a released socket stays open";
  EXPECT_EQ(CloseSocket(released), 0);

  CKTOwnedSocket empty;
  EXPECT_EQ(empty.Close(), -1) << "nothing to close";
  EXPECT_EQ(empty.Release(), kInvalidSocket);
}

}  // namespace
