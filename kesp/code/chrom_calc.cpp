// Chromaticity as the symmetric difference of the tunes of two 4-D closed
// orbits on either side of the centre energy offset.

#include "kesp/code/chrom_calc.hpp"

#include <array>
#include <cmath>
#include <memory>
#include <numbers>

#include "kesp/code/closed_orbit_calc.hpp"
#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/lat_make_mat6.hpp"
#include "kesp/code/twiss_at_start.hpp"
#include "kesp/code/twiss_propagate.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "sim_utils/matrix/eigen_mod.hpp"
#include "sim_utils/matrix/mat_product.hpp"

namespace kesp {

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

void copy_with_rf_off(lat_struct& work, const lat_struct& lat, int ix_branch) {
  lat_equal_lat(work, lat);
  set_on_off(rfcavity, work, off_switch, nullptr, false, ix_branch);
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

double wrapped(double d) { return d - std::round(d); }

// The tunes of the one-turn matrix over (x, px, y, py, pz) (z dropped: RF is
// off), as corrections to the Twiss tunes q_a, q_b: each mode takes the
// eigen-tune nearest its Twiss tune, which settles the integer part, the
// sign of the phase and which pair is which. False unless there are two
// complex pairs.
bool eigen_tunes(const branch_struct& branch, double& q_a, double& q_b) {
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
  if (ierr != 0) return false;
  std::array<double, 2> mu{};
  int n_pairs = 0;
  for (int i = 0; i < 5; ++i) {
    if (iv[static_cast<std::size_t>(i)] != 1) continue;
    if (n_pairs == 2) return false;
    mu[static_cast<std::size_t>(n_pairs++)] =
        std::atan2(eval[static_cast<std::size_t>(i + 1)], eval[static_cast<std::size_t>(i)]) / (2 * std::numbers::pi);
  }
  if (n_pairs != 2) return false;

  // Shift of tune q to the nearer of the fractional tunes +-f.
  auto shift = [](double q, double f) {
    const double d1 = wrapped(f - q), d2 = wrapped(-f - q);
    return std::abs(d1) <= std::abs(d2) ? d1 : d2;
  };
  const double a0 = shift(q_a, mu[0]), b1 = shift(q_b, mu[1]);
  const double a1 = shift(q_a, mu[1]), b0 = shift(q_b, mu[0]);
  if (std::abs(a0) + std::abs(b1) <= std::abs(a1) + std::abs(b0)) {
    q_a += a0;
    q_b += b1;
  } else {
    q_a += a1;
    q_b += b0;
  }
  return true;
}

// Tunes (in turns) of the closed orbit at energy offset pz_side; false on
// any failure.
bool side_tunes(lat_struct& work, std::vector<coord_struct>& orbit, double pz_side, int ix_branch, double& q_a,
                double& q_b) {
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
  const ele_struct& last = branch.ele[*branch.n_ele_track];
  q_a = last.a.phi / (2 * std::numbers::pi);
  q_b = last.b.phi / (2 * std::numbers::pi);
  return !pz_row_present(branch) || eigen_tunes(branch, q_a, q_b);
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
  double q_a_low = 0, q_b_low = 0;
  if (!side_tunes(work_low, orbit_low ? *orbit_low : local_orbit, pz - delta_e, ix_branch, q_a_low, q_b_low)) return;

  lat_struct& work_high = lat_high ? *lat_high : own_lattice();
  if (lat_low || lat_high) copy_with_rf_off(work_high, lat, ix_branch);
  double q_a_high = 0, q_b_high = 0;
  if (!side_tunes(work_high, orbit_high ? *orbit_high : local_orbit, pz + delta_e, ix_branch, q_a_high, q_b_high))
    return;

  chrom_a = (q_a_high - q_a_low) / (2 * delta_e);
  chrom_b = (q_b_high - q_b_low) / (2 * delta_e);
  if (err_flag) *err_flag = false;
}

}  // namespace kesp
