// Chromaticity as the symmetric difference of the tunes of two 4-D closed
// orbits on either side of the centre energy offset.

#include "kesp/code/chrom_calc.hpp"

#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>

#include "kesp/code/closed_orbit_calc.hpp"
#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/lat_make_mat6.hpp"
#include "kesp/code/twiss_at_start.hpp"
#include "kesp/code/twiss_decouple.hpp"
#include "kesp/code/twiss_propagate.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/matrix/eigen_mod.hpp"
#include "sim_utils/matrix/mat_product.hpp"

namespace kesp {

using sim_utils::out_io;
using sim_utils::out_io_nums;

namespace {

// The working lattice kept from one call to the next, released at exit (its
// shared records go only with their links).
lat_struct& own_lattice() {
  struct released_lattice {
    lat_struct lat;
    ~released_lattice() { deallocate_lat_pointers(lat); }
  };
  static const std::unique_ptr<released_lattice> own = std::make_unique<released_lattice>();
  return own->lat;
}

// The chromaticity is that of the ring as its elements are tracked: an
// element whose matrix comes from another model than its tracking (the
// standard matrices of a bend tracked by its Taylor map, say) has its
// matrices found by tracking in the copies. A linear element tracks by its
// matrix; a static or custom matrix is the one the user gave.
void copy_with_rf_off(lat_struct& work, const lat_struct& lat, int ix_branch) {
  lat_equal_lat(work, lat);
  set_on_off(rfcavity, work, off_switch, nullptr, false, ix_branch);
  branch_struct& branch = work.branch[static_cast<std::size_t>(ix_branch)];
  for (int ie = 1; ie <= *branch.n_ele_max; ++ie) {
    ele_struct& ele = branch.ele[ie];
    const int m = ele.mat6_calc_method;
    if (m == tracking || m == static_k || m == custom || m == ele.tracking_method || ele.tracking_method == linear)
      continue;
    ele.mat6_calc_method = tracking;
  }
}

// True when an element's energy offset changes with the transverse
// coordinates (an electric field off momentum): the Twiss step, which keeps
// only the transverse block and the pz column, then loses that change and
// the tune it feeds back into through the dispersion.
bool pz_row_present(const branch_struct& branch) {
  for (int ie = 1; ie <= *branch.n_ele_track; ++ie) {
    const mat6_t& m = branch.ele[ie].mat6;
    if (m[5][0] != 0 || m[5][1] != 0 || m[5][2] != 0 || m[5][3] != 0) return true;
  }
  return false;
}

// The oscillating eigen-pairs of one side's one-turn matrix over (x, px, y,
// py, pz): each pair's fractional tune (in (-1/2, 1/2]) and the transverse
// part of its complex eigenvector.
struct eigen_pairs {
  std::array<double, 2> mu{};
  std::array<std::array<std::complex<double>, 4>, 2> vec{};
};

// The tunes of one side: the Twiss tunes, or, where an element's pz row is
// present, the eigen-pairs that replace them.
struct side_result {
  double q_a = 0, q_b = 0;
  bool eigen = false;
  eigen_pairs pairs;
};

// The on-momentum normal modes: their tunes (in turns) and the map to
// normal-mode coordinates, V^-1 of the decoupling T = V U V^-1.
struct normal_modes {
  double q_a = 0, q_b = 0;
  mat4_t v_inv{};
};

// The one-turn matrix over (x, px, y, py, pz) (z dropped: RF is off) and its
// eigensystem; false (with a message) unless there are exactly two complex
// pairs.
bool find_eigen_pairs(const branch_struct& branch, double pz_side, eigen_pairs& pairs) {
  constexpr const char* r_name = "chrom_calc";
  mat6_t t{};
  for (int i = 0; i < 6; ++i) t[i][i] = 1;
  for (int ie = 1; ie <= *branch.n_ele_track; ++ie) t = sim_utils::mat_product(branch.ele[ie].mat6, t);
  constexpr std::array<int, 5> kept = {0, 1, 2, 3, 5};
  std::array<double, 25> m5{};
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) m5[static_cast<std::size_t>(5 * i + j)] = t[kept[i]][kept[j]];

  std::array<double, 5> eval{};
  std::array<double, 25> vecs{};
  std::array<int, 5> iv{};
  int ierr = 0;
  sim_utils::eigensys({m5.data(), 5, 5, 5, 1}, eval, {vecs.data(), 5, 5, 5, 1}, iv, 5, ierr, false);
  if (ierr != 0) {
    out_io(sim_utils::s_error, r_name,
           "No eigenvalues of the one-turn matrix over (x, px, y, py, pz) at pz = \\es12.4\\: no chromaticity",
           pz_side);
    return false;
  }
  int n_pairs = 0;
  for (int i = 0; i < 5; ++i) {
    if (iv[static_cast<std::size_t>(i)] != 1) continue;
    if (n_pairs < 2) {
      const auto p = static_cast<std::size_t>(n_pairs);
      pairs.mu[p] = std::atan2(eval[static_cast<std::size_t>(i + 1)], eval[static_cast<std::size_t>(i)]) /
                    (2 * std::numbers::pi);
      for (int k = 0; k < 4; ++k)
        pairs.vec[p][static_cast<std::size_t>(k)] = {vecs[static_cast<std::size_t>(5 * k + i)],
                                                     vecs[static_cast<std::size_t>(5 * k + i + 1)]};
    }
    ++n_pairs;
  }
  if (n_pairs != 2) {
    out_io(sim_utils::s_error, r_name,
           {"The one-turn matrix over (x, px, y, py, pz) at pz = \\es12.4\\",
            "has \\i0\\ oscillating modes, not two: no chromaticity"},
           out_io_nums{.r_array = std::vector<double>{pz_side}, .i_array = std::vector<int>{n_pairs}});
    return false;
  }
  return true;
}

// Share of the a mode in the motion of a complex eigenvector with transverse
// part w: with c = V^-1 w its normal-mode coordinates, each mode carries the
// action |Im(conj(c1) c2)| of its plane, which no symplectic change of
// coordinates within the plane alters (the betas drop out). NaN when the
// vector carries no action in either mode.
double a_share(const mat4_t& v_inv, const std::array<std::complex<double>, 4>& w) {
  std::array<std::complex<double>, 4> c{};
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j) c[i] += v_inv[i][j] * w[j];
  const double j_a = std::abs(std::imag(std::conj(c[0]) * c[1]));
  const double j_b = std::abs(std::imag(std::conj(c[2]) * c[3]));
  return j_a + j_b > 0 ? j_a / (j_a + j_b) : std::nan("");
}

// The alias of +-f (a fractional tune) nearest the tune q0.
double nearest_alias(double q0, double f) {
  const double up = f + std::round(q0 - f), down = -f + std::round(q0 + f);
  return std::abs(up - q0) <= std::abs(down - q0) ? up : down;
}

// Each on-momentum mode takes the side's eigen-pair that carries the larger
// share of its action (so close or crossing tunes do not swap the modes), at
// the alias nearest its on-momentum tune.
bool eigen_tunes(const eigen_pairs& pairs, const normal_modes& modes, double pz_side, double& q_a, double& q_b) {
  const double s0 = a_share(modes.v_inv, pairs.vec[0]), s1 = a_share(modes.v_inv, pairs.vec[1]);
  if (std::isnan(s0) || std::isnan(s1)) {
    out_io(sim_utils::s_error, "chrom_calc",
           {"An oscillating mode at pz = \\es12.4\\ has no part in either transverse mode on momentum:",
            "no chromaticity"},
           out_io_nums{.r_array = std::vector<double>{pz_side}});
    return false;
  }
  const std::size_t ia = s0 >= s1 ? 0 : 1;
  q_a = nearest_alias(modes.q_a, pairs.mu[ia]);
  q_b = nearest_alias(modes.q_b, pairs.mu[1 - ia]);
  return true;
}

// Closed orbit at energy offset pz_side, the element matrices about it and
// the periodic Twiss through the branch; false on any failure.
bool optics_at(lat_struct& work, std::vector<coord_struct>& orbit, double pz_side, int ix_branch) {
  branch_struct& branch = work.branch[static_cast<std::size_t>(ix_branch)];
  reallocate_coord_n(orbit, *branch.n_ele_max);
  orbit[0].vec[5] = pz_side;
  bool err = true;
  closed_orbit_calc(work, orbit, 4, 1, ix_branch, &err);
  if (err) return false;

  lat_make_mat6(work, -1, &orbit, ix_branch);
  int status = ok;
  twiss_at_start(work, &status, ix_branch);
  if (status != ok) return false;
  twiss_propagate_all(work, ix_branch);
  return true;
}

// Tunes (in turns) of the closed orbit at energy offset pz_side; false on
// any failure.
bool side_tunes(lat_struct& work, std::vector<coord_struct>& orbit, double pz_side, int ix_branch,
                side_result& side) {
  if (!optics_at(work, orbit, pz_side, ix_branch)) return false;
  const branch_struct& branch = work.branch[static_cast<std::size_t>(ix_branch)];
  const ele_struct& last = branch.ele[*branch.n_ele_track];
  side.q_a = last.a.phi / (2 * std::numbers::pi);
  side.q_b = last.b.phi / (2 * std::numbers::pi);
  side.eigen = pz_row_present(branch);
  return !side.eigen || find_eigen_pairs(branch, pz_side, side.pairs);
}

// The normal modes on momentum (pz0), from the Twiss decoupling of their
// one-turn matrix.
bool centre_modes(lat_struct& work, std::vector<coord_struct>& orbit, double pz0, int ix_branch,
                  normal_modes& modes) {
  if (!optics_at(work, orbit, pz0, ix_branch)) return false;
  const branch_struct& branch = work.branch[static_cast<std::size_t>(ix_branch)];
  const ele_struct& last = branch.ele[*branch.n_ele_track];
  modes.q_a = last.a.phi / (2 * std::numbers::pi);
  modes.q_b = last.b.phi / (2 * std::numbers::pi);
  make_v_mats(branch.ele[0], nullptr, &modes.v_inv);
  return true;
}

}  // namespace

void chrom_calc(const lat_struct& lat, double& delta_e, double& chrom_a, double& chrom_b, bool* err_flag, double pz,
                lat_struct* lat_low, lat_struct* lat_high, std::vector<coord_struct>* orbit_low,
                std::vector<coord_struct>* orbit_high, int ix_branch) {
  if (err_flag) *err_flag = true;
  if (delta_e <= 0) delta_e = 1e-4;

  std::vector<coord_struct> local_orbit;

  lat_struct& work_low = lat_low ? *lat_low : own_lattice();
  copy_with_rf_off(work_low, lat, ix_branch);
  std::vector<coord_struct>& low_orbit = orbit_low ? *orbit_low : local_orbit;
  side_result low;
  if (!side_tunes(work_low, low_orbit, pz - delta_e, ix_branch, low)) return;

  lat_struct& work_high = lat_high ? *lat_high : own_lattice();
  if (lat_low || lat_high) copy_with_rf_off(work_high, lat, ix_branch);
  std::vector<coord_struct>& high_orbit = orbit_high ? *orbit_high : local_orbit;
  side_result high;
  if (!side_tunes(work_high, high_orbit, pz + delta_e, ix_branch, high)) return;

  if (low.eigen || high.eigen) {
    // The eigen-pairs are named after the modes on momentum, found last so
    // that the two sides are worked exactly as without them; the routine's
    // own lattice is free by now unless both sides were given.
    lat_struct& work_centre = own_lattice();
    if (lat_low && lat_high) copy_with_rf_off(work_centre, lat, ix_branch);
    std::vector<coord_struct> centre_orbit = high_orbit;
    normal_modes modes;
    if (!centre_modes(work_centre, centre_orbit, pz, ix_branch, modes)) return;
    if (low.eigen && !eigen_tunes(low.pairs, modes, pz - delta_e, low.q_a, low.q_b)) return;
    if (high.eigen && !eigen_tunes(high.pairs, modes, pz + delta_e, high.q_a, high.q_b)) return;
  }

  chrom_a = (high.q_a - low.q_a) / (2 * delta_e);
  chrom_b = (high.q_b - low.q_b) / (2 * delta_e);
  if (err_flag) *err_flag = false;
}

}  // namespace kesp
