#include "kesp/low_level/deallocate_pointers.hpp"

#include "kesp/low_level/shared_field_data.hpp"
#include "kesp/modules/taylor_mod.hpp"

namespace kesp {

namespace {

void clear_taylor_terms(ele_struct& ele) {
  for (taylor_struct& t : ele.taylor) t.term = {};
  for (taylor_struct& t : ele.spin_taylor) t.term = {};
}

}  // namespace

void deallocate_ele_pointers(ele_struct& ele, bool forget_only, bool forget_branch, bool free_multipoles) {
  if (forget_branch) ele.branch = nullptr;
  ele.lord = nullptr;

  if (forget_only) {
    // Owned parts are held by value here, so forgetting one drops the
    // element's own storage; shared parts are let go without unlinking.
    ele.descrip.reset();
    ele.ac_kick.reset();
    ele.control.reset();
    ele.cartesian_map = {};
    ele.cylindrical_map = {};
    ele.taylor_field = {};
    ele.grid_field = {};
    ele.vok_fibre = nullptr;
    ele.mode3.reset();
    ele.photon.reset();
    ele.map_cache.reset();
    ele.rad_int_cache.reset();
    ele.space_charge.reset();
    ele.wake.reset();
    ele.wall3d.reset();
    ele.r.reset();
    ele.custom = {};
    ele.a_pole.reset();
    ele.b_pole.reset();
    ele.a_pole_elec.reset();
    ele.b_pole_elec.reset();
    clear_taylor_terms(ele);
    ele.vok_genfield.genfield = nullptr;
    return;
  }

  if (free_multipoles) {
    if (ele.a_pole) {
      ele.a_pole.reset();
      ele.b_pole.reset();
    }
    if (ele.a_pole_elec) {
      ele.a_pole_elec.reset();
      ele.b_pole_elec.reset();
    }
  }

  ele.descrip.reset();
  ele.ac_kick.reset();
  ele.control.reset();
  ele.map_cache.reset();
  ele.rad_int_cache.reset();
  ele.r.reset();
  ele.custom = {};
  ele.photon.reset();
  ele.mode3.reset();
  ele.wake.reset();
  ele.space_charge.reset();

  unlink_wall3d(ele.wall3d);
  unlink_fieldmap(&ele.cartesian_map, &ele.cylindrical_map, &ele.taylor_field, &ele.grid_field);

  // A slice of a Taylor element uses the map of the element it was cut from;
  // what it holds of it is its own copy, so both cases end the same way.
  clear_taylor_terms(ele);

  if (ele.vok_genfield.genfield) kill_vok_genfield(ele.vok_genfield.genfield);
}

void kill_ele_maps(ele_struct& ele) {
  if (ele.key != taylor) {
    kill_taylor(ele.taylor);
    kill_taylor(ele.spin_taylor);
  }
  if (ele.vok_genfield.genfield) kill_vok_genfield(ele.vok_genfield.genfield);
  if (ele.map_cache) {
    kill_taylor(ele.map_cache->mad_map);
    ele.map_cache->recompute = true;
  }
}

void deallocate_ele_array_pointers(std::vector<ele_struct>& eles) {
  for (ele_struct& ele : eles) deallocate_ele_pointers(ele);
  std::vector<ele_struct>().swap(eles);
}

void deallocate_lat_pointers(lat_struct& lat) {
  if (!lat.ele.empty()) deallocate_ele_array_pointers(lat.ele);
  // Released even without elements, so that links it holds are never lost.
  deallocate_ele_pointers(lat.ele_init);

  lat.control = {};
  lat.ic = {};
  lat.custom = {};

  if (!lat.branch.empty()) {
    unlink_wall3d(lat.branch[0].wall3d);
    for (std::size_t i = 1; i < lat.branch.size(); ++i) {
      branch_struct& br = lat.branch[i];
      if (br.ele) deallocate_ele_array_pointers(*br.ele);
      br.own.reset();
      unlink_wall3d(br.wall3d);
    }
    std::vector<branch_struct>().swap(lat.branch);
  }

  lat.n_ele_track = -1;
  lat.n_ele_max = -1;
}

}  // namespace kesp
