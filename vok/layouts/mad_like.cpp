// Construction settings: reference particle, default integrator, pointer
// record and the constants of the field-map kinds.

#include "vok/integrators/s_def_kind.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_tracking.hpp"

#include <cmath>

#include "record_io/units.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/beam_beam_vok.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::mad_like {

namespace pc = vok::precision_constants;
namespace ss = vok::s_status;

namespace {

constexpr double proton_mass = 0.9382720813;      // GeV
constexpr double electron_mass = 0.0005109989461;  // GeV

double particle_mass() { return ss::electron ? ss::muon * electron_mass : proton_mass; }

// A real argument counts only when positive: the library stores it negated
// and takes a negative value for "given".
bool given(const std::optional<double>& x) { return x && -*x < 0; }

// Everything else from p0c; the radiation constants are those of the
// library whatever the particle.
void derive_reference(double p, double m) {
  p0c = std::abs(p);
  energy = std::sqrt(p0c * p0c + m * m);
  kinetic = energy - m;
  beta0 = std::sqrt(kinetic * kinetic + 2 * kinetic * m) / energy;
  brho = 10 * std::sqrt(energy * energy - m * m) / 2.99792458;
  gamma0i = beta0 * m / p0c;
  gambet = (m / p0c) * (m / p0c);
  mc2 = m;
  ss::crad = 1.4079282374889012e-05;
  ss::cfluc = 4.132273441796212e-11;
}

void set_wedge() {
  if (s_def_kind::mad8_wedge) {
    s_def_kind::wedge_coeff[1] = 1.25;
    s_def_kind::wedge_coeff[2] = 1.5;
  } else {
    s_def_kind::wedge_coeff[1] = 1.0;
    s_def_kind::wedge_coeff[2] = 1.0;
  }
}

void aim_pointers() {
  polymorphic_complextaylor::set_da_pointers();
  pc::global_switches& c = pc::c_;
  c.np_pol = &s_def_element::np_pol;
  c.dronquel = &s_def_kind::dronquel;
  c.wherelost = &pc::wherelost;
  c.madkind2 = &ss::madkind2;
  c.madkind3n = &ss::madkind3n;
  c.madkind3s = &ss::madkind3s;
  c.nstd = &ss::nstd;
  c.metd = &ss::metd;
  c.madlength = &ss::madlength;
  c.mad = &ss::mad;
  c.exact_model = &ss::exact_model;
  c.always_exactmis = &s_def_element::always_exactmis;
  c.always_knobs = &s_extend_poly::always_knobs;
  c.recirculator_cheat = &s_def_element::recirculator_cheat;
  c.sixtrack_compatible = &pc::sixtrack_compatible;
  c.cavity_totalpath = &ss::cavity_totalpath;
  c.highest_fringe = &pc::highest_fringe;
  c.do_beam_beam = &beam_beam_vok::do_beam_beam;
  c.fibre_dir = &fibre_dir;
  c.initial_charge = &ss::initial_charge;
  c.fibre_flip = &fibre_flip;
  c.eps_pos = &s_fibre_bundle::eps_pos;
  c.sector_nmul = &pc::sector_nmul;
  c.wedge_coeff = &s_def_kind::wedge_coeff;
  c.mad8_wedge = &s_def_kind::mad8_wedge;
  c.electron = &ss::electron;
  c.muon = &ss::muon;
  c.compute_stoch_kick = &ss::compute_stoch_kick;
  c.feed_p0c = &s_def_element::feed_p0c;
  c.always_exact_patching = &s_tracking::always_exact_patching;
  c.old_implementation_of_sixtrack = &s_def_kind::old_implementation_of_sixtrack;
  c.phase0 = &s_def_kind::phase0;
  c.ndpt_kesp = &pc::ndpt_kesp;
}

struct args {
  std::optional<double> energy, kinetic, p0c, brho, beta;
  std::optional<bool> noisy;
  std::optional<int> method, step;
};

void take_switches(const args& a) {
  if (a.noisy) verbose = *a.noisy;
  if (a.method) ss::metd = *a.method;
  if (a.step) ss::nstd = *a.step;
  setmad = true;
}

// The last of energy, kinetic, rigidity and velocity given replaces the
// momentum computed so far.
void reference_from(const args& a) {
  const double m = particle_mass();
  double p = a.p0c ? -*a.p0c : 0.0;
  if (given(a.energy)) p = std::sqrt(*a.energy * *a.energy - m * m);
  if (given(a.kinetic)) p = std::sqrt((*a.kinetic + m) * (*a.kinetic + m) - m * m);
  if (given(a.brho)) p = 0.299792458 * *a.brho;
  if (given(a.beta)) p = m * *a.beta / std::sqrt(1 - *a.beta * *a.beta);
  derive_reference(p, m);
}

void set_up_mad_list() {
  if (mad_list_killed && !madx) {
    s_fibre_bundle::set_up(mad_list);
    mad_list_killed = false;
  }
}

}  // namespace

void set_madx(std::optional<double> energy_in, std::optional<double> kinetic_in, std::optional<double> p0c_in,
              std::optional<double> brho_in, std::optional<double> beta_in, std::optional<bool> noisy,
              std::optional<int> method, std::optional<int> step) {
  const args a{energy_in, kinetic_in, p0c_in, brho_in, beta_in, noisy, method, step};
  set_wedge();
  aim_pointers();
  take_switches(a);
  reference_from(a);
  madx = false;
}

void set_mad(std::optional<double> energy_in, std::optional<double> kinetic_in, std::optional<double> p0c_in,
             std::optional<double> brho_in, std::optional<double> beta_in, std::optional<bool> noisy,
             std::optional<int> method, std::optional<int> step) {
  const args a{energy_in, kinetic_in, p0c_in, brho_in, beta_in, noisy, method, step};
  set_wedge();
  aim_pointers();
  take_switches(a);
  set_up_mad_list();
  reference_from(a);
}

void set_mad_v(double energy_in, double kinetic_in, double p0c_in, double brho_in, double beta_in, bool noisy,
               int method, int step) {
  ss::metd = method;
  ss::nstd = step;
  set_up_mad_list();
  verbose = noisy;
  setmad = true;
  const double m = particle_mass();
  double p = p0c_in;
  if (beta_in < 0) {
    const double b = -beta_in;
    p = m * b / std::sqrt(1 - b * b);
  } else if (brho_in < 0) {
    p = 0.299792458 * -brho_in;
  } else if (kinetic_in < 0) {
    const double t = -kinetic_in;
    p = std::sqrt((t + m) * (t + m) - m * m);
  } else if (energy_in < 0) {
    p = std::sqrt(energy_in * energy_in - m * m);
  }
  derive_reference(p, m);
}

void get_energy(double& energy_out, double& kinetic_out, double& brho_out, double& beta0_out, double& p0c_out) {
  energy_out = energy;
  kinetic_out = kinetic;
  brho_out = brho;
  beta0_out = beta0;
  p0c_out = p0c;
}

void get_gam(double& gamma0i_out, double& gambet_out) {
  gamma0i_out = gamma0i;
  gambet_out = gambet;
}

void get_one(double* mass_out, double* energy_out, double* kinetic_out, double* brho_out, double* beta0_out,
             double* p0c_out, double* gamma0i_out, double* gambet_out) {
  if (mass_out) *mass_out = mc2;
  if (energy_out) *energy_out = energy;
  if (kinetic_out) *kinetic_out = kinetic;
  if (brho_out) *brho_out = brho;
  if (beta0_out) *beta0_out = beta0;
  if (p0c_out) *p0c_out = p0c;
  if (gamma0i_out) *gamma0i_out = gamma0i;
  if (gambet_out) *gambet_out = gambet;
}

void set_pointers() { aim_pointers(); }

void clean_up() { record_io::write_record(record_io::stdout_unit, " Clean_up disable: no worry "); }

void set_pancake_constants(int nstc_in, double angc_in, double xc_in, double dc_in, double vc_in, double hc_in,
                           double lc_in, double hd_in, double ld_in, bool xprime, std::string_view filec_in) {
  nstc = nstc_in;
  angc = angc_in;
  xc = xc_in;
  dc = dc_in;
  vc = vc_in;
  hc = hc_in;
  lc = lc_in;
  hd = hd_in;
  ld = ld_in;
  xprime_pancake = xprime;
  std::string name(filec_in.substr(0, 24));
  const std::size_t last = name.find_last_not_of(' ');
  name.resize(last == std::string::npos ? 0 : last + 1);
  filec = name;
}

void set_tovin_constants(double angc_in, double xc_in, double dc_in, double vc_in, double hc_in, bool xprime,
                         int m_tovin, int n_tovin) {
  angc = angc_in;
  xc = xc_in;
  dc = dc_in;
  vc = vc_in;
  hc = hc_in;
  xprime_tovin = xprime;
  s_def_kind::m_tovin = m_tovin;
  s_def_kind::n_tovin = n_tovin;
}

}  // namespace vok::mad_like
