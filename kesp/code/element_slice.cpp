#include "kesp/code/element_slice.hpp"

#include <cmath>
#include <cstddef>
#include <string>

#include "kesp/code/ele_has_constant_ds_dt_ref.hpp"
#include "kesp/code/lat_compute_reference_energy.hpp"
#include "kesp/code/valid_methods.hpp"
#include "kesp/low_level/transfer_ele.hpp"
#include "kesp/modules/bookkeeper_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

using namespace sim_utils;

namespace {

constexpr std::string_view r_name = "create_element_slice";

std::string padded(std::string_view s, std::size_t width) {
  std::string t(s);
  if (t.size() < width) t.resize(width, ' ');
  return t;
}

}  // namespace

int part_method(const ele_struct& ele, int method, bool matrix) {
  const bool whole_map = method == symp_lie_vok || method == symp_map || method == taylor;
  if (!whole_map && method != kesp_standard && method != symp_lie_kesp) return method;
  int part = method;
  if (whole_map) part = (ele.key == wiggler || ele.key == undulator) ? symp_lie_kesp : kesp_standard;
  const int species = sim_utils::not_set_species;
  if (matrix ? valid_mat6_calc_method(ele, species, part) : valid_tracking_method(ele, species, part)) return part;
  const int field_method = matrix ? tracking : runge_kutta;
  if (matrix ? valid_mat6_calc_method(ele, species, field_method)
             : valid_tracking_method(ele, species, field_method))
    return field_method;
  return part;
}

bool is_whole_map_kind(int key) { return key == taylor || key == match || key == hybrid; }

bool has_no_part_form(const ele_struct& ele, bool with_matrix) {
  if (is_whole_map_kind(ele.key)) return true;
  return ele.is_on && ele.mat6_calc_method == static_k && (with_matrix || ele.tracking_method == linear);
}

void create_element_slice(ele_struct& sliced_ele, const ele_struct& ele_in, double l_slice, double offset,
                          const lat_param_struct& param, bool include_upstream_end, bool include_downstream_end,
                          bool& err_flag, const ele_struct* old_slice) {
  err_flag = true;
  const double length = ele_in.value[l];
  const double sig_len = kesp_com.significant_length;

  if (sliced_ele.lord != &ele_in || sliced_ele.ix_ele != -2) transfer_ele(ele_in, sliced_ele, true);

  sliced_ele.lord_status = not_a_lord;
  sliced_ele.slave_status = slice_slave;
  sliced_ele.ix_ele = -2;
  sliced_ele.s_start = ele_in.s - length + offset;
  sliced_ele.s = sliced_ele.s_start + l_slice;

  sliced_ele.value[l] = l_slice;
  // A thin slice of a Sad_Mult keeps a length, with the element's sign.
  if (ele_in.key == sad_mult && l_slice == 0) sliced_ele.value[l] = std::copysign(sig_len / 100, length);
  // The slice refers to the element it was cut from; it never changes it.
  sliced_ele.lord = const_cast<ele_struct*>(&ele_in);
  sliced_ele.n_lord = ele_in.slave_status == super_slave ? ele_in.n_lord : 1;

  if (l_slice * length < 0 || std::abs(l_slice) > std::abs(length) + sig_len) {
    out_io(s_fatal, r_name,
           {"SLICE LENGTH IS OUT OF RANGE FOR ELEMENT: " + padded(ele_in.name, 40), "LENGTH: \\2es12.3\\ "},
           out_io_nums{.r_array = std::vector<double>{l_slice, length}});
    if (global_com.stop_on_error) err_exit();
    return;
  }

  if (ele_in.key == hybrid) {
    out_io(s_fatal, r_name,
           {"CANNOT SLICE ELEMENT OF TYPE: " + padded(key_name[hybrid], 20), "CANNOT SLICE: " + ele_in.name});
    if (global_com.stop_on_error) err_exit();
    return;
  }

  if (length == 0) {
    err_flag = false;
    return;
  }

  // Taken before the make-up below, which may write the same record.
  double old_p0c = 0, old_e_tot = 0, old_ref_time = 0;
  coord_struct old_orb_out;
  if (old_slice) {
    old_p0c = old_slice->value[p0c];
    old_e_tot = old_slice->value[e_tot];
    old_ref_time = old_slice->ref_time;
    old_orb_out = old_slice->ref_orb_out;
  }

  bool err = false;
  makeup_super_slave1(sliced_ele, ele_in, offset, param, include_upstream_end, include_downstream_end, err);
  if (err) return;

  if (ele_in.key == taylor) {
    for (std::size_t i = 0; i < sliced_ele.taylor.size(); ++i) sliced_ele.taylor[i].term = ele_in.taylor[i].term;
    for (std::size_t i = 0; i < sliced_ele.spin_taylor.size(); ++i) {
      sliced_ele.spin_taylor[i].term = ele_in.spin_taylor[i].term;
    }
  }

  sliced_ele.tracking_method = part_method(ele_in, sliced_ele.tracking_method, false);
  sliced_ele.mat6_calc_method = part_method(ele_in, sliced_ele.mat6_calc_method, true);
  sliced_ele.field_calc = refer_to_lords;

  // Reference values at the slice's entrance, as the element before it would
  // hand them on.
  ele_struct ele0;
  if (offset == 0) {
    ele0.value[p0c] = ele_in.value[p0c_start];
    ele0.value[e_tot] = ele_in.value[e_tot_start];
    ele0.ref_time = ele_in.value[ref_time_start];
    sliced_ele.ref_orb_in = ele_in.ref_orb_in;
  } else if (old_slice) {
    ele0.value[p0c] = old_p0c;
    ele0.value[e_tot] = old_e_tot;
    ele0.ref_time = old_ref_time;
    sliced_ele.ref_orb_in = old_orb_out;
  } else if (ele_has_constant_ds_dt_ref(ele_in)) {
    ele0.value[p0c] = ele_in.value[p0c];
    ele0.value[e_tot] = ele_in.value[e_tot];
    ele0.ref_time = ele_in.ref_time - (length - offset) * ele_in.value[delta_ref_time] / length;
    sliced_ele.ref_orb_in.vec = {};
  } else {
    ele_struct upstream;
    transfer_ele(sliced_ele, upstream);
    create_element_slice(upstream, ele_in, offset, 0, param, true, false, err);
    if (err) return;
    ele0.value[p0c] = upstream.value[p0c];
    ele0.value[e_tot] = upstream.value[e_tot];
    ele0.ref_time = upstream.ref_time;
    sliced_ele.ref_orb_in = upstream.ref_orb_out;
  }

  ele_compute_ref_energy_and_time(ele0, sliced_ele, param, err);
  if (err) return;

  if (!include_upstream_end) sliced_ele.ref_orb_in.location = inside;
  if (include_downstream_end) {
    sliced_ele.value[p0c] = ele_in.value[p0c];
    sliced_ele.value[e_tot] = ele_in.value[e_tot];
  } else {
    sliced_ele.ref_orb_out.location = inside;
  }

  err_flag = false;
}

}  // namespace kesp
