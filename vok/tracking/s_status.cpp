#include "vok/tracking/s_status.hpp"

#include <cmath>
#include <initializer_list>
#include <string>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/da_arrays.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/tracking/s_num.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace vok::s_status {

namespace {

namespace pc = vok::precision_constants;

bool combinable(const internal_state& s) { return s.totalpath == 0 || s.totalpath == 1; }

void derive_full_way(internal_state& r) {
  r.full_way = r.radiation || r.stochastic || r.envelope || r.spin || r.modulation;
}

void put(int unit, std::string_view record) { record_io::write_record(unit, record); }

// A formatted record: one blank first and one between items.
std::string fields(std::initializer_list<std::string_view> items) {
  std::string r;
  for (std::string_view i : items) {
    r += ' ';
    r += i;
  }
  return r;
}

std::string pad(std::string_view text, std::size_t width) {
  std::string s(text.substr(0, width));
  s.resize(width, ' ');
  return s;
}

// Particle masses (GeV) and their anomalous moments.
constexpr double electron_mass = 0.0005109989461;
constexpr double proton_mass = 0.9382720813;
constexpr double muon_mass = 0.105658374524;
constexpr double a_proton = 1.79284735;
constexpr double a_electron = 0.0011596521809126;
constexpr double a_muon = 0.0011659208963;

bool near_mass(double mass, double reference) { return std::abs(mass - reference) / reference < 0.01; }

void set_sizes(int npara, int nd2) {
  pc::npara_original = npara;
  definition::npara_wuq = npara;
  // The pointer record is aimed by the package start; before that there is
  // nothing to write through.
  if (pc::c_.npara_original) *pc::c_.npara_original = npara;
  if (pc::c_.nd2) *pc::c_.nd2 = nd2;
  if (pc::c_.npara_wuq) *pc::c_.npara_wuq = npara;
}

// The degrees of freedom a state starts the packages with.
struct package_dims {
  int nd = 3, ndpt = 0, only2d = 0, extra = 0;
};

package_dims dims_of(const internal_state& state) {
  package_dims d;
  if (state.nocavity) {
    if (state.only_4d) {
      d.nd = 2;
      d.extra = state.delta ? 1 : 0;
    } else if (state.only_2d) {
      d.nd = 1;
      d.only2d = 2;
      d.extra = state.delta ? 1 : 0;
    } else {
      d.ndpt = pc::ndpt_kesp + 5;
    }
  }
  return d;
}

void start_packages(const internal_state& state, int no, int np, int* nd2_out, int* npara_out,
                    std::optional<int> clocks_in, bool all, bool again_after_complex) {
  tree_element_module::n_rf = 0;
  const package_dims d = dims_of(state);
  const int nd = d.nd, ndpt = d.ndpt, extra = d.extra;
  pc::only2d = d.only2d;
  int clocks = 0;
  if (state.modulation) {
    definition::doing_ac_modulation_in_vok = true;
    clocks = clocks_in.value_or(1);
  } else {
    definition::doing_ac_modulation_in_vok = false;
  }
  if (automatic_complex || all) pc::use_complex_in_vok = true;
  polymorphic_complextaylor::init_map_cp(no, nd, np + 2 * clocks + extra, ndpt, true);
  const int nd2 = 2 * (nd + clocks);
  const int npara = nd2 + extra;
  set_sizes(npara, nd2);
  if (pc::c_.spin_pos) *pc::c_.spin_pos = 0;
  if (pc::c_.nspin) *pc::c_.nspin = 0;
  if (nd2_out) *nd2_out = nd2;
  if (npara_out) *npara_out = npara;
  if (pc::use_complex_in_vok) c_tpsa::c_init(no + c_tpsa::complex_extra_order, nd + clocks, np + extra, ndpt, clocks, false);
  if (again_after_complex) set_sizes(npara, nd2);
  tree_element_module::n_rf = clocks;
}

}  // namespace

internal_state add(const internal_state& s1, const internal_state& s2) {
  if (!combinable(s1) || !combinable(s2)) return s1;
  internal_state r;
  r.time = s1.time || s2.time;
  r.radiation = s1.radiation || s2.radiation;
  r.nocavity = s1.nocavity || s2.nocavity;
  r.fringe = s1.fringe || s2.fringe;
  r.stochastic = s1.stochastic || s2.stochastic;
  r.envelope = s1.envelope || s2.envelope;
  r.para_in = s1.para_in || s2.para_in || s_extend_poly::always_knobs;
  r.only_4d = s1.only_4d || s2.only_4d;
  r.delta = s1.delta || s2.delta;
  r.spin = s1.spin || s2.spin;
  r.modulation = s1.modulation || s2.modulation;
  r.only_2d = s1.only_2d || s2.only_2d;
  if (r.only_2d || r.delta || r.only_4d)
    r.totalpath = 0;
  else
    r.totalpath = (s1.totalpath == 1 || s2.totalpath == 1) ? 1 : 0;
  if (r.only_2d && r.only_4d) r.only_4d = false;
  derive_full_way(r);
  return r;
}

internal_state sub(const internal_state& s1, const internal_state& s2) {
  if (!combinable(s1) || !combinable(s2)) return s1;
  internal_state r;
  r.totalpath = (s1.totalpath == 1 && s2.totalpath == 0) ? 1 : 0;
  r.time = minu(s1.time, s2.time);
  r.radiation = minu(s1.radiation, s2.radiation);
  r.nocavity = minu(s1.nocavity, s2.nocavity);
  r.fringe = minu(s1.fringe, s2.fringe);
  r.stochastic = minu(s1.stochastic, s2.stochastic);
  r.envelope = minu(s1.envelope, s2.envelope);
  r.para_in = minu(s1.para_in, s2.para_in) || s_extend_poly::always_knobs;
  r.only_4d = minu(s1.only_4d, s2.only_4d);
  r.delta = minu(s1.delta, s2.delta);
  r.spin = minu(s1.spin, s2.spin);
  r.modulation = minu(s1.modulation, s2.modulation);
  r.only_2d = minu(s1.only_2d, s2.only_2d);
  if (r.stochastic) r.radiation = true;
  if (r.delta) {
    if (s1.only_2d || s2.only_2d)
      r.only_2d = true;
    else
      r.only_4d = true;
    r.nocavity = true;
  }
  if (r.only_4d || r.only_2d) {
    r.totalpath = 0;
    r.nocavity = true;
    r.radiation = false;
    r.envelope = false;
    r.stochastic = false;
  }
  derive_full_way(r);
  return r;
}

void equalt(internal_state& target, const internal_state& source) { target = source; }

void equali(internal_state& target, int code) {
  switch (code) {
    case 0: target = default0; return;
    case 1: target = totalpath0; return;
    case 2: target = time0; return;
    case 3: target = radiation0; return;
    case 4: target = nocavity0; return;
    case 5: target = fringe0; return;
    case 6: target = stochastic0; return;
    case 7: target = envelope0; return;
    case 9: target = only_4d0; return;
    case 10: target = delta0; return;
    case 11: target = spin0; return;
    case 12: target = modulation0; return;
    case 13: target = only_2d0; return;
    default:
      target = default0;
      target.totalpath = -1;
  }
}

internal_state para_rema(const internal_state& s) {
  internal_state r = s;
  r.para_in = true;
  return r;
}

bool minu(bool a, bool b) { return a && !b; }

std::string_view conv(bool l) { return l ? "TRUE " : "FALSE"; }

void update_states() {
  for (internal_state* s : {&totalpath, &radiation, &nocavity, &stochastic, &envelope, &time, &fringe, &only_4d,
                            &only_2d, &delta, &spin, &modulation})
    *s = *s + default_k;
}

void clear_states() {
  default_k = default0;
  totalpath = totalpath0;
  radiation = radiation0;
  nocavity = nocavity0;
  envelope = envelope0;
  fringe = fringe0;
  time = time0;
  only_2d = only_2d0;
  only_4d = only_4d0;
  delta = delta0;
  spin = spin0;
  modulation = modulation0;
}

void print_s(const internal_state& s, int unit) {
  using record_io::format_value;
  put(unit, record_io::list_directed_line({"************ State Summary ****************"}));
  std::string kind_name;
  if (madkind2 >= -mytype_offset && madkind2 <= mytype_offset)
    kind_name = mytype[static_cast<std::size_t>(madkind2 + mytype_offset)];
  put(unit, fields({"MADTHICK=>KIND =", format_value("i4", madkind2), pad(kind_name, 24)}));
  put(unit, record_io::list_directed_line({madlength ? " Rectangular Bend: input cartesian length "
                                                     : " Rectangular Bend: input arc length (rho alpha) "}));
  put(unit, fields({" Default integration method ", format_value("i4", metd)}));
  put(unit, fields({" Default integration steps  ", format_value("i4", nstd)}));
  if (electron) {
    if (muon == 1.0)
      put(unit, record_io::list_directed_line({"This is an electron (positron actually if charge=1) "}));
    else if (std::abs(1836.1526740143 - muon) < 1e-8)
      put(unit, record_io::list_directed_line({"This is a proton"}));
    else
      put(unit, fields({"This a particle with ", format_value("f21.14", muon), "times the electron mass "}));
  } else {
    put(unit, record_io::list_directed_line({"This is a proton "}));
  }
  const auto line = [&](std::string_view label, std::string_view value) { put(unit, fields({label, value})); };
  line("      EXACT_MODEL = ", format_value("l1", exact_model));
  line("      TOTALPATH   = ", format_value("i4", s.totalpath));
  line("      RADIATION   = ", (conv(s.radiation)));
  line("      STOCHASTIC  = ", (conv(s.stochastic)));
  line("      ENVELOPE    = ", (conv(s.envelope)));
  line("      NOCAVITY    = ", (conv(s.nocavity)));
  line("      TIME        = ", (conv(s.time)));
  line("      FRINGE      = ", (conv(s.fringe)));
  line("      PARA_IN     = ", (conv(s.para_in)));
  line("      ONLY_2D     = ", (conv(s.only_2d)));
  line("      ONLY_4D     = ", (conv(s.only_4d)));
  line("      DELTA       = ", (conv(s.delta)));
  line("      SPIN        = ", (conv(s.spin)));
  line("      MODULATION  = ", (conv(s.modulation)));
  line("      RAMPING     = ", format_value("l1", ramp));
  line("      ACCELERATE  = ", format_value("l1", accelerate));
}

void equaltilt(tilt_angles& target, const tilt_angles& source) { target = source; }

template <class T>
void dtilt(double angle, int end, std::span<T, 6> x) {
  using N = num_forms::num<T>;
  if (angle == 0.0) return;
  const double c = std::cos(angle);
  const double s = end == 1 ? std::sin(angle) : -std::sin(angle);
  typename N::local t;
  N::set(t.v, c * x[0] + s * x[2]);
  N::set(x[2], c * x[2] - s * x[0]);
  N::set(x[0], t.v);
  N::set(t.v, c * x[1] + s * x[3]);
  N::set(x[3], c * x[3] - s * x[1]);
  N::set(x[1], t.v);
}

template void dtilt<double>(double, int, std::span<double, 6>);
template void dtilt<polymorphic_taylor::real_8>(double, int, std::span<polymorphic_taylor::real_8, 6>);

void dtiltr_external(double angle, int end, std::span<double, 6> x) { dtilt(angle, end, x); }
void dtiltp_external(double angle, int end, std::span<polymorphic_taylor::real_8, 6> x) { dtilt(angle, end, x); }

double cradf(const magnet_chart& p) { return radfac * crad * (p.p0c * p.p0c * p.p0c); }
double cflucf(const magnet_chart& p) { return cfluc * (p.p0c * p.p0c * p.p0c * p.p0c * p.p0c); }

template <class T>
void b2perp(const magnet_chart& p, std::span<const T, 3> b, std::span<const T, 6> x, const T& delta, T& b2) {
  using N = num_forms::num<T>;
  const double s = *p.dir;
  typename N::local d, e1, e2, e3;
  N::set(d.v, 1.0 + delta);
  N::set(e1.v, s * x[1] / d.v);
  N::set(e2.v, s * x[3] / d.v);
  N::set(e3.v, s * N::root(d.v * d.v - x[1] * x[1] - x[3] * x[3]) / d.v);
  N::set_value(b2, 0.0);
  N::set(b2, b2 + (e1.v * b[2] - e3.v * b[0]) * (e1.v * b[2] - e3.v * b[0]));
  N::set(b2, b2 + (e2.v * b[0] - e1.v * b[1]) * (e2.v * b[0] - e1.v * b[1]));
  N::set(b2, b2 + (b[1] * e3.v - e2.v * b[2]) * (b[1] * e3.v - e2.v * b[2]));
}

template void b2perp<double>(const magnet_chart&, std::span<const double, 3>, std::span<const double, 6>,
                             const double&, double&);
template void b2perp<polymorphic_taylor::real_8>(const magnet_chart&, std::span<const polymorphic_taylor::real_8, 3>,
                                                 std::span<const polymorphic_taylor::real_8, 6>,
                                                 const polymorphic_taylor::real_8&, polymorphic_taylor::real_8&);

void b2perpr(const magnet_chart& p, std::span<const double, 3> b, std::span<const double, 6> x, double delta,
             double& b2) {
  b2perp(p, b, x, delta, b2);
}
void b2perpp(const magnet_chart& p, std::span<const polymorphic_taylor::real_8, 3> b,
             std::span<const polymorphic_taylor::real_8, 6> x, const polymorphic_taylor::real_8& delta,
             polymorphic_taylor::real_8& b2) {
  b2perp(p, b, x, delta, b2);
}

void dd_p() {
  namespace t1 = vok::my_own_1d_tpsa;
  t1::set_my_taylor_no(31);
  t1::my_1d_taylor t;
  t.a[1] = 1.0;
  const t1::my_1d_taylor l = t1::log((1.0 + t * t) + (std::sqrt(2.0) * t) * t1::sqrt(1.0 + t * t / 2.0));
  val_del = 0.0;
  for (std::size_t k = 0; k <= 15; ++k) val_del.a[k] = l.a[2 * k + 1];
}

void make_states_m(double ratio, std::optional<double> a, std::optional<double> charge) {
  pc::make_yoshida();
  muon = ratio;
  const double mass = ratio * electron_mass;
  make_states_0(true);
  if (near_mass(mass, proton_mass)) {
    pc::a_particle = a_proton;
  } else if (near_mass(mass, electron_mass)) {
    pc::a_particle = a_electron;
  } else if (near_mass(mass, muon_mass)) {
    pc::a_particle = a_muon;
  } else if (a) {
    pc::a_particle = *a;
  } else {
    put(record_io::stdout_unit,
        record_io::list_directed_line({" Spin tracking needs the anomalous magnetic moment: it is now set to zero "}));
    pc::a_particle = 0.0;
  }
  initial_charge = charge.value_or(1.0);
}

void make_states_0(bool electron_in) {
  definition::insane_vok = true;
  definition::knob = false;
  definition::setknob = true;
  pc::make_yoshida();

  mytype.fill(std::string());
  const auto name = [](int kind, std::string_view text) {
    mytype[static_cast<std::size_t>(kind + mytype_offset)] = std::string(text);
  };
  name(0, " MARKER");
  name(31, " DRIFT");
  name(32, " DRIFT-KICK-DRIFT");
  name(33, " THIN ELEMENT");
  name(34, " RF CAVITY");
  name(35, " SOLENOID");
  name(36, " KICK-SixTrack-KICK");
  name(37, " MATRIX-KICK-MATRIX");
  name(38, " NORMAL SMI");
  name(39, " SKEW   SMI");
  name(40, " EXACT SECTOR");
  name(41, " MONITOR");
  name(42, " HORIZONTAL MONITOR");
  name(43, " VERTICAL MONITOR");
  name(44, " INSTRUMENT");
  name(45, " ELECTRIC SEPTUM");
  name(46, " TRUE PARAELLEL  BEND");
  name(47, " SOLENOID SIXTRACK");
  name(50, " STRAIGHT EXACT (BEND)");
  name(55, " Nebro Wiggler");
  for (int i = 1; i <= 6; ++i) {
    std::string e(6, '0');
    e[static_cast<std::size_t>(i - 1)] = '1';
    ind_stoc[static_cast<std::size_t>(i)] = e;
  }
  madfac[1] = 1.0;
  for (std::size_t i = 2; i < madfac.size(); ++i) madfac[i] = madfac[i - 1] * static_cast<double>(i - 1);
  madthick = &madkind2;
  madthin_normal = &madkind3n;
  madthin_skew = &madkind3s;
  nstd = 1;
  electron = electron_in;
  metd = 2;
  acc = nullptr;
  accfirst = nullptr;
  paccfirst = nullptr;
  paccthen = nullptr;

  pc::a_particle = electron_in ? a_electron : a_proton;

  tilt.angle[0] = 0.0;
  for (std::size_t n = 1; n < tilt.angle.size(); ++n) tilt.angle[n] = 1.5707963267948966 / static_cast<double>(n);
  tilt.natural = true;

  if (pc::sector_nmul > 0 && firsttime_coef) {
    s_extend_poly::make_scale_knobs(false);
    if (pc::sector_nmul == 11 && pc::sector_nmul_max == 22 && read_sector_info) {
      if (brathune) {
        set_s_e_brathune();
        set_s_b_brathune();
      } else {
        set_s_b();
        set_s_e();
      }
    } else {
      static bool first_recompute = true;  // the notice is written once per process
      if (first_recompute && pc::lielib_print[11] == 1)
        put(record_io::stdout_unit,
            record_io::list_directed_line({" recomputing with new SECTOR_NMUL and sector_nmul_max ", pc::sector_nmul,
                                           pc::sector_nmul_max}));
      first_recompute = false;
      const int saved = da_arrays::lda_used;
      da_arrays::lda_used = 3000;
      recompute_curved_coefficients();
      da_arrays::lda_used = saved;
    }
    firsttime_coef = false;
  } else {
    s_extend_poly::make_scale_knobs(true);
  }

  clear_states();
}

void s_init(const internal_state& state, int no, int np, int* nd2_out, int* npara_out, std::optional<int> clocks) {
  start_packages(state, no, np, nd2_out, npara_out, clocks, false, false);
}

void init_all(const internal_state& state, int no, int np, int* nd2_out, int* npara_out, std::optional<int> clocks) {
  start_packages(state, no, np, nd2_out, npara_out, clocks, true, false);
}

int largest_taylor_order(const internal_state& state, int np) {
  const package_dims d = dims_of(state);
  const int clocks = state.modulation ? 1 : 0;
  // Both engines are started with the same number of variables.
  const int nv = 2 * (d.nd + clocks) + np + d.extra;
  int no = 0;
  while (dabnew::daini_takes(no + 1, nv) && c_dabnew::c_daini_takes(no + 1 + c_tpsa::complex_extra_order, nv)) ++no;
  return no;
}

void init_default(const std::optional<internal_state>& state, int no, int np) {
  const internal_state s = state.value_or(default_k);
  start_packages(s, no, np, nullptr, nullptr, std::nullopt, false, true);
}

}  // namespace vok::s_status

namespace vok::s_extend_poly {

void make_scale_knobs(bool remake) {
  namespace pt = vok::polymorphic_taylor;
  if (remake) pt::k_opt(e_muon_scale, &a_spin_scale);
  pt::a_opt(e_muon_scale, &a_spin_scale);
  pt::dequaldacon(a_spin_scale, 1.0);
  pt::dequaldacon(e_muon_scale, 1.0);
}

}  // namespace vok::s_extend_poly
