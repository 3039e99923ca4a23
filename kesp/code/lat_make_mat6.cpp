#include "kesp/code/lat_make_mat6.hpp"

#include <array>

#include "kesp/code/attribute_bookkeeper.hpp"
#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/default_tracking_species.hpp"
#include "kesp/code/lat_compute_reference_energy.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/make_mat6.hpp"
#include "kesp/low_level/transfer_ele.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

constexpr std::array<double, 6> zero_vec{};

const coord_struct& orb_at(const std::vector<coord_struct>& orb, int i) { return orb[static_cast<std::size_t>(i)]; }

bool has_taylor_map(const ele_struct& ele) { return ele.taylor[0].term.size() > 0; }

// Matrix current: flag not stale and made about this start (checked only
// when the bookkeeper does not run).
bool up_to_date(const ele_struct& ele, const std::vector<coord_struct>* ref_orb, int i_start) {
  if (kesp_com.auto_bookkeeper || ele.bookkeeping_state.mat6 == stale_status) return false;
  const auto& want = (ref_orb != nullptr) ? orb_at(*ref_orb, i_start).vec : zero_vec;
  return ele.mat6_orb_in.vec == want;
}

// mat6 = b.mat6 a.mat6 and vec0 = b.mat6 a.vec0 + b.vec0: a followed by b.
void append_map(ele_struct& a, const ele_struct& b) {
  mat6_t m{};
  std::array<double, 6> v{};
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      for (int k = 0; k < 6; ++k) m[i][j] += b.mat6[i][k] * a.mat6[k][j];
      v[i] += b.mat6[i][j] * a.vec0[j];
    }
    v[i] += b.vec0[i];
  }
  a.mat6 = m;
  a.vec0 = v;
}

void fatal(std::string_view line, std::optional<int> num = std::nullopt) {
  if (num)
    sim_utils::out_io(sim_utils::s_fatal, "lat_make_mat6", line, *num);
  else
    sim_utils::out_io(sim_utils::s_fatal, "lat_make_mat6", line);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

}  // namespace

void lat_make_mat6(lat_struct& lat, int ix_ele, const std::vector<coord_struct>* ref_orb, int ix_branch,
                   bool* err_flag) {
  bool err_local = false;
  bool& err = (err_flag != nullptr) ? *err_flag : err_local;
  err = true;

  if (ix_branch == -1) {
    for (int ib = 0; ib < static_cast<int>(lat.branch.size()); ++ib) {
      lat_make_mat6(lat, -1, nullptr, ib, &err);
      if (err) return;
    }
    err = false;
    return;
  }

  branch_struct& branch = lat.branch[static_cast<std::size_t>(ix_branch)];
  const int n_track = *branch.n_ele_track;
  const int n_max = *branch.n_ele_max;
  const lat_param_struct& param = *branch.param;

  if (ix_ele == 0 || ix_ele > n_max) {
    fatal("ELEMENT INDEX OUT OF BOUNDS: \\i0\\ ", ix_ele);
    return;
  }
  if (ref_orb != nullptr && static_cast<int>(ref_orb->size()) < n_track + 1) {
    fatal("REF_ORB(:) ARRAY SIZE IS TOO SMALL!");
    return;
  }
  const int species = (ref_orb != nullptr) ? orb_at(*ref_orb, 0).species : default_tracking_species(param);

  if (kesp_com.auto_bookkeeper) {
    bool ref_err = false;
    lat_compute_ref_energy_and_time(lat, ref_err);
    if (ref_err) return;
  }

  if (ix_ele >= 1) {
    ele_struct& ele = branch.ele[ix_ele];
    if (kesp_com.auto_bookkeeper) control_bookkeeper(lat, &ele);
    if (ix_ele <= n_track) {
      if (up_to_date(ele, ref_orb, ix_ele - 1)) {
        err = false;
        return;
      }
      make_mat6(ele, param, (ref_orb != nullptr) ? &orb_at(*ref_orb, ix_ele - 1) : nullptr, nullptr, &err);
      return;
    }
    const bool super = (ele.lord_status == super_lord);
    if (super) {
      ele.mat6 = {};
      for (int i = 0; i < 6; ++i) ele.mat6[i][i] = 1;
      ele.vec0 = {};
    }
    for (int is = 1; is <= ele.n_slave; ++is) {
      ele_struct* slave = pointer_to_slave(ele, is);
      if (slave == nullptr) continue;
      lat_make_mat6(lat, slave->ix_ele, ref_orb, slave->ix_branch, &err);
      if (super) append_map(ele, *slave);
    }
    return;
  }

  // Whole branch.
  bool zero_orbit = true;
  if (ref_orb != nullptr)
    for (int i = 0; i <= n_track && zero_orbit; ++i) zero_orbit = (orb_at(*ref_orb, i).vec == zero_vec);

  if (kesp_com.auto_bookkeeper) control_bookkeeper(lat);

  int n_taylor = 0;
  for (int i = 1; i <= n_track; ++i) {
    ele_struct& ele = branch.ele[i];
    if (up_to_date(ele, ref_orb, i - 1)) continue;

    coord_struct start;
    if (zero_orbit) {
      std::array<double, 6> vec{};
      if (ele.slave_status == super_slave) {
        // A slave after the first of its lord starts where the one before
        // it ended.
        for (int il = 1; il <= ele.n_lord; ++il) {
          const ele_struct* lord = pointer_to_lord(ele, il);
          if (lord == nullptr || lord->lord_status != super_lord) continue;
          const ele_struct* first = pointer_to_slave(*lord, 1);
          if (first == &ele) continue;
          for (int is = 2; is <= lord->n_slave; ++is) {
            if (pointer_to_slave(*lord, is) == &ele) {
              vec = pointer_to_slave(*lord, is - 1)->mat6_orb_out.vec;
              break;
            }
          }
          break;
        }
      }
      init_coord1(start, vec, &ele, upstream_end, species);
    } else {
      start = orb_at(*ref_orb, i - 1);
    }

    bool reused = false;
    const bool wants_taylor = ele.mat6_calc_method == symp_map || ele.mat6_calc_method == taylor ||
                              ele.tracking_method == symp_map || ele.tracking_method == taylor;
    if (!has_taylor_map(ele) && wants_taylor) {
      for (int k = 1; k <= n_taylor && !reused; ++k) {
        const ele_struct& cand = branch.ele[branch.ele[k].ix_work];
        if (!equivalent_taylor_attributes(ele, cand)) continue;
        bool same_ref = true;
        for (int c = 0; c < 6; ++c)
          same_ref = same_ref && cand.taylor[static_cast<std::size_t>(c)].ref == start.vec[static_cast<std::size_t>(c)];
        if (!same_ref) continue;
        transfer_ele_taylor(cand, ele);
        reused = true;
      }
    }

    if (!zero_orbit && orb_at(*ref_orb, i).state != alive) {
      ele.mat6 = {};
      ele.vec0 = {};
      continue;
    }

    bool make_err = false;
    make_mat6(ele, param, zero_orbit ? &start : &orb_at(*ref_orb, i - 1), nullptr, &make_err);
    if (make_err) return;

    if (has_taylor_map(ele) && !reused) {
      ++n_taylor;
      branch.ele[n_taylor].ix_work = i;
    }

    set_lords_status_stale(ele, mat6_group);
    ele.bookkeeping_state.mat6 = ok_status;
  }

  if (branch.param->bookkeeping_state.mat6 == stale_status) branch.param->bookkeeping_state.mat6 = ok_status;

  for (int i = n_track + 1; i <= n_max; ++i) {
    ele_struct& lord = branch.ele[i];
    if (lord.lord_status != super_lord) continue;
    const ele_struct* s0 = pointer_to_slave(lord, 1);
    if (s0 == nullptr) continue;
    const int i0 = s0->ix_ele;
    if (up_to_date(lord, ref_orb, i0 - 1)) continue;
    const lat_param_struct& s0_param = *lat.branch[static_cast<std::size_t>(s0->ix_branch)].param;
    const bool no_start = zero_orbit || s0->ix_branch != ix_branch;
    bool make_err = false;
    make_mat6(lord, s0_param, no_start ? nullptr : &orb_at(*ref_orb, i0 - 1), nullptr, &make_err);
    if (make_err) return;
  }

  lat.lord_state.mat6 = ok_status;
  err = false;
}

}  // namespace kesp
