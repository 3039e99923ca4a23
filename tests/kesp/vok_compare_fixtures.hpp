#pragma once
// A muon at the experiment's momentum and a quadrupole without fringes in
// kesp's records, for comparisons with the vok integrators.

#include <cmath>

#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

namespace vok_compare {

constexpr double p0c = 3.094349662645e9;
constexpr double c_light = 299792458.0;

inline double muon_mass() { return sim_utils::mass_of(sim_utils::antimuon); }
inline double beta0() { return p0c / std::sqrt(p0c * p0c + muon_mass() * muon_mass()); }

inline kesp::ele_struct quadrupole(double len, double k1_val) {
  const double e_tot = std::sqrt(p0c * p0c + muon_mass() * muon_mass());
  kesp::ele_struct e;
  e.key = kesp::quadrupole;
  kesp::set_ele_defaults(e);
  e.value[kesp::l] = len;
  e.value[kesp::k1] = k1_val;
  e.value[kesp::p0c] = p0c;
  e.value[kesp::p0c_start] = p0c;
  e.value[kesp::e_tot] = e_tot;
  e.value[kesp::e_tot_start] = e_tot;
  e.value[kesp::delta_ref_time] = len / (c_light * beta0());
  e.value[kesp::fringe_type] = kesp::none;
  e.s = len;
  return e;
}

// e's field: one Cartesian term (family y, hyper y) of 1 T with ky = kz = k,
// held in rec, which must outlive e.
inline void one_cartesian_term(kesp::ele_struct& e, kesp::cartesian_map_term_struct& rec, double k) {
  e.field_calc = kesp::fieldmap;
  rec.term.allocated = true;
  rec.term.lb = 1;
  rec.term.v = {kesp::cartesian_map_term1_struct{1.0, 0, k, k, 0, 0, 0, kesp::family_y, kesp::hyper_y}};
  e.cartesian_map.allocated = true;
  e.cartesian_map.lb = 1;
  e.cartesian_map.v.resize(1);
  e.cartesian_map.v[0].ptr.reset(&rec);
  e.cartesian_map.v[0].field_type = kesp::magnetic;
}

inline kesp::lat_param_struct muon_param() {
  kesp::lat_param_struct p;
  p.particle = sim_utils::antimuon;
  return p;
}

}  // namespace vok_compare
