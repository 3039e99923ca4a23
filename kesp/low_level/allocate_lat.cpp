#include "kesp/low_level/allocate_lat.hpp"

#include <algorithm>
#include <cstddef>

#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/low_level/shared_field_data.hpp"
#include "sim_utils/matrix/mat_make_unit.hpp"
#include "sim_utils/matrix/matrix_types.hpp"

namespace kesp {

namespace {

std::size_t to_size(int n) { return static_cast<std::size_t>(std::max(n, 0)); }

void set_all_stale(bookkeeping_state_struct& state) { state = bookkeeping_state_struct{}; }

// A branch that goes away takes its elements, its own counters, parameters
// and mode records and its link to its wall with it.
void release_branch(branch_struct& branch) {
  if (branch.ele) deallocate_ele_array_pointers(*branch.ele);
  branch.own.reset();
  unlink_wall3d(branch.wall3d);
}

}  // namespace

void init_ele(ele_struct& ele, std::optional<int> key, std::optional<int> sub_key, std::optional<int> ix_ele,
              branch_struct* branch) {
  deallocate_ele_pointers(ele);

  const int own_ix_ele = ele.ix_ele;
  const int own_ix_branch = ele.ix_branch;
  ele = ele_struct{};
  ele.ix_ele = own_ix_ele;
  ele.ix_branch = own_ix_branch;

  if (branch) {
    ele.branch = branch;
    ele.ix_branch = branch->ix_branch;
  }
  if (ix_ele) ele.ix_ele = *ix_ele;
  if (key) {
    ele.key = *key;
    set_ele_defaults(ele);
  }
  if (sub_key) ele.sub_key = *sub_key;
}

void allocate_element_array(std::vector<ele_struct>& eles, std::optional<int> last_index, bool init_start_ele) {
  const bool fresh = eles.empty();
  int new_ub = 0;
  int keep = -1;

  if (!fresh) {
    const int size = static_cast<int>(eles.size());
    const int old_ub = size - 1;
    // The growth factor is applied in single precision: 100 entries give
    // index 130, not 129.
    const float grown = 1.3f * static_cast<float>(size);
    new_ub = last_index ? *last_index : std::max(10, static_cast<int>(grown));
    if (new_ub == old_ub) return;
    keep = std::min(new_ub, old_ub);
    for (int i = keep + 1; i <= old_ub; ++i) deallocate_ele_pointers(eles[static_cast<std::size_t>(i)]);
  } else {
    new_ub = last_index.value_or(10);
  }
  // An element is 4.8 kB. Room for growth is reserved, not built, so that a
  // later growth (a lattice file's first superposition, the lords) builds
  // only its new elements instead of moving every survivor; and new elements
  // are built once, empty, which is what init_ele would leave.
  const std::size_t n = to_size(new_ub + 1);
  if (n > eles.capacity()) eles.reserve(n + n / 2);
  eles.resize(n);
  for (int i = keep + 1; i <= new_ub; ++i) eles[static_cast<std::size_t>(i)].ix_ele = i;

  if (fresh && new_ub >= 0 && init_start_ele) {
    ele_struct& ele0 = eles[0];
    ele0.name = "BEGINNING";
    ele0.key = beginning_ele;
    sim_utils::mat_make_unit(sim_utils::mview(ele0.mat6));
    set_ele_defaults(ele0);
  }
}

void allocate_lat_ele_array(lat_struct& lat, std::optional<int> last_index, int ix_branch) {
  if (ix_branch != 0) {
    branch_struct& branch = lat.branch[static_cast<std::size_t>(ix_branch)];
    allocate_element_array(*branch.ele, last_index, true);
    for (ele_struct& ele : *branch.ele) {
      ele.branch = &branch;
      ele.ix_branch = ix_branch;
    }
    return;
  }

  allocate_element_array(lat.ele, last_index, true);
  if (lat.branch.empty()) return;
  for (ele_struct& ele : lat.ele) ele.branch = &lat.branch[0];
  lat.branch[0].ele = ele_array_ref(&lat.ele);
}

void allocate_branch_array(lat_struct& lat, int last_index) {
  std::vector<branch_struct>& branches = lat.branch;
  int keep = -1;

  if (!branches.empty()) {
    const int old_ub = static_cast<int>(branches.size()) - 1;
    if (old_ub == last_index) return;
    keep = std::min(last_index, old_ub);
    for (int i = keep + 1; i <= old_ub; ++i) release_branch(branches[static_cast<std::size_t>(i)]);
    // Kept branches move with their own storage; what referred to them is
    // re-set below.
    branches.resize(to_size(last_index + 1));
  } else {
    if (last_index < 0) return;
    branches.resize(to_size(last_index + 1));
    branches[0].refer_to_lattice(lat);
    for (ele_struct& ele : lat.ele) ele.branch = &branches[0];
  }

  for (int i = keep + 1; i <= last_index; ++i) {
    branch_struct& branch = branches[static_cast<std::size_t>(i)];
    branch.lat = &lat;
    branch.name.clear();
    branch.ix_branch = i;
    branch.ix_from_branch = -1;
    branch.ix_from_ele = -1;
    if (i == 0) continue;
    branch.refer_to_own();
    set_all_stale(branch.param->bookkeeping_state);
  }

  for (branch_struct& branch : branches) {
    if (!branch.ele) continue;
    for (ele_struct& ele : *branch.ele) ele.branch = &branch;
  }
}

void init_lat(lat_struct& lat, std::optional<int> n) {
  deallocate_lat_pointers(lat);

  if (n) allocate_lat_ele_array(lat, *n);

  init_ele(lat.ele_init);
  reallocate_control(lat, 100);

  lat.title.clear();
  lat.use_name.clear();
  lat.lattice.clear();
  lat.input_file_name.clear();

  lat.param = lat_param_struct{};
  set_all_stale(lat.param.bookkeeping_state);

  lat.n_ele_track = 0;
  lat.n_ele_max = 0;
  lat.n_control_max = 0;
  lat.n_ic_max = 0;
  for (mode_info_struct* mode : {&lat.a, &lat.b, &lat.z}) {
    mode->tune = 0;
    mode->emit = 0;
    mode->chrom = 0;
  }
  lat.input_taylor_order = 0;
  lat.version = -1;
  lat.absolute_time_tracking = kesp_com.absolute_time_tracking_default;

  allocate_branch_array(lat, 0);
}

void re_allocate_eles(sim_utils::bounded_array<ele_ref_struct>& eles, int n, bool keep_old, bool exact_size) {
  const int old_size = eles.size();
  if (eles.allocated && (old_size == n || (old_size > n && !exact_size))) {
    if (!keep_old) std::fill(eles.v.begin(), eles.v.end(), ele_ref_struct{});
    return;
  }

  sim_utils::bounded_array<ele_ref_struct> fresh;
  fresh.allocated = true;
  fresh.v.resize(to_size(n));
  if (eles.allocated && keep_old) {
    std::copy_n(eles.v.begin(), std::min(old_size, std::max(n, 0)), fresh.v.begin());
  }
  eles = std::move(fresh);
}

void reallocate_control(lat_struct& lat, int n) {
  sim_utils::bounded_array<control_struct>& control = lat.control;

  if (!control.allocated) {
    control = {};
    control.allocated = true;
    control.v.resize(to_size(n));
    lat.ic = {};
    lat.ic.allocated = true;
    lat.ic.v.assign(to_size(n), 0);
    return;
  }

  const int m = control.size();
  if (m >= n) return;

  // Entries move with their knot and expression lists.
  control.v.resize(to_size(n));
  // Only the new ic entries are cleared: in the middle of an edit the used
  // part of ic can run past the old control size.
  const int old_ic = lat.ic.size();
  const int n_ic = std::max(n, old_ic + n - m);
  sim_utils::re_allocate_integer(lat.ic, n_ic, true);
  for (int i = old_ic + 1; i <= n_ic; ++i) lat.ic(i) = 0;
}

void reallocate_expression_stack(sim_utils::bounded_array<expression_atom_struct>& stack, int n,
                                 bool exact_size) {
  if (!stack.allocated) {
    stack = {};
    stack.allocated = true;
    stack.v.resize(to_size(n));
    return;
  }
  const int m = stack.size();
  if (m == n) return;
  if (n > m || exact_size) stack.v.resize(to_size(n));
}

void new_control(lat_struct& lat, int& ix_ele) {
  ++lat.n_ele_max;
  ix_ele = lat.n_ele_max;
  if (ix_ele > static_cast<int>(lat.ele.size()) - 1) allocate_lat_ele_array(lat);
}

}  // namespace kesp
