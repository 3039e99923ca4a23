#include "kesp/code/s_calc.hpp"

#include "kesp/code/attribute_bookkeeper.hpp"
#include "kesp/code/lord_slave_nav.hpp"

namespace kesp {

namespace {

// A flag that never had a status keeps none.
void set_ok(int& flag) {
  if (flag == stale_status) flag = ok_status;
}

void s_calc_branch(branch_struct& branch) {
  ele_struct& ele0 = branch.ele[0];
  double t = 0;
  if (branch.ix_from_branch < 0) {
    t = ele0.s;
  } else {
    ele0.s_start = 0;
    ele0.s = 0;
  }
  set_ok(ele0.bookkeeping_state.s_position);

  const int n_track = *branch.n_ele_track;
  for (int i = 0; i <= n_track; ++i) {
    ele_struct& ele = branch.ele[i];
    ele.s_start = t;
    // A patch's length follows from its offsets.
    if (ele.key == patch && ele.bookkeeping_state.attributes != ok_status) attribute_bookkeeper(ele);
    t += ele.value[l];
    ele.s = t;
    set_ok(ele.bookkeeping_state.s_position);
  }

  branch.param->total_length = t - ele0.s;
  branch.param->bookkeeping_state.s_position = ok_status;
}

void s_calc_lord(ele_struct& lord) {
  lord.bookkeeping_state.s_position = ok_status;
  if (lord.key == null_ele || lord.n_slave == 0) return;

  switch (lord.lord_status) {
    case group_lord:
    case super_lord:
    case overlay_lord:
    case control_lord: {
      const ele_struct* first = pointer_to_slave(lord, 1);
      const ele_struct* last = pointer_to_slave(lord, lord.n_slave);
      if (!first || !last) return;
      lord.s_start = first->s_start + lord.value[lord_pad1];
      lord.s = last->s - lord.value[lord_pad2];
      return;
    }
    case girder_lord: {
      ele_struct* ele1 = nullptr;
      ele_struct* ele2 = nullptr;
      find_element_ends(lord, ele1, ele2);
      if (!ele1 || !ele2) return;
      lord.s_start = ele1->s;
      lord.s = ele2->s;
      double length = ele2->s - ele1->s;
      // A girder across the end of a closed branch.
      if (length < 0 && ele1->branch && ele1->branch->param) length += ele1->branch->param->total_length;
      lord.value[l] = length;
      return;
    }
    default:
      lord.s_start = 0;
      lord.s = 0;
  }
}

}  // namespace

void s_calc(lat_struct& lat) {
  bool recomputed = false;
  for (branch_struct& branch : lat.branch) {
    if (!branch.ele || !branch.param || !branch.n_ele_track) continue;
    if (!kesp_com.auto_bookkeeper && branch.param->bookkeeping_state.s_position != stale_status) continue;
    s_calc_branch(branch);
    recomputed = true;
  }

  lat.lord_state.s_position = ok_status;
  if (!recomputed) return;

  for (int i = lat.n_ele_track + 1; i <= lat.n_ele_max; ++i) s_calc_lord(lat.ele[static_cast<std::size_t>(i)]);
}

}  // namespace kesp
