#pragma once
// A thin-lens FODO ring of four cells [QF 1/f = +1 m^-1, drift 1 m, QD
// 1/f = -1 m^-1, drift 1 m] for a 3 GeV electron, closed, surveyed and cut
// into its node layout (k scales both lenses). With a kick, a thin horizontal kicker of that angle
// follows the first QF (same place: both are thin). Settings it changes are
// given back on destruction.

#include <vector>

#include "tests/vok/layouts/constructors_line.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/mad_like_constructors.hpp"
#include "vok/layouts/s_family_survey.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/tracking/s_status.hpp"

namespace fodo_test {

namespace ml = vok::mad_like;
namespace ss = vok::s_status;
namespace pc = vok::precision_constants;
namespace fb = vok::s_fibre_bundle;

// The 3 GeV electron ring on the construction line: the derived ring adds its
// magnets, then close() makes it a surveyed ring with its node layout; the
// line, the magnets and the settings it changes are given back on destruction.
struct electron_ring : constructors_test::constructors_line {
  electron_ring() {
    // make_states_0 keeps the mass ratio an earlier particle left
    ss::muon = 1.0;
    ss::make_states_0(true);
    ml::set_madx(3.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 2, 1);
    open();
  }
  vok::layout& ring() { return line(); }
};

struct fodo_ring : electron_ring {
  explicit fodo_ring(double kick = 0, bool close_it = true, double k = 1.0, int cells = 4) {
    for (int cell = 0; cell < cells; ++cell) {
      add(ml::quadtilt("QF", 0.0, k));
      if (cell == 0 && kick != 0) add(ml::hkicktilt("HK", 0.0, kick));
      add(ml::drft("D", 1.0));
      add(ml::quadtilt("QD", 0.0, -k));
      add(ml::drft("D", 1.0));
    }
    close(close_it);
  }
};

// A ring with momentum compaction and an RF cavity: sixteen sector bends (rho
// 10 m) between thin lenses 1/f = +-0.3 m^-1, behind a thin cavity "C" of
// volt MV at freq Hz and zero lag; 20 pi m around.
struct rf_ring : electron_ring {
  static constexpr int bends = 16;
  static constexpr double rho = 10.0;
  rf_ring(double volt, double freq) {
    add(ml::rfcavityl("C", 0.0, volt, 0.0, std::nullopt, freq));
    for (int i = 0; i < bends / 2; ++i) {
      add(ml::quadtilt("QF", 0.0, 0.3));
      add(ml::sbtilt("B", rho * theta(), theta()));
      add(ml::quadtilt("QD", 0.0, -0.3));
      add(ml::sbtilt("B", rho * theta(), theta()));
    }
    close();
  }
  static double theta() { return 2 * 3.141592653589793 / bends; }
};

}  // namespace fodo_test
