// Every pause of the library, at a terminal that never answers: the run stops
// with the pause's message instead of waiting. Each case runs in a child
// started afresh, so that the program's setting (no answers) holds.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/blocking_stdin.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

namespace pc = vok::precision_constants;
namespace vss = vok::s_status;

bool failed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

struct pause_case {
  std::string what;
  std::function<void()> pause;
  std::string said;  // what the stop says, after the pause's own lines
};

}  // namespace

TEST(PausesDeath, EachPauseAtATerminalThatNeverAnswersStopsWithItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int too_large = vss::largest_taylor_order(vss::default_k) + 1;
  const std::string order = std::to_string(too_large);
  for (const pause_case& c : std::vector<pause_case>{
           {"mypause", [] { vok::mypause(0); }, "ipause=mypause\\(0\\)[^\n]*\n mypause: stopped"},
           {"mypauses", [] { vok::mypauses(3, "bad handle"); },
            "bad handle[^\n]*\n[^\n]*ipause=mypause\\(0\\)[^\n]*\n mypauses: stopped"},
           {"read_int",
            [] {
              int i = 0;
              pc::read_int(i);
            },
            "read_int: stopped: the run reads no answer"},
           {"read_int_a",
            [] {
              std::array<int, 2> a{};
              pc::read_int_a(a, 2);
            },
            "read_int_a: stopped"},
           {"read_d",
            [] {
              double d = 0;
              pc::read_d(d);
            },
            "read_d: stopped"},
           {"read_d_a",
            [] {
              std::array<double, 3> a{};
              pc::read_d_a(a, 3);
            },
            "read_d_a: stopped"},
           {"the real DA engine refusing its size", [&] { vok::dabnew::daini(too_large, 6, 0); },
            "ERROR IN SUBROUTINE DAINI, NO, NV = +" + order + " +6[^\n]*\n(.*\n)* mypauses: stopped"},
           {"the complex DA engine refusing its size",
            [&] {
              vok::c_dabnew::c_stable_da = true;
              vok::c_dabnew::c_watch_user = true;
              vok::c_dabnew::c_daini(too_large, 6, 0);
            },
            "c_daini, NO, NV = +" + order + " +6[^\n]*\n(.*\n)* mypauses: stopped"},
           {"the Taylor packages started beyond their largest order",
            [&] { vss::s_init(vss::default_k, too_large, 0); },
            "DAINI, NO, NV = +" + order + " +6[^\n]*\n(.*\n)* mypauses: stopped"},
       }) {
    EXPECT_EXIT(
        {
          test_support::stdin_that_never_answers();
          dup2(2, 1);
          c.pause();
          std::_Exit(0);
        },
        failed, c.said)
        << c.what;
  }
}

// The largest order the packages take is one they start with.
TEST(PausesDeath, TheLargestTaylorOrderStartsThePackages) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int largest = vss::largest_taylor_order(vss::default_k);
  EXPECT_GE(largest, 10);
  EXPECT_EXIT(
      {
        test_support::stdin_that_never_answers();
        dup2(2, 1);
        vss::init_all(vss::default_k, largest, 0);
        std::_Exit(vok::dabnew::daini_takes(largest, 6) && !vok::dabnew::daini_takes(largest + 1, 6) ? 0 : 5);
      },
      testing::ExitedWithCode(0), "");
}
