#pragma once
// Series tests of the thick-magnet kinds: the package with the complex pair
// layer started, the Jacobian of a real map by central differences and the
// linear part of a map carried by series.

#include <array>

#include "tests/vok/integrators/straight_fixture.hpp"
#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "vok/polymorphic/complex_taylor.hpp"

namespace straight_test {

// The series package with the complex pair layer started too, as the
// library start leaves it: the arcsine of a series goes through it.
class Series : public poly_test::PolyReal {
protected:
  void SetUp() override {
    PolyReal::SetUp();
    namespace ct = vok::complex_taylor;
    saved_ = {ct::no, ct::nv, ct::nd, ct::nd2, ct::np, ct::ndpt};
    saved_old_ = ct::old;
    ct::set_in_complex(true);
    vok::precision_constants::make_yoshida();
  }
  void TearDown() override {
    namespace ct = vok::complex_taylor;
    std::tie(ct::no, ct::nv, ct::nd, ct::nd2, ct::np, ct::ndpt) =
        std::tie(saved_[0], saved_[1], saved_[2], saved_[3], saved_[4], saved_[5]);
    ct::old = saved_old_;
    PolyReal::TearDown();
  }

private:
  std::array<int, 6> saved_{};
  bool saved_old_ = false;
};

// Jacobian of a real map by central differences of step h.
template <class F>
void central_jacobian(F map, const std::array<double, 6>& x0, double (&m)[6][6], double h = 1e-6) {
  for (int j = 0; j < 6; ++j) {
    std::array<double, 6> a = x0, b = x0;
    a[j] += h;
    b[j] -= h;
    map(a);
    map(b);
    for (int i = 0; i < 6; ++i) m[i][j] = (a[i] - b[i]) / (2 * h);
  }
}

// Linear part of a map carried by six series of the first six variables;
// the series are released.
inline void linear_part(std::array<vok::polymorphic_taylor::real_8, 6>& x, double (&m)[6][6]) {
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      m[i][j] = x[i].kind == 2 ? poly_test::coef(x[i].t, {j == 0, j == 1, j == 2, j == 3, j == 4, j == 5}) : 0.0;
    }
    vok::polymorphic_taylor::k_opt(x[i]);
  }
}

}  // namespace straight_test
