// The Taylor map of a Taylor or Match element installed in its fibre as
// tree maps, which the probe step then applies in place of the body.

#include <algorithm>
#include <array>
#include <cctype>
#include <span>
#include <string>

#include "kesp/interface/vok_interface_fibre.hpp"
#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/interface/vok_interface_taylor.hpp"
#include "kesp/interface/vok_interface_taylor_work.hpp"
#include "kesp/interface/vok_maps_work.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/complex/c_tpsa_conversions.hpp"
#include "vok/complex/c_tpsa_probes.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/vok_spin_trees.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/tracking/s_status_tree.hpp"

namespace kesp::vok_fibre_detail {

namespace {

namespace tem = vok::tree_element_module;
using vok::polymorphic_taylor::real_8;
using trees = sim_utils::bounded_array<tem::tree_element>;

void into_complex(vok::c_tpsa::c_taylor& c, const real_8& r) {
  if (r.kind == 2) {
    vok::c_tpsa::equalc_t(c, r.t);
    return;
  }
  vok::tpsa::taylor t;
  vok::tpsa::allocda(t);
  vok::polymorphic_taylor::taylorequal(t, r);
  vok::c_tpsa::equalc_t(c, t);
  vok::tpsa::killda(t);
}

// The spin series share the orbital map's expansion point and variables:
// carried in components 1-4 (which the longitudinal change leaves alone)
// they get the same change of variables as the orbit.
void spin_into_quaternion(const ele_struct& ele, double beta0, double beta1, vok::c_tpsa::c_damap& m) {
  const bool any = std::any_of(ele.spin_taylor.begin(), ele.spin_taylor.end(),
                               [](const taylor_struct& t) { return t.term.size() > 0; });
  if (!any) return;
  std::array<taylor_struct, 6> carrier;
  for (int k = 0; k < 4; ++k) carrier[k] = ele.spin_taylor[k];
  carrier[4] = ele.taylor[4];
  carrier[5] = ele.taylor[5];
  for (int k = 0; k < 6; ++k) carrier[k].ref = ele.taylor[k].ref;
  vok_taylor_work::real_8s<6> q;
  taylor_to_real_8(carrier, beta0, beta1, q.v);
  for (int k = 0; k < 4; ++k) into_complex(m.q.x[k], q.v[k]);
}

std::string tree_file_name(const ele_struct& ele) {
  std::string name = ele.name;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name + "_" + std::to_string(ele.ix_ele) + ".txf";
}

template <class E>
void set_switches(E& el, bool fwd) {
  (fwd ? el.usef : el.useb) = true;
  (fwd ? el.do1f : el.do1b) = true;
}

// Reference orbits, unit radiation matrix, length and velocity where the
// tree tracker reads them (the first element) and in the third.
void set_frame(trees& arr, const std::array<double, 6>& ref0, const std::array<double, 6>& ref1, double ld,
               double beta0) {
  for (std::size_t i : {std::size_t{0}, std::size_t{2}}) {
    tem::tree_element& t = arr.v[i];
    t.linear_matrix = {};
    for (std::size_t k = 0; k < 6; ++k) t.linear_matrix[k][k] = 1.0;
    t.entry_orbit = ref0;
    t.exit_orbit_1 = ref1;
    t.exit_orbit_2 = ref1;
    t.step_length = ld;
    t.beta_ref = beta0;
  }
}

}  // namespace

bool taylor_map_to_trees(ele_struct& ele, vok::fibre& f, const lat_param_struct& param) {
  if (!ele.taylor[0].term.allocated) {
    if (ele.key == taylor) {
      // Its map is its definition: making one would build this fibre again.
      sim_utils::out_io(sim_utils::s_fatal, "ele_to_fibre", "TAYLOR ELEMENT WITHOUT A TAYLOR MAP: " + ele.name);
      if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
      return false;
    }
    ele_to_taylor(ele, param);
  }
  vok_maps_work::start_series_packages();
  const double beta0 = ele.value[p0c_start] / ele.value[e_tot_start];
  const double beta1 = ele.value[p0c] / ele.value[e_tot];

  std::array<double, 6> ref0{}, ref1{};
  const bool fwd = *f.dir == 1;
  vok::element& mag = *f.mag;
  vok::elementp& magp = *f.magp;
  trees& arr = fwd ? mag.forward : mag.backward;
  {
    vok_taylor_work::real_8s<6> y;
    taylor_to_real_8(ele.taylor, beta0, beta1, y.v, &ref0, &ref1);
    vok::c_tpsa::work_map m;
    vok::c_tpsa::equal_cmap_real8(m.m, y.v);
    spin_into_quaternion(ele, beta0, beta1, m.m);
    vok::vok_spin::store_trees(arr);
    vok::s_status::set_tree_g_complex(arr.v, m.m);
  }
  set_frame(arr, ref0, ref1, mag.p->ld, *f.beta0);
  const std::string file = tree_file_name(ele);
  set_switches(mag, fwd);
  (fwd ? mag.filef : mag.fileb) = file;

  vok::vok_spin::copy_stored_trees(arr, fwd ? magp.forward : magp.backward);
  set_switches(magp, fwd);
  return true;
}

}  // namespace kesp::vok_fibre_detail
