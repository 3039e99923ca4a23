// Inversion, composition and propagation of kesp Taylor maps on the vok
// library's map arithmetic.

#include <array>
#include <optional>
#include <span>

#include "kesp/interface/vok_interface_fibre.hpp"
#include "kesp/interface/vok_interface_maps.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/interface/vok_interface_taylor.hpp"
#include "kesp/interface/vok_maps_work.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/madx_vok_module.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/tracking/s_status.hpp"

namespace kesp {

namespace {

namespace tl = vok::tpsalie;
namespace tem = vok::tree_element_module;
namespace vss = vok::s_status;
using vok::polymorphic_taylor::real_8;
using vok_maps_work::series6;
using vok_maps_work::work_damap;

using map6 = std::array<taylor_struct, 6>;

std::array<double, 6> refs_of(std::span<const taylor_struct, 6> t) {
  std::array<double, 6> r{};
  for (int i = 0; i < 6; ++i) r[i] = t[i].ref;
  return r;
}

// The identity series with constant parts c.
void identity_about(std::array<real_8, 6>& y, const std::array<double, 6>& c) {
  work_damap id;
  tl::identityequalmap(id.m, 1);
  tem::real_8real_8(y, tem::daddsco(std::span<const vok::tpsa::taylor>(id.m.component.data() + 1, 6), c));
}

double tilt_of(const ele_struct& ele) { return ele.key == sbend ? ele.value[ref_tilt_tot] : ele.value[tilt_tot]; }

// After a walk that lost the series: the map stays as it was.
bool lost_in_vok(const char* routine) {
  if (vok::precision_constants::check_stable) return false;
  sim_utils::out_io(sim_utils::s_error, routine, "SERIES LOST IN VOK: MAP NOT CHANGED.");
  vok::definition::reset_aperture_flag();
  return true;
}

// Builds ele's fibre alone in kespl; false when ele_to_fibre refused it.
bool element_fibre(ele_struct& ele, vok::fibre*& f, const lat_param_struct& param, const coord_struct* orb) {
  f = nullptr;
  ele_to_fibre(ele, f, param, true, std::nullopt, std::nullopt, false, orb);
  return f != nullptr;
}

}  // namespace

void taylor_inverse(const map6& taylor_in, map6& taylor_inv, bool* err) {
  vok_maps_work::start_series_packages();
  map6 tlr;
  std::array<double, 6> c0{};
  remove_constant_taylor(taylor_in, tlr, c0, true);
  for (const taylor_struct& t : tlr) {
    if (t.term.size() > 0) continue;
    if (err != nullptr)
      *err = true;
    else
      sim_utils::out_io(sim_utils::s_error, "taylor_inverse", "Taylor map does not have an inverse.");
    return;
  }
  const std::array<double, 6> ref_in = refs_of(taylor_in);  // taylor_inv may be taylor_in
  {
    series6 y;
    work_damap m;
    real_8_equal_kesp_taylor(y.v, tlr);
    vok::polymorphic_taylor::mapreal_8(m.m, y.v);
    tl::equalmap(m.m, tl::powmap(m.m, -1));
    vok::polymorphic_taylor::real_8map(y.v, m.m);
    kesp_taylor_equal_real_8(taylor_inv, y.v);
  }
  for (int i = 0; i < 6; ++i) {
    taylor_inv[i].ref = c0[i];
    add_taylor_term(taylor_inv[i], ref_in[i], std::array<int, 6>{});
  }
  if (err != nullptr) *err = false;
}

void concat_real_8(std::span<const real_8> y1, std::span<const real_8> y2, std::span<real_8> y3,
                   const std::array<double, 6>* z, bool keep_y1_const_terms) {
  vok_maps_work::start_series_packages();
  work_damap da1, da2, da3;
  vok::polymorphic_taylor::mapreal_8(da1.m, y1);
  vok::polymorphic_taylor::mapreal_8(da2.m, y2);
  if (keep_y1_const_terms) {
    tl::equalmap(da3.m, tl::concator(da2.m, da1.m));
  } else if (z != nullptr) {
    std::array<double, 6> minus_z{};
    for (int k = 0; k < 6; ++k) minus_z[k] = -(*z)[k];
    {
      series6 shift;
      identity_about(shift.v, minus_z);
      vok::polymorphic_taylor::mapreal_8(da3.m, shift.v);
    }
    tl::equalmap(da1.m, tl::concator(da3.m, da1.m));
    tl::equalmap(da3.m, tl::concator(da2.m, da1.m));
  } else {
    tl::equalmap(da3.m, tl::concat(da2.m, da1.m));
  }
  vok::polymorphic_taylor::real_8map(y3, da3.m);
}

void concat_taylor(const map6& taylor1, const map6& taylor2, map6& taylor3) {
  vok_maps_work::start_series_packages();
  const std::array<double, 6> ref1 = refs_of(taylor1);
  const std::array<double, 6> z = refs_of(taylor2);
  series6 y1, y2, y3;
  real_8_equal_kesp_taylor(y1.v, taylor1);
  real_8_equal_kesp_taylor(y2.v, taylor2);
  concat_real_8(y1.v, y2.v, y3.v, &z);
  kesp_taylor_equal_real_8(taylor3, y3.v);
  for (int i = 0; i < 6; ++i) taylor3[i].ref = ref1[i];
}

void concat_ele_taylor(const map6& taylor1, ele_struct& ele, map6& taylor3) {
  if (ele.key == match) {
    mat6_to_taylor(ele.vec0, ele.mat6, ele.taylor);
    concat_taylor(taylor1, ele.taylor, taylor3);
    return;
  }
  if (ele.taylor_map_includes_offsets || ele.key == taylor) {
    concat_taylor(taylor1, ele.taylor, taylor3);
    return;
  }

  // The element's own map lacks its misalignments: they come from its fibre.
  vok_maps_work::start_series_packages();
  lat_param_struct param;
  param.particle = sim_utils::positron;
  if (!ele.taylor[0].term.allocated) ele_to_taylor(ele, param);
  vok::fibre* f = nullptr;
  if (!element_fibre(ele, f, param, nullptr)) return;

  const double beta0 = ele.value[p0c_start] / ele.value[e_tot_start];
  const double beta1 = ele.value[p0c] / ele.value[e_tot];
  const std::array<double, 6> ref1 = refs_of(taylor1);  // taylor3 may be taylor1
  const vss::internal_state& k = vss::default_k;
  const bool exact = vok::s_def_element::always_exactmis;
  const bool misaligned = f->magp->mis;

  // The misaligned element as a map, not as plain numbers: it starts from
  // the identity series about the vok form of the orbit its own map is
  // expanded about, the expansion point every composition below uses (in
  // vok coordinates, as the series are).
  series6 body, m, x1, x3;
  std::array<double, 6> ref_ele{};
  taylor_to_real_8(ele.taylor, beta0, beta1, body.v, &ref_ele);
  identity_about(m.v, ref_ele);
  vss::dtiltp_external(tilt_of(ele), 1, m.v);
  if (misaligned) vok::s_tracking::mis_fibp(*f, m.v, k, exact, true);
  concat_real_8(m.v, body.v, m.v, &ref_ele);
  if (misaligned) vok::s_tracking::mis_fibp(*f, m.v, k, exact, false);
  vss::dtiltp_external(tilt_of(ele), 2, m.v);

  taylor_to_real_8(taylor1, beta0, beta0, x1.v);
  concat_real_8(x1.v, m.v, x3.v, &ref_ele);
  for (int i = 0; i < 6; ++i) taylor3[i].ref = ref1[i];
  real_8_to_taylor(x3.v, beta0, beta1, taylor3);
}

void taylor_propagate1(map6& tlr, ele_struct& ele, const lat_param_struct& param, const coord_struct* orb) {
  if (ele.key == taylor) {
    concat_ele_taylor(tlr, ele, tlr);
    return;
  }
  vok_maps_work::start_series_packages();
  const double beta0 = ele.value[p0c_start] / ele.value[e_tot_start];
  const double beta1 = ele.value[p0c] / ele.value[e_tot];
  const vss::internal_state& k = vss::default_k;
  const bool drifts = tracking_uses_end_drifts(ele);

  // Fibres before series: a fibre build may restart the packages.
  vok::fibre* f = nullptr;
  ele_struct drift;
  if (drifts) {
    create_hard_edge_drift(ele, 1, drift);
    if (!element_fibre(drift, f, param, nullptr)) return;
  } else if (!element_fibre(ele, f, param, orb)) {
    return;
  }

  series6 w;
  taylor_to_real_8(tlr, beta0, beta0, w.v);
  if (drifts) {
    vok::s_tracking::track_fibre_p(*f, w.v, k);
    if (lost_in_vok("taylor_propagate1") || !element_fibre(ele, f, param, orb)) return;
  }
  vok::vok_spin::track_layout_flag_spint12p_x(w.v, k, vok::madx_vok_module::kespl->start);
  if (lost_in_vok("taylor_propagate1")) return;
  if (drifts) {
    create_hard_edge_drift(ele, 2, drift);
    if (!element_fibre(drift, f, param, nullptr)) return;
    vok::s_tracking::track_fibre_p(*f, w.v, k);
    if (lost_in_vok("taylor_propagate1")) return;
  }
  real_8_to_taylor(w.v, beta0, beta1, tlr);
}

}  // namespace kesp
