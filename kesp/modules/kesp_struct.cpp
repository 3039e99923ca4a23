#include "kesp/modules/kesp_struct.hpp"

#include "kesp/low_level/deallocate_pointers.hpp"

#include <utility>

namespace kesp {

void branch_struct::refer_to_lattice(lat_struct& lattice) {
  lat = &lattice;
  n_ele_track = &lattice.n_ele_track;
  n_ele_max = &lattice.n_ele_max;
  a = &lattice.a;
  b = &lattice.b;
  z = &lattice.z;
  ele = ele_array_ref(&lattice.ele);
  param = &lattice.param;
}

void branch_struct::refer_to_own() {
  if (!own) own = std::make_unique<branch_own_struct>();
  n_ele_track = &own->n_ele_track;
  n_ele_max = &own->n_ele_max;
  a = &own->a;
  b = &own->b;
  z = &own->z;
  ele = ele_array_ref(&own->ele);
  param = &own->param;
}

lat_struct::lat_struct(lat_struct&& o) noexcept { *this = std::move(o); }

lat_struct& lat_struct::operator=(lat_struct&& o) noexcept {
  if (this == &o) return *this;
  // What this lattice held goes first, so that its links are given back.
  deallocate_lat_pointers(*this);
  use_name = std::move(o.use_name);
  lattice = std::move(o.lattice);
  input_file_name = std::move(o.input_file_name);
  title = std::move(o.title);
  constant = std::move(o.constant);
  a = o.a;
  b = o.b;
  z = o.z;
  param = std::move(o.param);
  lord_state = o.lord_state;
  ele_init = std::move(o.ele_init);
  ele = std::move(o.ele);
  branch = std::move(o.branch);
  control = std::move(o.control);
  surface = std::move(o.surface);
  beam_start = o.beam_start;
  pre_tracker = std::move(o.pre_tracker);
  custom = std::move(o.custom);
  version = o.version;
  n_ele_track = o.n_ele_track;
  n_ele_max = o.n_ele_max;
  n_control_max = o.n_control_max;
  n_ic_max = o.n_ic_max;
  input_taylor_order = o.input_taylor_order;
  ic = std::move(o.ic);
  photon_type = o.photon_type;
  absolute_time_tracking = o.absolute_time_tracking;
  vok_hard_edge_drifts = o.vok_hard_edge_drifts;

  // The branches came along with their storage (elements keep their branch
  // references); what referred to the old record's own fields is re-tied.
  for (branch_struct& br : branch) {
    if (br.lat == &o) br.lat = this;
    if (br.n_ele_track == &o.n_ele_track) br.n_ele_track = &n_ele_track;
    if (br.n_ele_max == &o.n_ele_max) br.n_ele_max = &n_ele_max;
    if (br.a == &o.a) br.a = &a;
    if (br.b == &o.b) br.b = &b;
    if (br.z == &o.z) br.z = &z;
    if (br.ele.get() == &o.ele) br.ele = ele_array_ref(&ele);
    if (br.param == &o.param) br.param = &param;
  }
  return *this;
}

bool is_attribute(int ix_attrib, int which) {
  const bool var = ix_attrib > 2000 && ix_attrib < 2020;
  const bool old_var = ix_attrib > 1000 && ix_attrib < 1020;
  switch (which) {
    case control_var:
      return var;
    case old_control_var:
      return old_var;
    case all_control_var:
      return var || old_var;
    case elec_multipole:
      return ix_attrib >= 190 && ix_attrib <= 233;
    case multipole:
      return ix_attrib >= 140 && ix_attrib <= 183;
    default:
      return false;
  }
}

}  // namespace kesp
