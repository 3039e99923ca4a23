#include "kesp/low_level/transfer_ele.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <numeric>
#include <span>

#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/low_level/ele_copy_detail.hpp"
#include "sim_utils/matrix/mat_symp.hpp"
#include "sim_utils/matrix/matrix_types.hpp"

namespace kesp {

namespace detail {

void copy_ele_values(const ele_struct& in, ele_struct& out) {
  out.name = in.name;
  out.type = in.type;
  out.alias = in.alias;
  out.aux_name = in.aux_name;
  out.a = in.a;
  out.b = in.b;
  out.z = in.z;
  out.x = in.x;
  out.y = in.y;
  out.bookkeeping_state = in.bookkeeping_state;
  out.branch = in.branch;
  out.lord = in.lord;
  out.vok_fibre = in.vok_fibre;
  out.floor = in.floor;
  out.vok_genfield.vec0 = in.vok_genfield.vec0;
  for (std::size_t i = 0; i < out.taylor.size(); ++i) out.taylor[i].ref = in.taylor[i].ref;
  for (std::size_t i = 0; i < out.spin_taylor.size(); ++i) out.spin_taylor[i].ref = in.spin_taylor[i].ref;
  out.mat6_orb_in = in.mat6_orb_in;
  out.mat6_orb_out = in.mat6_orb_out;
  out.ref_orb_in = in.ref_orb_in;
  out.ref_orb_out = in.ref_orb_out;
  out.value = in.value;
  out.old_value = in.old_value;
  out.vec0 = in.vec0;
  out.mat6 = in.mat6;
  out.c_mat = in.c_mat;
  out.gamma_c = in.gamma_c;
  out.extra_vec = in.extra_vec;
  out.s_start = in.s_start;
  out.s = in.s;
  out.ref_time = in.ref_time;
  out.key = in.key;
  out.sub_key = in.sub_key;
  out.ix_ele = in.ix_ele;
  out.ix_branch = in.ix_branch;
  out.lord_status = in.lord_status;
  out.n_slave = in.n_slave;
  out.n_slave_overlap = in.n_slave_overlap;
  out.ix_first_slave = in.ix_first_slave;
  out.slave_status = in.slave_status;
  out.n_lord = in.n_lord;
  out.n_lord_overlap = in.n_lord_overlap;
  out.ic_first_lord = in.ic_first_lord;
  out.ix_user = in.ix_user;
  out.ix_parse = in.ix_parse;
  out.ix_work = in.ix_work;
  out.mat6_calc_method = in.mat6_calc_method;
  out.tracking_method = in.tracking_method;
  out.tracking_method_saved = in.tracking_method_saved;
  out.spin_tracking_method = in.spin_tracking_method;
  out.vok_integration_type = in.vok_integration_type;
  out.field_calc = in.field_calc;
  out.aperture_at = in.aperture_at;
  out.aperture_type = in.aperture_type;
  out.orientation = in.orientation;
  out.symplectify = in.symplectify;
  out.mode_flip = in.mode_flip;
  out.multipoles_on = in.multipoles_on;
  out.scale_multipoles = in.scale_multipoles;
  out.taylor_map_includes_offsets = in.taylor_map_includes_offsets;
  out.field_master = in.field_master;
  out.is_on = in.is_on;
  out.parse_flag = in.parse_flag;
  out.work_flag = in.work_flag;
  out.user_flag = in.user_flag;
  out.csr_calc_on = in.csr_calc_on;
  out.offset_moves_aperture = in.offset_moves_aperture;
  out.def_file = in.def_file;
  out.def_line = in.def_line;
}

void copy_ele_owned_parts(const ele_struct& in, ele_struct& out) {
  if (&in == &out) return;
  out.descrip = in.descrip;
  copy_owned(in.ac_kick, out.ac_kick);
  copy_owned(in.control, out.control);
  copy_owned(in.mode3, out.mode3);
  copy_owned(in.photon, out.photon);
  copy_owned(in.map_cache, out.map_cache);
  copy_owned(in.rad_int_cache, out.rad_int_cache);
  copy_owned(in.space_charge, out.space_charge);
  // Assignment reuses the destination's term storage when the size fits and
  // keeps an absent list apart from an empty one.
  for (std::size_t i = 0; i < out.taylor.size(); ++i) out.taylor[i].term = in.taylor[i].term;
  for (std::size_t i = 0; i < out.spin_taylor.size(); ++i) out.spin_taylor[i].term = in.spin_taylor[i].term;
  copy_owned(in.wake, out.wake);
  out.a_pole = in.a_pole;
  out.b_pole = in.b_pole;
  out.a_pole_elec = in.a_pole_elec;
  out.b_pole_elec = in.b_pole_elec;
  out.custom = in.custom;
  out.r = in.r;
}

}  // namespace detail

void transfer_ele(const ele_struct& ele_in, ele_struct& ele_out, bool nullify_pointers) {
  // The generating function belongs to the element that built it: a copy
  // never carries it, and the destination's own one is released.
  if (&ele_in != &ele_out && ele_out.vok_genfield.genfield) kill_vok_genfield(ele_out.vok_genfield.genfield);

  if (nullify_pointers) {
    branch_struct* const branch = ele_in.branch;
    ele_struct* const lord = ele_in.lord;
    if (&ele_in != &ele_out) detail::copy_ele_values(ele_in, ele_out);
    deallocate_ele_pointers(ele_out, true);
    ele_out.branch = branch;
    ele_out.lord = lord;
    return;
  }

  if (&ele_in == &ele_out) return;
  detail::copy_ele_values(ele_in, ele_out);
  detail::copy_ele_owned_parts(ele_in, ele_out);
  // Shared without a link: the copy does not count as a holder.
  ele_out.cartesian_map = ele_in.cartesian_map;
  ele_out.cylindrical_map = ele_in.cylindrical_map;
  ele_out.taylor_field = ele_in.taylor_field;
  ele_out.grid_field = ele_in.grid_field;
  ele_out.wall3d = ele_in.wall3d;
  ele_out.vok_genfield.genfield = nullptr;
}

void transfer_eles(std::span<const ele_struct> ele_in, std::span<ele_struct> ele_out) {
  const std::size_t n = std::min(ele_in.size(), ele_out.size());
  for (std::size_t i = 0; i < n; ++i) transfer_ele(ele_in[i], ele_out[i]);
}

void transfer_branches(std::span<const branch_struct> branch_in, std::span<branch_struct> branch_out) {
  const std::size_t n = std::min(branch_in.size(), branch_out.size());
  for (std::size_t i = 0; i < n; ++i) {
    const branch_struct& in = branch_in[i];
    branch_struct& out = branch_out[i];
    if (&in == &out) continue;
    out.name = in.name;
    out.ix_branch = in.ix_branch;
    out.ix_from_branch = in.ix_from_branch;
    out.ix_from_ele = in.ix_from_ele;
    out.n_ele_track = in.n_ele_track;
    out.n_ele_max = in.n_ele_max;
    out.lat = in.lat;
    out.a = in.a;
    out.b = in.b;
    out.z = in.z;
    out.ele = in.ele;
    out.param = in.param;
    out.wall3d = in.wall3d;
    out.vok = in.vok;
  }
}

void transfer_branch_parameters(const branch_struct& branch_in, branch_struct& branch_out) {
  branch_out.name = branch_in.name;
  branch_out.ix_branch = branch_in.ix_branch;
  branch_out.ix_from_branch = branch_in.ix_from_branch;
  branch_out.ix_from_ele = branch_in.ix_from_ele;
  if (branch_in.n_ele_track && branch_out.n_ele_track) *branch_out.n_ele_track = *branch_in.n_ele_track;
  if (branch_in.n_ele_max && branch_out.n_ele_max) *branch_out.n_ele_max = *branch_in.n_ele_max;
  if (branch_in.param && branch_out.param && branch_in.param != branch_out.param) {
    *branch_out.param = *branch_in.param;
  }
  if (branch_in.a && branch_out.a) *branch_out.a = *branch_in.a;
  if (branch_in.b && branch_out.b) *branch_out.b = *branch_in.b;
  if (branch_in.z && branch_out.z) *branch_out.z = *branch_in.z;
  if (branch_out.ele) {
    for (ele_struct& ele : *branch_out.ele) ele.ix_branch = branch_in.ix_branch;
  }
}

void transfer_lat_parameters(const lat_struct& lat_in, lat_struct& lat_out) {
  if (&lat_in == &lat_out) return;
  lat_out.use_name = lat_in.use_name;
  lat_out.lattice = lat_in.lattice;
  lat_out.input_file_name = lat_in.input_file_name;
  lat_out.title = lat_in.title;
  lat_out.a = lat_in.a;
  lat_out.b = lat_in.b;
  lat_out.z = lat_in.z;
  lat_out.param = lat_in.param;
  lat_out.lord_state = lat_in.lord_state;
  lat_out.surface = lat_in.surface;
  lat_out.beam_start = lat_in.beam_start;
  lat_out.pre_tracker = lat_in.pre_tracker;
  lat_out.version = lat_in.version;
  lat_out.n_ele_track = lat_in.n_ele_track;
  lat_out.n_ele_max = lat_in.n_ele_max;
  lat_out.n_control_max = lat_in.n_control_max;
  lat_out.n_ic_max = lat_in.n_ic_max;
  lat_out.input_taylor_order = lat_in.input_taylor_order;
  lat_out.absolute_time_tracking = lat_in.absolute_time_tracking;
  lat_out.vok_hard_edge_drifts = lat_in.vok_hard_edge_drifts;
}

void transfer_twiss(const ele_struct& ele_in, ele_struct& ele_out, bool reverse) {
  const std::array<std::array<double, 2>, 2> c_mat_in = ele_in.c_mat;
  ele_out.a = ele_in.a;
  ele_out.b = ele_in.b;
  ele_out.z = ele_in.z;
  ele_out.x = ele_in.x;
  ele_out.y = ele_in.y;
  ele_out.c_mat = c_mat_in;
  ele_out.gamma_c = ele_in.gamma_c;
  ele_out.mode_flip = ele_in.mode_flip;
  if (!reverse) return;

  for (twiss_struct* t : {&ele_out.a, &ele_out.b, &ele_out.z}) {
    t->alpha = -t->alpha;
    t->etap = -t->etap;
  }
  ele_out.x.etap = -ele_out.x.etap;
  ele_out.y.etap = -ele_out.y.etap;

  std::array<std::array<double, 2>, 2> conj{};
  sim_utils::mat_symp_conj(sim_utils::mview(c_mat_in), sim_utils::mview(conj));
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) ele_out.c_mat[i][j] = -conj[i][j];
  }
}

void transfer_wake(const std::unique_ptr<wake_struct>& wake_in, std::unique_ptr<wake_struct>& wake_out) {
  // Every list of the wake is held by value, so the copy shares nothing.
  detail::copy_owned(wake_in, wake_out);
}

void transfer_ac_kick(const std::unique_ptr<ac_kicker_struct>& ac_in, std::unique_ptr<ac_kicker_struct>& ac_out) {
  detail::copy_owned(ac_in, ac_out);
}

void transfer_ele_taylor(const ele_struct& ele_in, ele_struct& ele_out, std::optional<int> taylor_order) {
  auto passes = [&](const taylor_term_struct& t) {
    return !taylor_order || std::accumulate(t.exponent.begin(), t.exponent.end(), 0) <= *taylor_order;
  };

  // The spin map is made with the orbital map, about its `ref`: the two go
  // together, or tracking would take the orbital map for both.
  const auto copy_series = [&](std::span<const taylor_struct> from, std::span<taylor_struct> to) {
    for (std::size_t j = 0; j < to.size(); ++j) {
      taylor_struct& out = to[j];
      // Read from a copy when both elements are one: `out` is rewritten below.
      taylor_struct same_ele_copy;
      if (&ele_in == &ele_out) same_ele_copy = from[j];
      const taylor_struct& in = (&ele_in == &ele_out) ? same_ele_copy : from[j];
      out.ref = in.ref;
      if (!in.term.allocated) {
        out.term = {};
        continue;
      }
      const auto n = static_cast<std::size_t>(std::count_if(in.term.v.begin(), in.term.v.end(), passes));
      if (!out.term.allocated || out.term.v.size() != n) {
        // The old list is the destination's own, so it goes here.
        out.term = {};
        out.term.allocated = true;
        out.term.v.resize(n);
      }
      std::copy_if(in.term.v.begin(), in.term.v.end(), out.term.v.begin(), passes);
    }
  };
  copy_series(ele_in.taylor, ele_out.taylor);
  copy_series(ele_in.spin_taylor, ele_out.spin_taylor);
}

}  // namespace kesp
