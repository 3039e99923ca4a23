// The Taylor map of one element: one polymorphic probe, the identity map
// about the starting orbit, tracked once through the element's fibre in the
// work layout; orbit and spin quaternion read back as kesp series.

#include <array>
#include <cmath>
#include <optional>
#include <span>

#include "kesp/code/attribute_bookkeeper.hpp"
#include "kesp/code/default_tracking_species.hpp"
#include "kesp/interface/vok_interface_fibre.hpp"
#include "kesp/interface/vok_interface_maps.hpp"
#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/interface/vok_interface_taylor.hpp"
#include "kesp/interface/vok_maps_work.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_probes.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/layouts/madx_vok_module.hpp"
#include "vok/layouts/s_family_survey.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/layouts/vok_multiparticle_units.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/tracking/s_num.hpp"
#include "vok/tracking/s_status.hpp"

namespace kesp {

namespace {

namespace pc = vok::precision_constants;
namespace tem = vok::tree_element_module;
namespace vm = vok::vok_multiparticle;
namespace vss = vok::s_status;
using vok::polymorphic_taylor::real_8;

bool warning_given = false;

// The probe trackers take kesp units for the time of one map; the caller's
// settings come back on every exit.
class kesp_units_scope {
 public:
  kesp_units_scope() { vm::in_kesp_units(); }
  ~kesp_units_scope() {
    vm::use_kesp_units = units_;
    pc::ndpt_kesp = ndpt_;
  }
  kesp_units_scope(const kesp_units_scope&) = delete;
  kesp_units_scope& operator=(const kesp_units_scope&) = delete;

 private:
  bool units_ = vm::use_kesp_units;
  int ndpt_ = pc::ndpt_kesp;
};

// The probe_8 and the identity map it starts from, released on every exit.
struct probe_work {
  vok::c_tpsa::work_map id;
  tem::probe_8 p;
  probe_work() { tem::alloc_probe_8(p); }
  ~probe_work() { tem::kill_probe_8(p); }
  probe_work(const probe_work&) = delete;
  probe_work& operator=(const probe_work&) = delete;
};

// Any kind of real_8 as a kesp series (a plain real as its constant).
void kesp_taylor_from(taylor_struct& out, const real_8& r) {
  if (r.kind == 2) {
    kesp_taylor_equal_vok_taylor(out, r.t);
    return;
  }
  vok::tpsa::taylor t;
  vok::tpsa::allocda(t);
  vok::polymorphic_taylor::taylorequal(t, r);
  kesp_taylor_equal_vok_taylor(out, t);
  vok::tpsa::killda(t);
}

// z += shift beta(pz), beta = (1 + pz) / sqrt((1 + pz)^2 + a2), a2 = (m / p0c)^2.
void add_speed_times(real_8& z, const real_8& pz, double a2, double shift) {
  using N = vok::num_forms::num<real_8>;
  N::local p;
  N::set(p.v, 1.0 + pz);
  N::set(z, z + shift * p.v / N::root(p.v * p.v + a2));
}

// Drift, element and drift appended in kespl, closed and cut into nodes.
bool framed_fibres(ele_struct& ele, const lat_param_struct& param, const coord_struct* orb0, bool offsets) {
  ele_struct drift;
  vok::fibre* f = nullptr;
  create_hard_edge_drift(ele, 1, drift);
  ele_to_fibre(drift, f, param, true);
  if (f == nullptr) return false;
  f = nullptr;
  ele_to_fibre(ele, f, param, offsets, std::nullopt, std::nullopt, false, orb0, std::nullopt, false, true);
  if (f == nullptr) return false;
  create_hard_edge_drift(ele, 2, drift);
  f = nullptr;
  ele_to_fibre(drift, f, param, true, std::nullopt, std::nullopt, false, nullptr, std::nullopt, false);
  if (f == nullptr) return false;

  vok::layout& L = *vok::madx_vok_module::kespl;
  L.closed = true;
  vok::s_fibre_bundle::ring_l(L, true);
  vok::s_family::survey_exist_planar_l_new(L);
  int saved = 0;
  set_vok_quiet(12, true, saved);
  vm::make_node_layout(L);
  set_vok_quiet(12, false, saved);
  return true;
}

}  // namespace

void ele_to_taylor(ele_struct& ele, const lat_param_struct& param, const coord_struct* orb0,
                   std::optional<bool> taylor_map_includes_offsets, std::array<taylor_struct, 6>* orbital_taylor,
                   std::array<taylor_struct, 4>* spin_taylor) {
  std::array<taylor_struct, 6>& orbital = orbital_taylor ? *orbital_taylor : ele.taylor;
  std::array<taylor_struct, 4>& spin = spin_taylor ? *spin_taylor : ele.spin_taylor;

  if (ele.key == match) {
    mat6_to_taylor(ele.vec0, ele.mat6, orbital);
    if (!warning_given) {
      sim_utils::out_io(sim_utils::s_warn, "ele_to_taylor", "Note: Taylor maps for Match elements are always 1st order!");
      warning_given = true;
    }
    return;
  }

  const kesp_units_scope units;
  vok_maps_work::start_series_packages();
  const bool offsets = taylor_map_includes_offsets.value_or(ele.taylor_map_includes_offsets);

  // The fibre is built from the attributes as the bookkeeping leaves them.
  attribute_bookkeeper(ele, true);

  // A bend whose faces the standard method makes by models of its own gets
  // a fibre with the standard's faces hooked on in place of its own.
  if (tracking_uses_end_drifts(ele)) {
    if (!framed_fibres(ele, param, orb0, offsets)) return;
  } else {
    vok::fibre* f = nullptr;
    ele_to_fibre(ele, f, param, offsets, std::nullopt, std::nullopt, false, orb0, std::nullopt, true, true);
    if (f == nullptr) return;
  }

  if (orb0 != nullptr && !has_vok_image(orb0->vec)) {
    // vok would clear the loss of its entry conversion at the first node;
    // the maps are left as they are.
    sim_utils::out_io(sim_utils::s_error, "ele_to_taylor",
                      "PARTICLE LOST IN VOK WHILE MAKING THE TAYLOR MAP OF: " + ele.name);
    return;
  }

  {
    probe_work w;
    std::array<double, 6> x{};
    if (orb0 != nullptr) x = orb0->vec;
    for (int i = 0; i < 6; ++i) orbital[i].ref = x[i];
    tem::probe start;
    tem::equal_probe_real6(start, x);
    vok::c_tpsa::c_identityequalmap(w.id.m, 1);
    tem::equal_probe8_probe8(w.p, vok::c_tpsa::scdadd(start, w.id.m));

    // A spin map is made whenever one is written, whatever the spin switch:
    // the element's maps outlive the switch (the closed-orbit search makes
    // them with spin off), and an identity quaternion would pass for the
    // element's rotation. The element's spin map goes only with its own
    // orbital map, whose `ref` it is read about.
    const bool write_spin = spin_taylor != nullptr || orbital_taylor == nullptr;
    const vss::internal_state state = write_spin ? vss::default_k + vss::spin0 : vss::default_k - vss::spin0;
    vok::vok_spin::track_node_layout_flag_pr_t12_p(w.p, state, vok::madx_vok_module::kespl->start);
    if (w.p.lost || !pc::check_stable) {
      sim_utils::out_io(sim_utils::s_error, "ele_to_taylor",
                        "PARTICLE LOST IN VOK WHILE MAKING THE TAYLOR MAP OF: " + ele.name);
      vok::definition::reset_aperture_flag();
    }

    if (write_spin)
      for (int k = 0; k < 4; ++k) kesp_taylor_from(spin[k], w.p.quat.x[k]);
    // z against kesp's reference: the time shift at the particle's own exit
    // speed, as tracking takes it. At the reference's speed dz/dpz missed
    // the shift times dbeta/dpz (6.4e-10 through a 0.5 m travelling wave).
    const double z_shift = vok_z_shift(ele);
    if (z_shift != 0 && !vok_com.use_totalpath) {
      const double a2 = std::pow(sim_utils::mass_of(default_tracking_species(param)) / ele.value[p0c], 2);
      add_speed_times(w.p.orbit[4], w.p.orbit[5], a2, z_shift);
    }
    for (int i = 0; i < 6; ++i) kesp_taylor_from(orbital[i], w.p.orbit[i]);
    thin_bend_after_fibre(ele, param, orbital, write_spin ? &spin : nullptr);
  }

  kill_vok_genfield(ele.vok_genfield.genfield);
  set_ele_status_stale(ele, mat6_group);
}

}  // namespace kesp
