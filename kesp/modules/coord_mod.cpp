#include "kesp/modules/coord_mod.hpp"

#include <algorithm>
#include <cmath>

#include "kesp/code/default_tracking_species.hpp"
#include "kesp/modules/pointer_to_branch_mod.hpp"
#include "kesp/photon/init_a_photon_from_a_photon_init_ele.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/special_functions/special_functions.hpp"

namespace kesp {

namespace {

// Whether the reference energy and momentum belong to a particle of this
// species' mass (so that its velocity at pz = 0 is the reference one). Species
// masses differ by far more than the tolerance; an unset reference counts as a match.
bool has_reference_mass(int species, double ref_p0c, double ref_e_tot) {
  if (ref_p0c <= 0 || ref_e_tot <= 0) return true;
  const double m = sim_utils::mass_of(species);
  const double m_ref = std::sqrt(std::max(0.0, (ref_e_tot - ref_p0c) * (ref_e_tot + ref_p0c)));
  return std::abs(m_ref - m) <= 1e-3 * m;
}

}  // namespace

void reallocate_coord_n(std::vector<coord_struct>& coord, int n) {
  // 0..n: a negative n asks for no entry at all.
  if (n < 0) return;
  const std::size_t size = static_cast<std::size_t>(n) + 1;
  if (coord.size() < size) coord.resize(size);
}

void reallocate_coord_lat(std::vector<coord_struct>& coord, const lat_struct& lat, int ix_branch) {
  if (ix_branch < 0 || ix_branch >= static_cast<int>(lat.branch.size())) return;
  reallocate_coord_n(coord, *lat.branch[static_cast<std::size_t>(ix_branch)].n_ele_max);
}

void reallocate_coord_array(std::vector<coord_array_struct>& coord_array, const lat_struct& lat) {
  if (lat.branch.empty()) return;
  const std::size_t nb = lat.branch.size();
  if (coord_array.size() == nb) return;

  std::vector<coord_struct> first(coord_array.size());
  std::vector<bool> had_first(coord_array.size(), false);
  for (std::size_t i = 0; i < coord_array.size(); ++i) {
    if (!coord_array[i].orbit.empty()) {
      first[i] = coord_array[i].orbit[0];
      had_first[i] = true;
    }
  }
  coord_array.assign(nb, coord_array_struct{});
  for (std::size_t i = 0; i < nb; ++i) {
    reallocate_coord_n(coord_array[i].orbit, *lat.branch[i].n_ele_max);
    if (i < first.size() && had_first[i]) coord_array[i].orbit[0] = first[i];
  }
}

void set_orbit_to_zero(std::vector<coord_struct>& orbit, int ix_start, int ix_end, std::optional<int> ix_noset) {
  const int skip = ix_noset.value_or(-1);
  const int last = std::min(ix_end, static_cast<int>(orbit.size()) - 1);
  for (int i = std::max(ix_start, 0); i <= last; ++i) {
    if (i == skip) continue;
    orbit[static_cast<std::size_t>(i)] = coord_struct{};
  }
}

bool particle_is_moving_forward(const coord_struct& orb) { return orb.state == alive && orb.direction == 1; }

std::string coord_state_name(int state) {
  switch (state) {
    case 1: return "Alive";
    case 2: return "Lost";
    case 3: return "Hit -X Side";
    case 4: return "Hit +X Side";
    case 5: return "Hit -Y Side";
    case 6: return "Hit +Y Side";
    case 7: return "Hit Z Side";
    case not_set: return "Not_Set";
    default: return "UNKNOWN!";
  }
}

bool significant_difference(double a, double b, std::optional<double> abs_tol, std::optional<double> rel_tol) {
  return std::abs(a - b) > abs_tol.value_or(0) + rel_tol.value_or(0) * (std::abs(a) + std::abs(b));
}

void convert_pc_to(double pc, int particle, double* e_tot, double* gamma, double* kinetic, double* beta,
                   double* brho, double* one_minus_beta, bool* err_flag) {
  if (err_flag) *err_flag = false;
  const double mass = sim_utils::mass_of(particle);
  const double e = std::sqrt(pc * pc + mass * mass);
  if (e_tot) *e_tot = e;
  if (beta) *beta = pc / e;
  if (kinetic) *kinetic = e - mass;
  if (brho) *brho = pc / sim_utils::c_light;
  if (gamma) *gamma = e / mass;
  // 1 - sqrt(1 - (m/E)^2) without the cancellation near beta = 1.
  if (one_minus_beta) *one_minus_beta = -sim_utils::sqrt_one(-(mass / e) * (mass / e));
  if (err_flag) *err_flag = false;
}

void init_coord2(coord_struct& orb_out, const coord_struct& orb_in, const ele_struct* ele,
                 std::optional<int> element_end, std::optional<int> particle, std::optional<int> direction,
                 std::optional<double> e_photon, std::optional<double> t_offset, bool shift_vec6,
                 std::optional<std::array<double, 3>> spin) {
  constexpr const char* r_name = "init_coord2";
  const branch_struct* branch = ele ? pointer_to_branch_given_ele(*ele) : nullptr;
  coord_struct orb = orb_in;
  auto& vec = orb.vec;

  orb.species = particle ? *particle : orb_in.species;
  if (orb.species == not_set && branch) orb.species = default_tracking_species(*branch->param);
  if (orb.species == not_set) {
    sim_utils::out_io(sim_utils::s_warn, r_name, "NO PARTICLE SPECIES GIVEN. USING POSITRONS AS DEFAULT!");
    orb.species = sim_utils::positron;
  }
  const bool is_photon = orb.species == sim_utils::photon;

  orb.state = alive;

  const int dir_arg = direction.value_or(0);
  if (dir_arg != 0) {
    orb.direction = dir_arg;
    if (is_photon) vec[5] = std::abs(vec[5]) * dir_arg;
  } else if (is_photon) {
    if (vec[5] > 0) orb.direction = 1;
    if (vec[5] < 0) orb.direction = -1;
  }

  if (element_end) orb.location = *element_end;
  if (orb.location == 99) orb.location = orb.direction == 1 ? upstream_end : downstream_end;

  if (spin) orb.spin = *spin;

  double ref_p0c = 0;
  double ref_e_tot = 0;
  double ref_time = 0;
  if (ele) {
    if (!element_end) {
      sim_utils::out_io(sim_utils::s_fatal, r_name,
                        "RULE: \"ELEMENT_END\" ARGUMENT MUST BE PRESENT IF \"ELE\" ARGUMENT IS.");
      if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
      return;
    }
    if (orb.location == downstream_end || orb.location == inside || ele->key == beginning_ele) {
      ref_p0c = ele->value[p0c];
      ref_e_tot = ele->value[e_tot];
      ref_time = ele->ref_time;
      if (orb.location != inside) orb.s = ele->s;
    } else {
      ref_p0c = ele->value[p0c_start];
      ref_e_tot = ele->value[e_tot_start];
      ref_time = ele->value[ref_time_start];
      orb.s = ele->s_start;
    }
    if (is_photon) {
      orb.p0c = ref_p0c;
      if (ele->key == photon_init) {
        static const lat_param_struct no_param;
        init_a_photon_from_a_photon_init_ele(*ele, branch ? *branch->param : no_param, orb);
      }
    }
  }

  if (is_photon) {
    vec[4] = 0;
    orb.path_len = 0;
    orb.beta = 1;
    if (e_photon && *e_photon != 0) orb.p0c = *e_photon;
    if (orb_in.species != not_set && orb_in.species != sim_utils::photon) {
      // Momenta of a massive particle become direction cosines.
      vec[1] /= 1 + vec[5];
      vec[3] /= 1 + vec[5];
      if (dir_arg == 0) orb.direction = orb_in.direction;
    }
    vec[5] = orb.direction * std::sqrt(1 - vec[1] * vec[1] - vec[3] * vec[3]);
    if (ele && orb.location == downstream_end) vec[4] = ele->value[l];
    if (!ele) {
      orb.ix_ele = -1;
      orb_out = orb;
      return;
    }
  }

  if (!ele) {
    orb.ix_ele = -1;
    orb_out = orb;
    return;
  }

  orb.ix_ele = (ele->slave_status == slice_slave && ele->lord) ? ele->lord->ix_ele : ele->ix_ele;
  if (ele->key == beginning_ele) orb.location = downstream_end;

  if (!is_photon) {
    orb.p0c = ref_p0c;
    if (shift_vec6) {
      const double p0c_ele = ele->value[p0c];
      if (ele->key == beginning_ele) {
        vec[5] += (ele->value[p0c_start] - p0c_ele) / p0c_ele;
      } else if (ele->key == e_gun || (ele->key == marker && ele->value[e_tot_ref_init] != 0)) {
        vec[5] += (ele->value[p0c_ref_init] - p0c_ele) / p0c_ele;
      }
    }
    if (vec[5] != 0 || !has_reference_mass(orb.species, ref_p0c, ref_e_tot)) {
      convert_pc_to(orb.p0c * (1 + vec[5]), orb.species, nullptr, nullptr, nullptr, &orb.beta);
    } else {
      // An element whose reference energy is not set yet gives no velocity
      // rather than 0/0.
      orb.beta = ref_e_tot != 0 ? ref_p0c / ref_e_tot : 0;
    }
    if (orb.beta != 0 && orb.location != inside) {
      orb.t = ref_time - vec[4] / (orb.beta * sim_utils::c_light);
      if (t_offset) orb.t += *t_offset;
    }
    if (orb.beta == 0 && vec[4] != 0) {
      sim_utils::out_io(sim_utils::s_error, r_name,
                        {"Z-POSITION IS NONZERO WITH BETA = 0.", "THIS IS NONSENSE SO SETTING Z TO ZERO."});
      vec[4] = 0;
    }
  }

  orb_out = orb;
}

void init_coord1(coord_struct& orb_out, const std::array<double, 6>& vec, const ele_struct* ele,
                 std::optional<int> element_end, std::optional<int> particle, std::optional<int> direction,
                 std::optional<double> e_photon, std::optional<double> t_offset, bool shift_vec6,
                 std::optional<std::array<double, 3>> spin) {
  coord_struct orb_in;
  orb_in.vec = vec;
  init_coord2(orb_out, orb_in, ele, element_end, particle, direction, e_photon, t_offset, shift_vec6, spin);
}

}  // namespace kesp
