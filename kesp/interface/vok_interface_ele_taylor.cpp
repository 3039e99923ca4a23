// The Taylor map of one element: one polymorphic probe, the identity map
// about the starting orbit, tracked once through the element's fibre in the
// work layout; orbit and spin quaternion read back as kesp series.

#include <array>
#include <optional>
#include <span>

#include "kesp/code/attribute_bookkeeper.hpp"
#include "kesp/interface/vok_interface_fibre.hpp"
#include "kesp/interface/vok_interface_maps.hpp"
#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/interface/vok_interface_taylor.hpp"
#include "kesp/interface/vok_maps_work.hpp"
#include "kesp/code/bmt_omega.hpp"
#include "kesp/code/default_tracking_species.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/modules/fringe_mod.hpp"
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
#include "vok/polymorphic/polymorphic_taylor_quaternion.hpp"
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

using series = vok::num_forms::num<real_8>;
namespace pt = vok::polymorphic_taylor;

// n series set up and released with the scope.
template <std::size_t n>
struct series_array {
  std::array<real_8, n> v;
  series_array() {
    for (real_8& x : v) pt::a_opt(x);
  }
  ~series_array() {
    for (real_8& x : v) pt::k_opt(x);
  }
  series_array(const series_array&) = delete;
  series_array& operator=(const series_array&) = delete;
};

// The face of a bend as the standard method makes it, on the probe in kesp
// units: its orbit models, then the spin turned about the precession vector
// of the face's integrated field at the middle of the orbit's change.
void standard_face_on_probe(const bend_faces::face_plan& plan, const ele_struct& ele, const coord_struct& ref,
                            bool spin, tem::probe_8& p) {
  if (!plan.active) return;
  series_array<6> in;
  for (int i = 0; i < 6; ++i) series::set(in.v[i], p.orbit[i]);
  bend_faces::face_orbit_map<series>(plan, p.orbit);
  if (!spin || !plan.spin_on) return;

  // spin_omega's phase-space form, the particle's beta following its pz
  const int species = ref.species;
  const double m = sim_utils::mass_of(species), q = sim_utils::charge_of(species);
  const double p0 = ele.value[p0c];
  series::local x, y, px, py, rp, ps, beta, f, gamma, n2, c0, s0;
  series_array<3> B, E, b, omega;
  series::set(x.v, (in.v[0] + p.orbit[0]) / 2);
  series::set(px.v, (in.v[1] + p.orbit[1]) / 2);
  series::set(y.v, (in.v[2] + p.orbit[2]) / 2);
  series::set(py.v, (in.v[3] + p.orbit[3]) / 2);
  series::set(rp.v, 1 + (in.v[5] + p.orbit[5]) / 2);
  bend_faces::face_field_at<series>(plan.field, x.v, y.v, B.v);
  for (real_8& e : E.v) series::set_value(e, 0.0);
  series::set(ps.v, series::root(rp.v * rp.v - px.v * px.v - py.v * py.v));
  series::set(beta.v, rp.v * p0 / series::root(rp.v * p0 * rp.v * p0 + m * m));
  series::set(f.v, beta.v / rp.v);
  series::set(b.v[0], f.v * px.v);
  series::set(b.v[1], f.v * py.v);
  series::set(b.v[2], static_cast<double>(ref.direction * ele.orientation) * f.v * ps.v);
  series::set(gamma.v, rp.v * p0 / (beta.v * m));
  bmt_omega<series>(b.v, gamma.v, B.v, E.v, sim_utils::anomalous_moment_of(species),
                    kesp_com.electric_dipole_moment, omega.v);
  // half the rotation vector: scale -q / (m |b_z|), halved
  for (real_8& w : omega.v) series::set(w, w * (-q / (2 * m)) / (f.v * ps.v));
  series::set(n2.v, omega.v[0] * omega.v[0] + omega.v[1] * omega.v[1] + omega.v[2] * omega.v[2]);
  series::set(c0.v, pt::cos_quaternionp(n2.v));
  series::set(s0.v, pt::sin_quaternionp(n2.v));
  pt::quaternion_8 dq;
  pt::allocquaternion(dq);
  series::set(dq.x[0], c0.v);
  for (int i = 0; i < 3; ++i) series::set(dq.x[i + 1], s0.v * omega.v[i]);
  pt::equalq(p.quat, pt::mulq(dq, p.quat));
  pt::killquaternion(dq);
}

// Drift, element and drift appended in kespl, closed and cut into nodes.
bool framed_fibres(ele_struct& ele, const lat_param_struct& param, const coord_struct* orb0, bool offsets) {
  ele_struct drift;
  vok::fibre* f = nullptr;
  create_hard_edge_drift(ele, 1, drift);
  ele_to_fibre(drift, f, param, true);
  if (f == nullptr) return false;
  f = nullptr;
  ele_to_fibre(ele, f, param, offsets, std::nullopt, std::nullopt, false, orb0, std::nullopt, false);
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
  // a fibre without faces; the walk below puts the standard's on the probe.
  const bool standard_faces = bend_faces_by_standard_models(ele);
  std::array<bend_faces::face_plan, 2> faces;
  coord_struct ref;
  if (tracking_uses_end_drifts(ele)) {
    if (!framed_fibres(ele, param, orb0, offsets)) return;
  } else {
    vok::fibre* f = nullptr;
    ele_to_fibre(ele, f, param, offsets, std::nullopt, std::nullopt, false, orb0, std::nullopt, true, standard_faces);
    if (f == nullptr) return;
  }
  if (standard_faces) {
    ref.species = orb0 ? orb0->species : default_tracking_species(param);
    ref.direction = 1;
    if (orb0) ref.vec = orb0->vec;
    if (!bend_face_plan_of(ele, param, entering_edge, ref, faces[0]) ||
        !bend_face_plan_of(ele, param, leaving_edge, ref, faces[1])) {
      sim_utils::out_io(sim_utils::s_error, "ele_to_taylor",
                        "PARTICLE LOST IN VOK WHILE MAKING THE TAYLOR MAP OF: " + ele.name);
      return;
    }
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
    vok::fibre* first = vok::madx_vok_module::kespl->start;
    std::array<vok::integration_node*, 2> at{};
    int n_face = 0;
    if (standard_faces)
      for (vok::integration_node* c = first->first_node; c != nullptr && n_face < 2; c = c->next) {
        if (c->node_case == 1 || c->node_case == 2) at[n_face++] = c;
        if (c == first->last_node) break;
      }
    if (n_face < 2) {
      vok::vok_spin::track_node_layout_flag_pr_t12_p(w.p, state, first);
    } else {
      // Up to each face node, the face, on to the end; each stretch leaves
      // the probe in kesp units.
      vok::integration_node* from = first->first_node;
      for (int i = 0; i < 2; ++i) {
        vok::integration_node* to = i == 0 ? at[0] : at[1]->next;
        vok::vok_spin::track_node_layout_flag_pr_t12_p(w.p, state, nullptr, nullptr, from, to);
        if (w.p.lost) break;
        standard_face_on_probe(faces[i], ele, ref, write_spin, w.p);
        from = to;
      }
      if (!w.p.lost && from != first->first_node)
        vok::vok_spin::track_node_layout_flag_pr_t12_p(w.p, state, nullptr, nullptr, from, first->first_node);
    }
    if (w.p.lost || !pc::check_stable) {
      sim_utils::out_io(sim_utils::s_error, "ele_to_taylor",
                        "PARTICLE LOST IN VOK WHILE MAKING THE TAYLOR MAP OF: " + ele.name);
      vok::definition::reset_aperture_flag();
    }

    if (write_spin)
      for (int k = 0; k < 4; ++k) kesp_taylor_from(spin[k], w.p.quat.x[k]);
    for (int i = 0; i < 6; ++i) kesp_taylor_from(orbital[i], w.p.orbit[i]);
    // z against kesp's reference; the reference's speed stands for the
    // particle's, whose difference times the shift is of order pz / gamma^2.
    const double z_shift = vok_z_shift(ele);
    if (z_shift != 0 && !vok_com.use_totalpath)
      add_taylor_term(orbital[4], ele.value[p0c] / ele.value[e_tot] * z_shift, {0, 0, 0, 0, 0, 0});
    thin_bend_after_fibre(ele, param, orbital, write_spin ? &spin : nullptr);
  }

  kill_vok_genfield(ele.vok_genfield.genfield);
  set_ele_status_stale(ele, mat6_group);
}

}  // namespace kesp
