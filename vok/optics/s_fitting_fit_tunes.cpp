// Tune fits: the two tunes of the one-turn map, as series in the knobs,
// driven to their targets.

#include <algorithm>
#include <string>

#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/optics/s_fitting_fit.hpp"
#include "vok/optics/s_fitting_fit_impl.hpp"
#include "vok/optics/s_fitting_new.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/taylor/tpsalie_analysis_normal.hpp"

namespace vok::s_fitting::fit {

namespace {

namespace pc = precision_constants;
namespace ss = s_status;
using detail::say;

int size_of(const int* p) { return p ? *p : 0; }

struct tune_builder : ring_map_builder {
  std::array<double, 2> target;
  std::string_view zeros = "0000";
  tune_builder(layout& r, const ss::internal_state& state, int knobs, std::span<const double> targets)
      : ring_map_builder(r, state, 2, knobs, 2), target{targets[0], targets[1]} {}
  double equations() override {
    say({"c_%no,c_%nv,c_%nd,c_%nd2"});
    say({size_of(pc::c_.no), size_of(pc::c_.nv), size_of(pc::c_.nd), size_of(pc::c_.nd2)});
    say({"c_%ndpt,c_%npara,c_%npara,c_%np_pol"});
    say({size_of(pc::c_.ndpt), npara, npara, size_of(pc::c_.np_pol)});
    say_gamma(w.norm);
    say({" tunes ", w.norm.tune[1], w.norm.tune[2]});
    for (int k = 1; k <= 2; ++k) tpsa::equal(e(k), tune_part(k, zeros) - target[static_cast<std::size_t>(k - 1)]);
    return residual();
  }
};

// Six-dimensional map with cavities and radiation, the orbit by the
// fibre-based search.
struct tune_rad_builder : tune_builder {
  using tune_builder::tune_builder;
  void orbit() override {
    if (s_fitting_new::mirso_fix)
      s_fitting_new::find_orbit_layout_noda_object(w.closed, w.state, 1e-7, std::nullopt, ring.start);
    else
      s_fitting_new::find_orbit_layout_noda_object_orig(w.closed, w.state, 1e-7, std::nullopt, ring.start);
    const auto& c = w.closed;
    say({"closed orbit "});
    say({c[0], c[1], c[2], c[3], c[4], c[5]});
  }
  void track() override { vok_spin::track_layout_flag_spin12p_x(ring, w.y, ss::para_rema(w.state), 1); }
  void normal() override {
    polymorphic_taylor::mapreal_8(w.id, w.y);
    tpsalie_analysis::normalmap(w.norm, w.id);
  }
};

bool contains(const std::string& name, const std::string& pattern) { return name.find(pattern) != std::string::npos; }

// Trailing blanks are not part of a pattern.
std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

}  // namespace

}  // namespace vok::s_fitting::fit

namespace vok::s_fitting {

using namespace fit;

void lattice_fit_tune_gmap(layout& ring, const s_status::internal_state& state, double precision,
                           std::span<const pol_block> families, int nfamilies, std::span<const double> targets,
                           int nknobs) {
  tune_builder b(ring, detail::four_d(state), nknobs, targets);
  run_fit(make_setup(ring, nknobs, 2, precision, apply_families(ring, families, nfamilies)), b);
}

void lattice_fit_tune_gmap_auto(layout& ring, const s_status::internal_state& state, double precision,
                                std::span<const double> targets, std::array<std::string, 2>& names) {
  for (std::string& n : names) file_handler::context(n);
  std::array<pol_block, 2> fam;
  for (int k = 0; k < 2; ++k) {
    s_def_element::blpol_0(fam[static_cast<std::size_t>(k)], 0);
    fam[static_cast<std::size_t>(k)].ibn[2] = k + 1;
  }
  const std::string p1 = trimmed(names[0]), p2 = trimmed(names[1]);
  std::array<bool, 2> found{};
  // family 1 wins a magnet both patterns match
  auto walk = [&] {
    fibre* f = ring.start;
    for (int i = 0; i < ring.n.value_or(0) && f != nullptr; ++i, f = f->next) {
      const std::string& name = f->mag->name;
      if (contains(name, p1)) {
        s_family::el_pol_force(*f, fam[0]);
        found[0] = true;
      } else if (contains(name, p2)) {
        s_family::el_pol_force(*f, fam[1]);
        found[1] = true;
      }
    }
  };
  walk();
  if (!found[0] || !found[1]) {
    s_family::elp_to_el_l(ring);
    s_family::kill_para_l(ring);
    say({" lattice_fit_TUNE_gmap_auto ---> FAILED"});
    return;
  }
  tune_builder b(ring, detail::four_d(state), 2, targets);
  fit_setup s = make_setup(ring, 2, 2, precision, walk);
  s.knobs_made = true;
  run_fit(s, b);
}

}  // namespace vok::s_fitting

namespace vok::s_fitting_new {

void lattice_fit_tune_gmap_rad(layout& ring, const s_status::internal_state&, double precision,
                               std::span<const pol_block> families, int nfamilies, std::span<const double> targets,
                               int nknobs) {
  namespace sf = s_fitting::fit;
  sf::tune_rad_builder b(ring, s_status::time0 + s_status::radiation0, nknobs, targets);
  b.zeros = "000000";
  sf::run_fit(sf::make_setup(ring, nknobs, 2, precision, sf::apply_families(ring, families, nfamilies)), b);
}

}  // namespace vok::s_fitting_new
