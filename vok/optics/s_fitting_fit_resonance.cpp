// Linear resonance fit: the tunes and the four x-y coupling terms of the
// one-turn map about its fixed point.

#include <array>
#include <string>

#include "vok/base/precision_constants.hpp"
#include "vok/optics/s_fitting_fit.hpp"
#include "vok/optics/s_fitting_fit_impl.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/taylor/tpsalie_analysis_normal.hpp"

namespace vok::s_fitting::fit {

namespace {

namespace pc = precision_constants;
namespace ss = s_status;
namespace tl = tpsalie;
using detail::say;

struct coupling_builder : ring_map_builder {
  std::array<double, 2> target;
  coupling_builder(layout& r, const ss::internal_state& state, int knobs, std::span<const double> targets)
      : ring_map_builder(r, state + ss::nocavity0 + ss::only_4d0 - ss::radiation0, 2, knobs, 6),
        target{targets[0], targets[1]} {
    orbit_flag_line = true;
  }
  double equations() override {
    say({" tunes ", w.norm.tune[1], w.norm.tune[2], pc::check_stable});
    // the map in the coordinates of its fixed point: F^-1 o M o F
    tl::damap m, fi;
    tl::allocmap(m);
    tl::allocmap(fi);
    polymorphic_taylor::mapreal_8(m, w.y);
    tl::equalmap(fi, tl::powmap(w.norm.fixed_point_map, -1));
    tl::equalmap(m, tl::concat(m, w.norm.fixed_point_map));
    tl::equalmap(m, tl::concat(fi, m));
    // zeros for the phase-space variables only: a fifth '0' would drop knob 1
    // when the energy deviation is not a variable
    const std::string zeros(static_cast<std::size_t>(npara), '0');
    for (int k = 1; k <= 2; ++k) tpsa::equal(e(k), tune_part(k, zeros) - target[static_cast<std::size_t>(k - 1)]);
    tpsa::equal(e(3), tpsa::getcharnd2(m.component[1], "0010"));
    tpsa::equal(e(4), tpsa::getcharnd2(m.component[1], "0001"));
    tpsa::equal(e(5), tpsa::getcharnd2(m.component[2], "0010"));
    tpsa::equal(e(6), tpsa::getcharnd2(m.component[2], "0001"));
    tl::killmap(fi);
    tl::killmap(m);
    const double c = residual();
    say({" closeness ", c});
    return c;
  }
};

}  // namespace

}  // namespace vok::s_fitting::fit

namespace vok::s_fitting_new {

void lattice_linear_res_gmap(layout& ring, const s_status::internal_state& state, double precision,
                             std::span<const pol_block> families, int nfamilies, std::span<const double> targets,
                             int nknobs) {
  namespace sf = s_fitting::fit;
  sf::coupling_builder b(ring, state, nknobs, targets);
  sf::fit_setup s = sf::make_setup(ring, nknobs, 6, precision, sf::apply_families(ring, families, nfamilies));
  s.step.clear_tpsafit = false;
  sf::run_fit(s, b);
}

}  // namespace vok::s_fitting_new
