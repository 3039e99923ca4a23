#pragma once
// A ring of twelve combined-function sector bends (30 degrees, rho 7.112 m,
// field index 0.137) for a muon of 3.094 GeV/c, built by the constructors on
// the construction line (method 2, nst steps), closed, surveyed and cut into
// its node layout; the settings it changes are given back on destruction.

#include <cmath>
#include <vector>

#include "tests/vok/layouts/constructors_line.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_family_survey.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/tracking/s_status.hpp"

namespace ring_test {

namespace ml = vok::mad_like;
namespace ss = vok::s_status;
namespace pc = vok::precision_constants;
namespace fb = vok::s_fibre_bundle;

constexpr double muon_ratio = 105.6583755 / 0.51099895000;  // muon over electron mass
constexpr double bend_length = 3.723834492;
constexpr double rho = 7.112;

struct twelve_bend_ring : constructors_test::constructors_line {
  // bends: the number of bends of the same radius and field index closing the ring
  explicit twelve_bend_ring(int nst = 10, int bends = 12) {
    ss::make_states_m(muon_ratio);
    ml::set_madx(std::nullopt, std::nullopt, 3.094349662748, std::nullopt, std::nullopt, std::nullopt, 2, nst);
    open();
    for (int i = 0; i < bends; ++i) {
      const double angle = 2 * M_PI / bends;
      ml::el_desc d = ml::sbtilt("B", bends == 12 ? bend_length : rho * angle, angle);
      d.k_normal[2] = -0.137 / (rho * rho);
      add(d);
    }
    close();
  }
  vok::layout& ring() { return line(); }
};

}  // namespace ring_test
