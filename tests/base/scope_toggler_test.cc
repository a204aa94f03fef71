// The toggler puts its value back on every way out of a scope.
#include <gtest/gtest.h>

#include <stdexcept>

#include <nimbic/base/scope_toggler.h>

namespace {

TEST(ScopeToggler, StoresItsValueOnDestructionOnly) {
  for (bool start : {false, true}) {
    for (bool value : {false, true}) {
      bool flag = start;
      {
        CScopeToggler toggler(&flag, value);
        EXPECT_EQ(flag, start);  // the constructor writes nothing
        flag = !value;           // whatever the flag holds meanwhile
      }
      EXPECT_EQ(flag, value);
    }
  }
}

TEST(ScopeToggler, RestoresOnAnException) {
  bool busy = false;
  auto guarded = [&] {
    busy = true;
    CScopeToggler toggler(&busy, false);
    throw std::runtime_error("leave early");
  };
  EXPECT_THROW(guarded(), std::runtime_error);
  EXPECT_FALSE(busy);
}

TEST(ScopeToggler, AssignmentCopiesFlagAndValue) {
  bool first = false, second = false;
  {
    CScopeToggler a(&first, true);
    CScopeToggler b(&second, false);
    b = a;  // b now writes true into first
    second = true;
  }
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);  // nobody writes into second any more
}

TEST(ScopeToggler, NullFlagIsNeverWritten) { CScopeToggler toggler(nullptr, true); }

}  // namespace
