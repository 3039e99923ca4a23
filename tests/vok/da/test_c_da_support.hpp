#pragma once
// Both DA engines at the same order and variables: the complex one under
// test, the real one as its twin. The complex engine's switches and the
// shared check settings are saved and restored around every test.

#include <gtest/gtest.h>

#include <array>

#include "test_da_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/c_dabnew.hpp"

namespace da_test {

class TwinEngine : public Engine {
protected:
  void SetUp() override {
    namespace cdb = vok::c_dabnew;
    namespace pc = vok::precision_constants;
    Engine::SetUp();
    saved_flags_ = {cdb::c_stable_da, cdb::c_watch_user, cdb::c_check_stable, pc::check_da, pc::check_stable};
    saved_values_ = {cdb::eps, cdb::epsprint, pc::hyperbolic_aperture, pc::da_absolute_aperture};
    cdb::c_stable_da = true;
    cdb::c_watch_user = false;
    cdb::c_check_stable = true;
    pc::check_da = true;
    pc::check_stable = true;
  }
  void TearDown() override {
    namespace cdb = vok::c_dabnew;
    namespace pc = vok::precision_constants;
    cdb::c_stable_da = saved_flags_[0];
    cdb::c_watch_user = saved_flags_[1];
    cdb::c_check_stable = saved_flags_[2];
    pc::check_da = saved_flags_[3];
    pc::check_stable = saved_flags_[4];
    cdb::eps = saved_values_[0];
    cdb::epsprint = saved_values_[1];
    pc::hyperbolic_aperture = saved_values_[2];
    pc::da_absolute_aperture = saved_values_[3];
    Engine::TearDown();
  }
  // Both engines started, the complex one's notices kept out of the output.
  void init(int no, int nv) {
    Engine::init(no, nv);
    testing::internal::CaptureStdout();
    vok::c_dabnew::c_daini(no, nv, 0);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(vok::c_dabnew::c_stable_da);
  }

private:
  std::array<bool, 5> saved_flags_{};
  std::array<double, 4> saved_values_{};
};

}  // namespace da_test
