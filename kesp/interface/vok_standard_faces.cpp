#include "kesp/interface/vok_standard_faces.hpp"

#include <array>
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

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
  bend_faces::face_fields_at<plain_number>(plan.field, in, p.orbit, fp.sign_z, plan.entering, fringe.B, wedge.B,
                                           &plan.wedge, plan.multipole_on);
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
  bend_faces::face_fields_at<series>(plan.field, in.v, p.orbit, fp.sign_z, plan.entering, fringe.v, wedge.v,
                                     &plan.wedge, plan.multipole_on);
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

// The record's kind: the factory registered under it rebuilds the faces
// from the numbers of their plans, written out whole, so that a layout read
// back from a flat file tracks as the one written.
constexpr const char* record_kind = "STANDARD_BEND_FACES";

// Writes numbers in turn.
struct writer {
  std::vector<double>& v;
  bool real(const double& x) {
    v.push_back(x);
    return true;
  }
  bool whole(const int& i, int, int) { return real(double(i)); }
  bool flag(const bool& b) { return real(double(b)); }
};

// Reads numbers in turn; false, with why said, where the record runs out or
// a flag, count or model is not one.
struct reader {
  std::span<const double> v;
  std::size_t at = 0;
  std::string why;
  bool real(double& x) {
    if (at >= v.size()) {
      why = "the record ends after " + std::to_string(v.size()) + " values";
      return false;
    }
    x = v[at++];
    return true;
  }
  bool whole(int& i, int lo, int hi) {
    double x = 0;
    if (!real(x)) return false;
    if (!(x >= lo && x <= hi) || x != static_cast<double>(static_cast<int>(x))) {
      why = "value " + std::to_string(at) + " is " + std::to_string(x) + ", not a whole number in " +
            std::to_string(lo) + ".." + std::to_string(hi);
      return false;
    }
    i = static_cast<int>(x);
    return true;
  }
  bool flag(bool& b) {
    int i = 0;
    if (!whole(i, 0, 1)) return false;
    b = i == 1;
    return true;
  }
};

// Every number of a plan, in one order for writing and reading: `io` is a
// writer or a reader, `F` the plan, const or not.
// A number added to the face's field must be added here (or, to read older
// files, in skew_numbers' way after the plans) too, or the file read back
// loses it.
// The exact face's frame_kick is not written: no plan takes an exact face.
static_assert(sizeof(bend_faces::face_field) ==
              12 * sizeof(double) + sizeof(vok::s_def_kind::face_gradient_kick));
template <class IO, class F, class B>
bool plan_numbers(IO& io, F& f, B& planned) {
  auto& s = f.second;
  auto& b = f.field;
  int m0 = static_cast<int>(f.models.m[0]), m1 = static_cast<int>(f.models.m[1]);
  const bool ok = io.flag(planned) && io.flag(f.active) && io.whole(f.models.n, -1, 2) && io.whole(m0, 0, 2) &&
                  io.whole(m1, 0, 2) && io.real(s.gv) && io.real(s.kx) && io.real(s.gs) && io.real(s.gt) &&
                  io.real(s.kq) && io.real(s.hf) && io.real(s.t) && io.flag(s.entering) && io.flag(f.multipole_on) &&
                  io.real(f.multipole_s_cd) && io.flag(f.entering) && io.flag(f.soft_on) && io.real(f.soft_F) &&
                  io.real(f.soft_k) && io.real(f.lin_kx) && io.real(f.lin_ky) && io.real(b.b) && io.real(b.sin_e) &&
                  io.real(b.cos_e) && io.real(b.tan_e) && io.real(b.b1_grad) && io.real(b.face_frame_wedge) &&
                  io.real(b.bz_sign) && io.real(b.g) && io.real(b.fint_ky0) && io.real(b.fint_ky1) &&
                  io.real(b.gradient_over_p) && io.flag(f.spin_on) && io.whole(f.poles.n_max, -1, n_pole_maxx);
  if (!ok) return false;
  if constexpr (!std::is_const_v<F>)
    f.models.m = {static_cast<bend_faces::face_model>(m0), static_cast<bend_faces::face_model>(m1)};
  for (int n = 1; n <= f.poles.n_max; ++n)
    if (!io.real(f.poles.a[n]) || !io.real(f.poles.b[n])) return false;
  return true;
}

// The skew gradient's numbers of both plans, after the plans.
template <class IO, class P>
bool skew_numbers(IO& io, P& plans) {
  return io.real(plans[0].second.ka) && io.real(plans[0].field.a1_grad) && io.real(plans[1].second.ka) &&
         io.real(plans[1].field.a1_grad);
}

// The body's wedge of both plans, after the skew gradient's numbers.
template <class IO, class P>
bool wedge_numbers(IO& io, P& plans) {
  for (auto& f : plans) {
    auto& w = f.wedge;
    if (!io.whole(w.n_max, -1, n_pole_maxx) || !io.real(w.kick) || !io.real(w.field)) return false;
    for (int n = 0; n <= w.n_max; ++n)
      if (!io.real(w.a[n]) || !io.real(w.b[n])) return false;
  }
  return true;
}

void put(const bend_faces::face_plan& f, bool planned, std::vector<double>& v) {
  writer w{v};
  plan_numbers(w, f, planned);
}

bool take(reader& r, bend_faces::face_plan& f, bool& planned) { return plan_numbers(r, f, planned); }

class standard_faces final : public vok::face_hook {
 public:
  standard_faces(const std::array<bend_faces::face_plan, 2>& plans, const std::array<bool, 2>& planned,
                 const face_particle& fp)
      : plans_(plans), planned_(planned), particle_(fp) {}
  vok::face_hook_record record() const override {
    vok::face_hook_record r{record_kind, {double(particle_.species), double(particle_.sign_z), particle_.p0c}};
    for (std::size_t i = 0; i < 2; ++i) put(plans_[i], planned_[i], r.values);
    writer w{r.values};
    skew_numbers(w, plans_);
    wedge_numbers(w, plans_);
    return r;
  }
  static std::shared_ptr<const vok::face_hook> from(const vok::face_hook_record& rec, std::string& why) {
    reader r{rec.values, 0, {}};
    face_particle fp;
    std::array<bend_faces::face_plan, 2> plans;
    std::array<bool, 2> planned{};
    bool ok = r.whole(fp.species, -2147483647, 2147483647) && r.whole(fp.sign_z, -1, 1) && r.real(fp.p0c) &&
              take(r, plans[0], planned[0]) && take(r, plans[1], planned[1]);
    // A record written before the skew gradient's face terms ends here:
    // its faces had none.
    if (ok && r.at != rec.values.size()) ok = skew_numbers(r, plans);
    // and one before the body's wedge of the higher orders had none of it
    if (ok && r.at != rec.values.size()) ok = wedge_numbers(r, plans);
    if (ok && r.at != rec.values.size()) r.why = std::to_string(rec.values.size() - r.at) + " values too many";
    if (!ok || !r.why.empty()) {
      why = r.why;
      return nullptr;
    }
    return std::make_shared<const standard_faces>(plans, planned, fp);
  }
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
// kick, and the body ending at its sector faces. The magnet holds its edges
// from the sector faces whatever the field geometry (a straight body's wedge
// to the chord is its own, and a true rbend with these faces is laid
// straight), so that is edge 0.
void own_faces_off(vok::fibre& fibre) {
  for (vok::magnet_chart* p : {fibre.mag->p.get(), fibre.magp->p.get()}) {
    p->kill_ent_spin = p->kill_exi_spin = true;
    p->kin = p->kex = true;
    for (int i : {1, 2})
      if (i >= p->edge.lbound() && i <= p->edge.ubound()) p->edge(i) = 0;
  }
}

}  // namespace

void register_standard_bend_faces() {
  static const bool done = [] {
    vok::register_face_hook_factory(record_kind, &standard_faces::from);
    return true;
  }();
  (void)done;
}

void put_standard_bend_faces(const ele_struct& ele, const lat_param_struct& param, const coord_struct* particle,
                             vok::fibre& fibre) {
  register_standard_bend_faces();
  if (!fibre.mag || !fibre.magp) return;
  if (!bend_faces_by_standard_models(ele)) {
    if (fibre.mag->face) {
      fibre.mag->face.reset();
      const vok_face_kills kills = vok_face_kills_of(ele);
      for (vok::magnet_chart* p : {fibre.mag->p.get(), fibre.magp->p.get()}) {
        p->kill_ent_spin = kills.ent_spin;
        p->kill_exi_spin = kills.exi_spin;
      }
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
  own_faces_off(fibre);
  fibre.mag->face = std::make_shared<const standard_faces>(
      plans, planned, face_particle{ref.species, ref.direction * ele.orientation, ele.value[p0c]});
}

}  // namespace kesp
