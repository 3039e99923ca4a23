#pragma once
// A test case on the twelve-bend ring, with the loss flag kept as it was.

#include <memory>

#include "tests/vok/layouts/ring_fixture.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"

namespace ring_test {

class TwelveBendRing : public loss_test::LossFlag {
 protected:
  void SetUp() override {
    loss_test::LossFlag::SetUp();
    ring_ = std::make_unique<twelve_bend_ring>();
  }
  void TearDown() override {
    ring_.reset();
    loss_test::LossFlag::TearDown();
  }
  vok::layout& ring() { return ring_->ring(); }
  std::unique_ptr<twelve_bend_ring> ring_;
};

}  // namespace ring_test
