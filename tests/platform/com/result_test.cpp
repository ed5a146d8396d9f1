// Built as a release build is, whatever the preset, so that the check is shown to stand
// without assertions.
#ifndef NDEBUG
#define NDEBUG
#endif

#include "platform/com/result.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace qv::com {
namespace {

// Gives a new temporary on each call, which lets the tests call value() on an rvalue as well as on
// a named result.
Result<std::string> failed() {
  return Error{E_INVALIDARG, "com: no such thing"};
}

TEST(ComResult, ValueOfAFailureThrowsInEveryBuild) {
  Result<std::string> result = failed();
  // A const reference to the same failure, so the const form of value() is checked beside the
  // non-const one.
  const Result<std::string>& view = result;
  EXPECT_THROW(static_cast<void>(result.value()), std::logic_error);
  EXPECT_THROW(static_cast<void>(view.value()), std::logic_error);
  EXPECT_THROW(static_cast<void>(*result), std::logic_error);
  EXPECT_THROW(static_cast<void>(result->size()), std::logic_error);
  EXPECT_THROW(static_cast<void>(failed().value()), std::logic_error);
}

TEST(ComResult, TheCheckSaysWhatFailed) {
  try {
    static_cast<void>(failed().value());
    FAIL() << "no throw";
  } catch (const std::logic_error& error) {
    // Searches for the message instead of comparing the whole text, so what() may say more around
    // it.
    EXPECT_NE(std::string(error.what()).find("com: no such thing"), std::string::npos)
        << error.what();
  }
}

TEST(ComResult, ValueOfASuccessIsTheValue) {
  Result<std::string> result = std::string("held");
  EXPECT_EQ(result.value(), "held");
  // The move comes last because the string may be gone from the result afterwards.
  EXPECT_EQ(std::move(result).value(), "held");
  EXPECT_EQ(done().code(), S_OK);
}

}  // namespace
}  // namespace qv::com
