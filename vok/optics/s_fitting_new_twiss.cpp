// Compact optics report of a ring on the complex normal form with spin: the
// normalising map carried fibre by fibre and canonised at each, in the full
// (series) or fast (linear quaternion) form.

#include <array>
#include <complex>
#include <span>
#include <string>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/complex/c_tpsa_probes.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_text.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/normal_form/c_normal.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/optics/s_fitting_new.hpp"
#include "vok/polymorphic/tree_element_module.hpp"

namespace vok::s_fitting_new {

namespace {

namespace ct = c_tpsa;
namespace te = tree_element_module;
namespace ss = s_status;
using cplx = std::complex<double>;
constexpr double twopi = 6.283185307179586;

void line(int u, std::initializer_list<record_io::item> items) {
  record_io::write_record(u, record_io::list_directed_line(items));
}

const record_io::compiled_format& header_format() {
  static const record_io::compiled_format f("(a4,6x,a7,10x,a15,7x,a14,9x,a10,9x,a11)");
  return f;
}

void header(int u) {
  record_io::write_formatted(u, header_format(),
                             {"NAME", "PHASE_X", "DPHASE_X/DDELTA", "DPHASE_X/DR2_X", "   BETA   ", "   ALPHA   "});
}

// The magnet name as a 24-character field.
std::string name24(const fibre& f) {
  std::string s = f.mag != nullptr ? f.mag->name : std::string();
  s.resize(24, ' ');
  return s;
}

// The spin-field table of the fast form: n0 and its derivatives, per axis.
void spin_field_table(int u, const ct::spin_rotation_3x3x7& s) {
  static const record_io::compiled_format head("(10x,a4,15x,a7,16x,a9,12x,a7,15x,a9,11x,a11)");
  static const record_io::compiled_format values("(6(1x,g21.14))");
  const char axes[3] = {'x', 'y', 'z'};
  for (int k = 0; k < 3; ++k) {
    const std::string a(1, axes[k]);
    const std::string t0 = "n0_" + a, t1 = "dn_" + a + "/dx", t2 = "dn_" + a + "/dp_x", t3 = "dn_" + a + "/dy",
                      t4 = "dn_" + a + "/dp_y", t5 = "dn_" + a + "/ddelta";
    record_io::write_formatted(u, head, {t0, t1, t2, t3, t4, t5});
    const auto& r = s[static_cast<std::size_t>(k)][1];
    record_io::write_formatted(u, values, {r[0], r[1], r[2], r[3], r[4], r[5]});
  }
}

// Work objects of one call, released on every path.
struct twiss_work {
  te::probe xs0;
  te::probe_8 xs;
  ct::work_map one_turn, a_cs, as, a0, a1, a2, id2;
  ct::c_normal_form nf;
  std::array<ct::c_taylor, 4> phase{};  // 1..3; 0 allocated too (the normal form resets it)
  ct::work_taylor phase_spin, betaxx, betaxy, h, hb, d_cs, x, tmp;
  ct::work_spinor e_y, isf;
  twiss_work() {
    te::alloc_probe_8(xs);
    ct::alloc_c_normal_form(nf);
    ct::c_allocdas(phase);
  }
  ~twiss_work() {
    ct::c_killdas(phase);
    ct::kill_c_normal_form(nf);
    te::kill_probe_8(xs);
  }
  twiss_work(const twiss_work&) = delete;
  twiss_work& operator=(const twiss_work&) = delete;
  std::span<const ct::c_taylor> phases() const { return std::span<const ct::c_taylor>(phase).subspan(1, 3); }
  std::span<ct::c_taylor> phases() { return std::span<ct::c_taylor>(phase).subspan(1, 3); }
};

double real_constant(const ct::c_taylor& t) { return ct::getintmat(t, 0).real(); }

void clean(ct::c_taylor& t) { ct::c_clean_taylor(t, t, 1e-10); }

}  // namespace

void small_code_twiss(layout& ring, int no, bool full) {
  precision_constants::use_quaternion = true;
  int twiss_unit = 0, u = 0;
  file_handler::kanalnummer(twiss_unit, full ? "TWISS.TXT" : "TWISS_FAST.TXT");
  file_handler::kanalnummer(u, full ? "MAPS.TXT" : "MAPS_FAST.TXT");
  header(u);
  line(u, {" "});

  std::array<double, 4> phaser{}, damping{};  // 1..3
  std::array<double, 3> spin_tune{};          // 1..2
  const ss::internal_state state = ss::default_k + ss::nocavity0 + ss::spin0;
  ss::init_all(state, no, 0);
  twiss_work w;
  std::vector<int> j(static_cast<std::size_t>(ct::nd2t), 0);

  std::array<double, 6> fix{};
  s_fitting::find_orbit_layout_noda(ring, fix, 1, &state, 1e-5);
  line(record_io::stdout_unit, {});
  static const record_io::compiled_format f1("(a12,5(1x,g12.5))");
  record_io::write_formatted(record_io::stdout_unit, f1, {"Closed Orbit", fix[0], fix[1], fix[2], fix[3], fix[4]});
  line(record_io::stdout_unit, {});

  te::equal_probe_real6(w.xs0, fix);
  ct::c_identityequalmap(w.id2.m, 1);
  te::equal_probe8_probe8(w.xs, ct::scdadd(w.xs0, w.id2.m));
  vok_spin::track_layout_flag_probe_spin12p(ring, w.xs, state, 1);
  ct::equal_c_map_ray8(w.one_turn.m, w.xs);

  ct::c_normal(w.one_turn.m, w.nf, state.spin, std::nullopt, nullptr, w.phase, &w.phase_spin.t);
  static const record_io::compiled_format f2("(a12,4(1x,g12.5))");
  record_io::write_formatted(record_io::stdout_unit, f2,
                             {"Linear tune ", w.nf.tune[1], w.nf.tune[2], w.nf.tune[3], w.nf.spin_tune});
  line(u, {"TOTAL TUNES "});
  ct::daprinttaylors(w.phases(), u);
  clean(w.phase_spin.t);
  line(u, {" Spin tune "});
  ct::c_pri(w.phase_spin.t, u);

  if (full)
    ct::c_full_canonise(w.nf.total_transform, w.a_cs.m, &w.as.m, &w.a0.m, &w.a1.m, &w.a2.m);
  else
    ct::c_fast_canonise(w.nf.total_transform, w.a_cs.m, {}, {}, nullptr, nullptr, nullptr, {}, state.spin);

  ct::dequaldacons(w.phases(), 0.0);
  phaser = {};
  spin_tune = {};
  damping = {};
  ct::dequaldacon(w.phase_spin.t, 0.0);
  ct::dequaldacon(w.d_cs.t, 0.0);
  const ct::cplx i_unit(0.0, 1.0);
  ct::equal(w.h.t, ct::c_dputint0r(1.0, 1) + i_unit * ct::c_dputint0r(1.0, 2));
  ct::equal(w.hb.t, ct::c_dputint0r(1.0, 1) - i_unit * ct::c_dputint0r(1.0, 2));

  te::equal_probe8_probe8(w.xs, ct::daddsc(w.a_cs.m, w.xs0));
  ct::c_identityequalmap(w.id2.m, 1);
  for (int k = 3; k <= 5; ++k) ct::dequaldacon(w.id2.m.v[static_cast<std::size_t>(k)], 0.0);

  ct::equal(w.d_cs.t, ct::c_trxtaylor(w.h.t * w.hb.t, ct::powmap(w.nf.total_transform, -1)));
  ct::c_pri(w.d_cs.t);

  double beta_sf = 0, phi_sf = 0, dnu_dko = 0;
  std::array<double, 3> betx{};  // 1..2
  ct::q_linear q_c{}, q_vok{}, q_rot{};
  const int n = ring.n.value_or(0);
  fibre* f = ring.start;
  for (int i = 1; i <= n && f != nullptr; ++i, f = f->next) {
    vok_spin::track_layout_flag_probe_spin12p(ring, w.xs, ss::para_rema(state), i, i + 1);
    line(record_io::stdout_unit, {i, name24(*f)});
    ct::equal_c_map_ray8(w.a_cs.m, w.xs);
    if (full)
      ct::c_full_canonise(w.a_cs.m, w.a_cs.m, &w.as.m, &w.a0.m, &w.a1.m, &w.a2.m, nullptr, w.phase,
                          &w.phase_spin.t);
    else
      ct::c_fast_canonise(w.a_cs.m, w.a_cs.m, phaser, damping, &q_c, &q_vok, &q_rot, spin_tune, state.spin);
    te::equal_probe_probe8(w.xs0, w.xs);
    te::equal_probe8_probe8(w.xs, ct::daddsc(w.a_cs.m, w.xs0));
    line(u, {name24(*f)});
    if (full) {
      const auto coef = [&](int k) {
        std::fill(j.begin(), j.end(), 0);
        j[static_cast<std::size_t>(k - 1)] = 1;
        return ct::getintnd2(w.a1.m.v[1], j);
      };
      ct::equal(w.betaxx.t, ct::pow(coef(1), 2) + ct::pow(coef(2), 2));
      ct::equal(w.betaxy.t, ct::pow(coef(3), 2) + ct::pow(coef(4), 2));
      line(u, {" Betax_1 "});
      ct::c_pri(w.betaxx.t, u);
      line(u, {" Betax_2 "});
      ct::c_pri(w.betaxy.t, u);
      line(u, {" ISF "});
      ct::c_identityequalspinor(w.e_y.s, 2);
      ct::quaternion_to_matrix_in_c_damap(w.as.m);
      ct::equalc_cspinor_cspinor(w.isf.s, ct::c_spinmatrix_spinor(w.as.m.s, w.e_y.s));
      ct::c_clean_spinor(w.isf.s, w.isf.s, 1e-10);
      ct::c_pri_spinor(w.isf.s, u);
      betx[1] = real_constant(w.betaxx.t);
      line(u, {" phases  "});
      ct::c_clean_taylors(w.phases(), w.phases(), 1e-10);
      ct::daprinttaylors(w.phases(), u);
      line(u, {" spin tune "});
      clean(w.phase_spin.t);
      ct::c_pri(w.phase_spin.t, u);
    } else {
      const auto& m = q_vok.mat;
      betx[1] = (m[1][1] * m[1][1]).real() + (m[1][2] * m[1][2]).real();
      betx[2] = (m[1][3] * m[1][3]).real() + (m[1][4] * m[1][4]).real();
      line(u, {" Betax_1 , Betax_2"});
      line(u, {betx[1], betx[2]});
      line(u, {" Phases "});
      line(u, {phaser[1], phaser[2], phaser[3]});
      line(u, {" spin tune "});
      line(u, {spin_tune[1], spin_tune[2]});
      line(u, {" ISF "});
      ct::spin_rotation_3x3x7 s{};
      ct::q_linear_to_3_by_3_by_6(q_c, s);
      spin_field_table(u, s);
    }
    if (f == SF) {
      beta_sf = betx[1];
      dnu_dko = 0.375 * beta_sf * beta_sf / twopi;
      phi_sf = full ? real_constant(w.phase[1]) : phaser[1];
    }
    line(u, {" change in invariant due to octupole : TPSA "});
    ct::equal(w.d_cs.t, ct::c_trxtaylor(w.h.t * w.hb.t, ct::powmap(w.a_cs.m, -1)));
    ct::equal(w.d_cs.t, w.d_cs.t - ct::cutorder(w.d_cs.t, 5));
    ct::equal(w.d_cs.t, ct::c_trxtaylor(w.d_cs.t, w.id2.m));
    ct::equal(w.d_cs.t, ct::getdiff(w.d_cs.t, ct::nv));
    clean(w.d_cs.t);
    ct::c_pri(w.d_cs.t, u);
  }

  const double mu = twopi * (full ? real_constant(w.phase[1]) : phaser[1]);
  line(u, {" phase, total phase and beta "});
  line(u, {phi_sf, mu, betx[1]});

  const double psi = twopi * phi_sf;
  const cplx c1 = 8.0 * i_unit * std::exp(-4.0 * i_unit * psi) / (1.0 - std::exp(-4.0 * i_unit * mu));
  const cplx c2 = 16.0 * i_unit * std::exp(-2.0 * i_unit * psi) / (1.0 - std::exp(-2.0 * i_unit * mu));
  ct::equal(w.d_cs.t, c1 * ct::pow(w.h.t, 4) + c2 * ct::pow(w.h.t, 3) * w.hb.t);
  ct::equal(w.d_cs.t, ct::c_trxtaylor(w.d_cs.t, ct::powmap(ct::cutordermap(w.a_cs.m, 2), -1)));
  ct::equal(w.d_cs.t, ct::c_real(w.d_cs.t) * 2.0 * beta_sf * beta_sf / 64.0);
  ct::equal(w.d_cs.t, ct::c_trxtaylor(w.d_cs.t, w.id2.m));
  clean(w.d_cs.t);
  line(u, {" change in invariant due to octupole : analytical "});
  ct::c_pri(w.d_cs.t, u);

  line(record_io::stdout_unit, {"dnu_dko = ", dnu_dko});

  line(u, {" <x^2> "});
  ct::equal(w.x.t, 2.0 * ct::pow(ct::c_dputint0r(1.0, 1), 2));
  ct::c_average(w.x.t, w.a1.m, w.tmp.t);
  ct::equal(w.x.t, w.tmp.t);
  ct::c_pri(w.x.t, u);
  header(u);
  record_io::close_unit(u);
  record_io::close_unit(twiss_unit);
}

}  // namespace vok::s_fitting_new
