#pragma once
// Fields and elements for the Runge-Kutta tests: a straight element whose
// field comes from a test field hook (uniform E and B plus a quadrupole
// gradient) and fails beyond a chosen position, and a fixture that installs
// it and restores the hooks and kesp_com afterwards (messages captured, the
// error stop off).

#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "kesp/code/em_field_calc.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/support/message_capture.hpp"
#include "tracking_fixtures.hpp"

namespace rk_test {

constexpr double c_light = 299792458.0;
constexpr double m_mu = 105658371.5;
// mu+ at gamma 29.3034331
inline const double p0c_magic = m_mu * std::sqrt(29.3034331 * 29.3034331 - 1);
constexpr double b_ring = 1.4513;  // T

// The field seen by every element with a Custom field.
struct test_field_struct {
  std::array<double, 3> E{};  // V/m
  std::array<double, 3> B{};  // T
  double gradient = 0;        // T/m: B = gradient (y, x, 0)
  double fail_beyond = 1e30;  // the field cannot be computed at s_pos > this
  double e_x_below = 1e30;    // E acts only at x below this: a jump across x
  double stripe = 0;          // m: E acts only on every other stripe of this width in s (0: everywhere)
  int n_calls = 0;
};
inline test_field_struct test_field;

inline void test_field_hook(kesp::ele_struct&, const kesp::lat_param_struct&, double s_pos,
                            const kesp::coord_struct& orbit, bool, kesp::em_field_struct& field, bool, bool* err_flag,
                            bool, bool, bool, std::optional<double>, std::vector<kesp::ele_pointer_struct>*) {
  ++test_field.n_calls;
  if (s_pos > test_field.fail_beyond) {
    if (err_flag != nullptr) *err_flag = true;
    return;
  }
  const bool e_on = orbit.vec[0] < test_field.e_x_below &&
                    (test_field.stripe == 0 || static_cast<long long>(std::floor(s_pos / test_field.stripe)) % 2 == 0);
  field.E = e_on ? test_field.E : std::array<double, 3>{};
  field.B = test_field.B;
  field.B[0] += test_field.gradient * orbit.vec[2];
  field.B[1] += test_field.gradient * orbit.vec[0];
}

class Fixture : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_hooks_ = kesp::kesp_hooks;
    saved_com_ = kesp::kesp_com;
    test_field = test_field_struct{};
    kesp::kesp_hooks.em_field_custom = &test_field_hook;
  }
  void TearDown() override {
    kesp::kesp_hooks = saved_hooks_;
    kesp::kesp_com = saved_com_;
    test_field = test_field_struct{};
    MessageCapture::TearDown();
  }

private:
  kesp::kesp_hooks_struct saved_hooks_;
  kesp::kesp_common_struct saved_com_;
};

inline kesp::lat_param_struct muon_param() {
  kesp::lat_param_struct p;
  p.particle = sim_utils::antimuon;
  return p;
}

// A straight element of length len for a mu+ at the magic momentum, field
// from the test hook, tracked by Runge-Kutta.
inline kesp::ele_struct make_ele(double len, double p0c = p0c_magic, int species = sim_utils::antimuon) {
  kesp::init_attribute_name_array();
  kesp::ele_struct e;
  e.name = "RK_ELE";
  e.key = kesp::drift;
  e.value[kesp::l] = len;
  e.value[kesp::p0c] = e.value[kesp::p0c_start] = p0c;
  const double m = sim_utils::mass_of(species);
  e.value[kesp::e_tot] = e.value[kesp::e_tot_start] = std::sqrt(p0c * p0c + m * m);
  e.s_start = 0;
  e.s = len;
  e.field_calc = kesp::custom;
  e.tracking_method = kesp::runge_kutta;
  return e;
}

inline kesp::coord_struct make_muon(const std::array<double, 6>& vec = {}, double p0c = p0c_magic) {
  return tracking_test::make_particle(sim_utils::antimuon, p0c, vec);
}

}  // namespace rk_test
