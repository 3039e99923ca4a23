#include "kesp/interface/vok_standard_faces.hpp"

#include <array>
#include <cmath>
#include <memory>

#include "kesp/code/bmt_omega.hpp"
#include "kesp/code/default_tracking_species.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/spin_rotation.hpp"
#include "kesp/interface/vok_interface_fibre.hpp"
#include "kesp/modules/bend_face_maps.hpp"
#include "kesp/modules/fringe_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/math/rotation_3d_mod.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_face_hook.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/layouts/vok_multiparticle_units.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/polymorphic_taylor_quaternion.hpp"
#include "vok/tracking/s_num.hpp"

namespace kesp {

namespace {

namespace tem = vok::tree_element_module;
namespace vm = vok::vok_multiparticle;
namespace pt = vok::polymorphic_taylor;
using pt::real_8;
using series = vok::num_forms::num<real_8>;

// The particle a face's spin turns for.
struct face_particle {
  int species = 0;
  int sign_z = 1;  // direction times orientation
  double p0c = 0;
};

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

// The face on a probe in kesp units: its orbit models, then the spin turned
// by the face's fringe and wedge, each about the precession vector of its
// integrated field. False where the orbit models have no solution.
bool face_on(const bend_faces::face_plan& plan, const face_particle& fp, bool spin, tem::probe& p) {
  const std::array<double, 6> in = p.orbit;
  if (!bend_faces::face_orbit_map<plain_number>(plan, p.orbit)) return false;
  if (!spin || !plan.spin_on) return true;
  coord_struct mid;
  mid.species = fp.species;
  mid.p0c = fp.p0c;
  for (int i = 0; i < 6; ++i) mid.vec[i] = (in[i] + p.orbit[i]) / 2;
  const double pc = (1 + mid.vec[5]) * fp.p0c, m = sim_utils::mass_of(fp.species);
  mid.beta = pc / std::sqrt(pc * pc + m * m);
  em_field_struct fringe, wedge;
  bend_faces::face_fields_at<plain_number>(plan.field, in, p.orbit, fp.sign_z, plan.entering, fringe.B, wedge.B);
  // the fringe and the wedge in the order the particle meets them, each with
  // the velocity it is crossed with
  coord_struct at_f = mid, at_w = mid;
  at_f.vec[1] = plan.entering ? in[1] : p.orbit[1];
  at_w.vec[3] = plan.entering ? p.orbit[3] : in[3];
  const sim_utils::quat_t turn_f = sim_utils::omega_to_quat(spin_omega(fringe, at_f, fp.sign_z));
  const sim_utils::quat_t turn_w = sim_utils::omega_to_quat(spin_omega(wedge, at_w, fp.sign_z));
  // the fint focusing's turn after the fringe's
  sim_utils::vec3_t fint_turn;
  bend_faces::fint_turn_at<plain_number>(plan.field, in, fp.sign_z, sim_utils::anomalous_moment_of(fp.species),
                                         sim_utils::anomalous_moment_of(fp.species) * pc / (mid.beta * m), fint_turn);
  const sim_utils::quat_t turn_fint = sim_utils::omega_to_quat(fint_turn);
  const sim_utils::quat_t turn = plan.entering ? sim_utils::quat_mul(turn_w, sim_utils::quat_mul(turn_fint, turn_f))
                                               : sim_utils::quat_mul(turn_fint, sim_utils::quat_mul(turn_f, turn_w));
  const sim_utils::quat_t q = sim_utils::quat_mul(turn, {p.quat.x[0], p.quat.x[1], p.quat.x[2], p.quat.x[3]});
  for (int k = 0; k < 4; ++k) p.quat.x[k] = q[k];
  return true;
}

// The same on the series of a map's probe: spin_omega's phase-space form,
// the particle's beta following its pz.
bool face_on(const bend_faces::face_plan& plan, const face_particle& fp, bool spin, tem::probe_8& p) {
  series_array<6> in;
  for (int i = 0; i < 6; ++i) series::set(in.v[i], p.orbit[i]);
  if (!bend_faces::face_orbit_map<series>(plan, p.orbit)) return false;
  if (!spin || !plan.spin_on) return true;

  const double m = sim_utils::mass_of(fp.species), q = sim_utils::charge_of(fp.species);
  const double p0 = fp.p0c;
  series::local rp, beta, f, gamma;
  series_array<3> fringe, wedge, E;
  series::set(rp.v, 1 + (in.v[5] + p.orbit[5]) / 2);
  bend_faces::face_fields_at<series>(plan.field, in.v, p.orbit, fp.sign_z, plan.entering, fringe.v, wedge.v);
  for (real_8& e : E.v) series::set_value(e, 0.0);
  series::set(beta.v, rp.v * p0 / series::root(rp.v * p0 * rp.v * p0 + m * m));
  series::set(f.v, beta.v / rp.v);
  series::set(gamma.v, rp.v * p0 / (beta.v * m));
  // the turn by half the rotation vector omega
  const auto turn_by = [&](const std::array<real_8, 3>& omega) {
    series::local n2, c0, s0;
    series::set(n2.v, omega[0] * omega[0] + omega[1] * omega[1] + omega[2] * omega[2]);
    series::set(c0.v, pt::cos_quaternionp(n2.v));
    series::set(s0.v, pt::sin_quaternionp(n2.v));
    pt::quaternion_8 dq;
    pt::allocquaternion(dq);
    series::set(dq.x[0], c0.v);
    for (int i = 0; i < 3; ++i) series::set(dq.x[i + 1], s0.v * omega[i]);
    pt::equalq(p.quat, pt::mulq(dq, p.quat));
    pt::killquaternion(dq);
  };
  // B crossed with the velocity of momenta px, py
  const auto turn = [&](const std::array<real_8, 3>& B, const real_8& px, const real_8& py) {
    series::local ps;
    series_array<3> b, omega;
    series::set(ps.v, series::root(rp.v * rp.v - px * px - py * py));
    series::set(b.v[0], f.v * px);
    series::set(b.v[1], f.v * py);
    series::set(b.v[2], static_cast<double>(fp.sign_z) * f.v * ps.v);
    bmt_omega<series>(b.v, gamma.v, B, E.v, sim_utils::anomalous_moment_of(fp.species),
                      kesp_com.electric_dipole_moment, omega.v);
    // half the rotation vector: scale -q / (m |b_z|), halved
    for (real_8& w : omega.v) series::set(w, w * (-q / (2 * m)) / (f.v * ps.v));
    turn_by(omega.v);
  };
  // the fint focusing's turn after the fringe's
  const auto turn_fint = [&]() {
    const double a = sim_utils::anomalous_moment_of(fp.species);
    series::local a_gamma;
    series_array<3> omega;
    series::set(a_gamma.v, a * gamma.v);
    bend_faces::fint_turn_at<series>(plan.field, in.v, fp.sign_z, a, a_gamma.v, omega.v);
    for (real_8& w : omega.v) series::set(w, w / 2);
    turn_by(omega.v);
  };
  // the fringe and the wedge in the order the particle meets them, each with
  // the velocity it is crossed with
  series::local px_mid, py_mid;
  series::set(px_mid.v, (in.v[1] + p.orbit[1]) / 2);
  series::set(py_mid.v, (in.v[3] + p.orbit[3]) / 2);
  if (plan.entering) {
    turn(fringe.v, in.v[1], py_mid.v);
    turn_fint();
    turn(wedge.v, px_mid.v, p.orbit[3]);
  } else {
    turn(wedge.v, px_mid.v, in.v[3]);
    turn(fringe.v, p.orbit[1], py_mid.v);
    turn_fint();
  }
  return true;
}

void convert_to_kesp(tem::probe& p, double b, bool time) { vm::convert_vok_to_kespr(p, b, time); }
void convert_to_kesp(tem::probe_8& p, double b, bool time) { vm::convert_vok_to_kespp(p, b, time); }
void convert_to_vok(tem::probe& p, double b, bool time) { vm::convert_kesp_to_vokr(p, b, time); }
void convert_to_vok(tem::probe_8& p, double b, bool time) { vm::convert_kesp_to_vokp(p, b, time); }

class standard_faces final : public vok::face_hook {
 public:
  standard_faces(const std::array<bend_faces::face_plan, 2>& plans, const std::array<bool, 2>& planned,
                 const face_particle& fp)
      : plans_(plans), planned_(planned), particle_(fp) {}
  void on(const vok::integration_node& c, tem::probe& p, const vok::s_status::internal_state& k) const override {
    apply(c, p, k);
  }
  void on(const vok::integration_node& c, tem::probe_8& p, const vok::s_status::internal_state& k) const override {
    apply(c, p, k);
  }

 private:
  template <class P>
  void apply(const vok::integration_node& c, P& p, const vok::s_status::internal_state& k) const {
    const int at = c.node_case == 1 ? 0 : 1;
    const bend_faces::face_plan& plan = plans_[static_cast<std::size_t>(at)];
    if (planned_[static_cast<std::size_t>(at)] && !plan.active) return;
    const double beta0 = *c.parent_fibre->beta0;
    convert_to_kesp(p, beta0, k.time);
    const bool kept = !p.lost && planned_[static_cast<std::size_t>(at)] && face_on(plan, particle_, k.spin, p);
    if (kept) convert_to_vok(p, beta0, k.time);
    if (!kept || p.lost) {
      p.lost = true;
      vok::precision_constants::check_stable = false;
    }
  }
  std::array<bend_faces::face_plan, 2> plans_;
  std::array<bool, 2> planned_;  // false: a face at cos e = 0, where the particle is lost
  face_particle particle_;
};

// The fibre's own faces off, in both forms of the magnet: no fringe, no spin
// kick, and the edges left at what the field geometry's wedge takes.
void own_faces_off(const ele_struct& ele, vok::fibre& fibre) {
  const std::array<double, 2> edge = vok_bend_edge_shift(ele);
  for (vok::magnet_chart* p : {fibre.mag->p.get(), fibre.magp->p.get()}) {
    p->kill_ent_spin = p->kill_exi_spin = true;
    p->kin = p->kex = true;
    for (int i : {1, 2})
      if (i >= p->edge.lbound() && i <= p->edge.ubound()) p->edge(i) = edge[static_cast<std::size_t>(i - 1)];
  }
}

}  // namespace

void put_standard_bend_faces(const ele_struct& ele, const lat_param_struct& param, const coord_struct* particle,
                             vok::fibre& fibre) {
  if (!fibre.mag || !fibre.magp) return;
  if (!bend_faces_by_standard_models(ele)) {
    if (fibre.mag->face) {
      fibre.mag->face.reset();
      for (vok::magnet_chart* p : {fibre.mag->p.get(), fibre.magp->p.get()}) p->kill_ent_spin = p->kill_exi_spin = false;
    }
    return;
  }
  coord_struct ref;
  ref.species = particle ? particle->species : default_tracking_species(param);
  ref.direction = particle ? particle->direction : 1;
  if (particle) ref.vec = particle->vec;
  std::array<bend_faces::face_plan, 2> plans;
  const std::array<bool, 2> planned = {bend_face_plan_of(ele, param, entering_edge, ref, plans[0]),
                                       bend_face_plan_of(ele, param, leaving_edge, ref, plans[1])};
  own_faces_off(ele, fibre);
  fibre.mag->face = std::make_shared<const standard_faces>(
      plans, planned, face_particle{ref.species, ref.direction * ele.orientation, ele.value[p0c]});
}

}  // namespace kesp
