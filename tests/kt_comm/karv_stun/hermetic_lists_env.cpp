// Every session of this binary loads its relay lists from a temporary data folder and
// knows only a loopback built-in relay, so no test reads the user's lists or names a
// public host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "serverpool.h"
#include "test_support.h"

namespace {

class HermeticLists : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<kttest::TempDir>();
    setenv("XDG_DATA_HOME", folder_->Path().c_str(), 1);
    STUN_SetBuiltInHost("127.0.0.9");
  }
  void TearDown() override { folder_.reset(); }

 private:
  std::unique_ptr<kttest::TempDir> folder_;
};

const ::testing::Environment* const kHermeticLists = ::testing::AddGlobalTestEnvironment(new HermeticLists);

}  // namespace
