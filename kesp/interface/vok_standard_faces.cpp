#include "kesp/interface/vok_standard_faces.hpp"

#include <array>
#include <cmath>
#include <memory>
#include <span>
#include <string>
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
// about the precession vector of the face's integrated field at the middle
// of the orbit's change. False where the orbit models have no solution.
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
  em_field_struct field;
  bend_faces::face_field_at<plain_number>(plan.field, mid.vec[0], mid.vec[2], field.B);
  const sim_utils::quat_t turn = sim_utils::omega_to_quat(spin_omega(field, mid, fp.sign_z));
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
  series::set(b.v[2], static_cast<double>(fp.sign_z) * f.v * ps.v);
  series::set(gamma.v, rp.v * p0 / (beta.v * m));
  bmt_omega<series>(b.v, gamma.v, B.v, E.v, sim_utils::anomalous_moment_of(fp.species),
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

// The numbers of a plan, in the order `take` reads them.
void put(const bend_faces::face_plan& f, bool planned, std::vector<double>& v) {
  const bend_faces::second_order_face& s = f.second;
  const bend_faces::face_field& b = f.field;
  v.insert(v.end(), {double(planned), double(f.active), double(f.models.n), double(int(f.models.m[0])),
                     double(int(f.models.m[1])), s.gv, s.kx, s.gs, s.gt, s.kq, s.hf, s.t, double(s.entering),
                     double(f.multipole_on), f.multipole_s_cd, double(f.entering), double(f.soft_on), f.soft_F,
                     f.soft_k, f.lin_kx, f.lin_ky, b.b, b.sin_e, b.cos_e, b.tan_e, b.b1_grad, b.b2_grad,
                     b.bz_sign, double(f.spin_on), double(f.poles.n_max)});
  for (int n = 1; n <= f.poles.n_max; ++n) v.insert(v.end(), {f.poles.a[n], f.poles.b[n]});
}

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

bool take(reader& r, bend_faces::face_plan& f, bool& planned) {
  bend_faces::second_order_face& s = f.second;
  bend_faces::face_field& b = f.field;
  int m0 = 0, m1 = 0;
  const bool ok = r.flag(planned) && r.flag(f.active) && r.whole(f.models.n, -1, 2) && r.whole(m0, 0, 2) &&
                  r.whole(m1, 0, 2) && r.real(s.gv) && r.real(s.kx) && r.real(s.gs) && r.real(s.gt) &&
                  r.real(s.kq) && r.real(s.hf) && r.real(s.t) && r.flag(s.entering) && r.flag(f.multipole_on) &&
                  r.real(f.multipole_s_cd) && r.flag(f.entering) && r.flag(f.soft_on) && r.real(f.soft_F) &&
                  r.real(f.soft_k) && r.real(f.lin_kx) && r.real(f.lin_ky) && r.real(b.b) && r.real(b.sin_e) &&
                  r.real(b.cos_e) && r.real(b.tan_e) && r.real(b.b1_grad) && r.real(b.b2_grad) &&
                  r.real(b.bz_sign) && r.flag(f.spin_on) && r.whole(f.poles.n_max, -1, n_pole_maxx);
  if (!ok) return false;
  f.models.m = {static_cast<bend_faces::face_model>(m0), static_cast<bend_faces::face_model>(m1)};
  for (int n = 1; n <= f.poles.n_max; ++n)
    if (!r.real(f.poles.a[n]) || !r.real(f.poles.b[n])) return false;
  return true;
}

class standard_faces final : public vok::face_hook {
 public:
  standard_faces(const std::array<bend_faces::face_plan, 2>& plans, const std::array<bool, 2>& planned,
                 const face_particle& fp)
      : plans_(plans), planned_(planned), particle_(fp) {}
  vok::face_hook_record record() const override {
    vok::face_hook_record r{record_kind, {double(particle_.species), double(particle_.sign_z), particle_.p0c}};
    for (std::size_t i = 0; i < 2; ++i) put(plans_[i], planned_[i], r.values);
    return r;
  }
  static std::shared_ptr<const vok::face_hook> from(const vok::face_hook_record& rec, std::string& why) {
    reader r{rec.values};
    face_particle fp;
    std::array<bend_faces::face_plan, 2> plans;
    std::array<bool, 2> planned{};
    const bool ok = r.whole(fp.species, -2147483647, 2147483647) && r.whole(fp.sign_z, -1, 1) && r.real(fp.p0c) &&
                    take(r, plans[0], planned[0]) && take(r, plans[1], planned[1]);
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
