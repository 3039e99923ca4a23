#pragma once
// The polymorphic-real test package for the sector bend's real_8 forms.

#include <array>
#include <tuple>

#include "tests/vok/integrators/morlan_fixture.hpp"
#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/polymorphic/complex_taylor.hpp"

namespace morlan_test {

// The polymorphic-real package with the pair layer sized as the start chain
// sizes it (the arcsine of a series goes through it), the curved sets loaded
// and the Yoshida weights made.
class Poly : public poly_test::PolyReal {
 protected:
  void SetUp() override {
    PolyReal::SetUp();
    namespace ct = vok::complex_taylor;
    saved_ = {ct::no, ct::nv, ct::nd, ct::nd2, ct::np, ct::ndpt};
    saved_old_ = ct::old;
    saved_stable_ = vok::precision_constants::check_stable;
    ct::set_in_complex(true);
    load_curved_sets();
    vok::precision_constants::make_yoshida();
  }
  void TearDown() override {
    namespace ct = vok::complex_taylor;
    std::tie(ct::no, ct::nv, ct::nd, ct::nd2, ct::np, ct::ndpt) =
        std::tie(saved_[0], saved_[1], saved_[2], saved_[3], saved_[4], saved_[5]);
    ct::old = saved_old_;
    vok::precision_constants::check_stable = saved_stable_;
    PolyReal::TearDown();
  }

 private:
  std::array<int, 6> saved_{};
  bool saved_old_ = true;
  bool saved_stable_ = true;
};

}  // namespace morlan_test
