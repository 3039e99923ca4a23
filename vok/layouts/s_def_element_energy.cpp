// Energy records of the reference particle and their assignment to and from
// both forms of a magnet.

#include <cmath>
#include <optional>
#include <string>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/integrators/nebro_wiggler.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_def_element_forms.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::s_def_element {

namespace {

constexpr double electron_mass = 0.0005109989461;
constexpr double proton_mass = 0.9382720813;
constexpr double crad_value = 1.4079282374889012e-05;
constexpr double cfluc_value = 4.132273441796212e-11;

void say(int unit, std::initializer_list<record_io::item> items) {
  record_io::write_record(unit, record_io::list_directed_line(items));
}

bool positive(const std::optional<double>& x) { return x && *x > 0; }

void scale_wiggler(nebro& o, double p0c_old, double p0c_new, int power) {
  nebro_wiggler::scale_nebror(o, p0c_old, p0c_new, power);
}
void scale_wiggler(nebrop& o, double p0c_old, double p0c_new, int power) {
  nebro_wiggler::scale_nebrop(o, p0c_old, p0c_new, power);
}

template <class E>
void rescale_magnet(E& el, const work& w) {
  magnet_chart& p = *el.p;
  if (!w.rescale) {
    p.p0c = w.p0c;
    return;
  }
  if (w.p0c == 0) {
    // the ratio would divide by zero: the magnet is left as it is
    say(record_io::stdout_unit, {" a work record of p0c 0 cannot rescale magnet ", el.name});
    return;
  }
  double f = 1;
  const double ratio = p.p0c / w.p0c;
  for (int k = 0; k < std::abs(w.power); ++k) f *= ratio;
  if (w.power < 0) f = 1 / f;
  if (p.nmul != 0) {
    for (int n = 1; n <= p.nmul; ++n) {
      forms::scale(el.bn(n), f);
      forms::scale(el.an(n), f);
    }
    if (el.kind != 31) {
      if constexpr (forms::polymorphic<E>) {
        polymorphic_taylor::equal(el.bn(1), polymorphic_taylor::iscmul(1, el.bn(1)) + 0.0);
      }
      forms::refresh_derived(el);
    }
  }
  if (el.b_sol) forms::scale(*el.b_sol, f);
  if (el.kind == 55 && el.wi) scale_wiggler(*el.wi, p.p0c, w.p0c, w.power);
}

}  // namespace

void find_energy(work& w, std::optional<double> kinetic, std::optional<double> energy, std::optional<double> p0c,
                 std::optional<double> brho, std::optional<double> beta0, std::optional<double> gamma0) {
  const double m = s_status::electron ? s_status::muon * electron_mass : proton_mass;
  double p = p0c ? std::abs(*p0c) : 0.0;
  if (positive(energy)) p = std::sqrt(*energy * *energy - m * m);
  if (positive(kinetic)) p = std::sqrt((m + *kinetic) * (m + *kinetic) - m * m);
  if (positive(brho)) p = 0.299792458 * *brho;
  if (positive(beta0)) p = m * *beta0 / std::sqrt(1 - *beta0 * *beta0);
  if (positive(gamma0)) p = std::sqrt((*gamma0 * m) * (*gamma0 * m) - m * m);
  const double e = std::sqrt(p * p + m * m);
  const double kin = e - m;
  const double beta = std::sqrt(kin * kin + 2 * kin * m) / e;
  const double rigidity = std::sqrt(e * e - m * m) * 10 / 2.99792458;
  s_status::crad = crad_value;
  s_status::cfluc = cfluc_value;
  if (verbose) {
    say(record_io::stdout_unit, {" p0c = ", p});
    say(record_io::stdout_unit, {" GAMMA0 = ", std::sqrt(e * e / (m * m))});
    say(record_io::stdout_unit, {" BRHO = ", rigidity});
    say(record_io::stdout_unit, {"CRAD AND CFLUC ", s_status::crad, s_status::cfluc});
  }
  w.beta0 = beta;
  w.energy = e;
  w.kinetic = kin;
  w.p0c = p;
  w.brho = rigidity;
  w.gamma0i = p == 0 ? 1.0 : beta * m / p;  // at rest beta / p has the limit 1 / m
  w.gambet = (m / p) * (m / p);
  w.mass = m;
}

void work_0(work& w, int i) { w = work{.rescale = i != 0, .power = i}; }

void work_r(work& w, double x) {
  if (feed_p0c)
    find_energy(w, std::nullopt, std::nullopt, w.p0c + x);
  else
    find_energy(w, std::nullopt, w.energy + x);
}

void work_el(work& w, const element& el) {
  work_0(w, w.power);
  find_energy(w, std::nullopt, std::nullopt, el.p->p0c);
}

void work_elp(work& w, const elementp& el) {
  work_0(w, w.power);
  find_energy(w, std::nullopt, std::nullopt, el.p->p0c);
}

void el_work(element& el, const work& w) { rescale_magnet(el, w); }
void elp_work(elementp& el, const work& w) { rescale_magnet(el, w); }

work unaryw_w(const work& w) {
  work r = w;
  r.rescale = false;
  return r;
}

void print_work(const work& w, int unit) {
  say(unit, {"Beta0 = ", w.beta0});
  say(unit, {"Mass  = ", w.mass});
  say(unit, {"Energy = ", w.energy});
  say(unit, {"Kinetic Energy = ", w.kinetic});
  say(unit, {"p0c = ", w.p0c});
  say(unit, {"gamma  = ", 1 / w.gamma0i});
  say(unit, {"p0c = ", w.p0c});
  say(unit, {"brho = ", w.brho});
  say(unit, {"rescale and power = ", w.rescale, w.power});
}

}  // namespace vok::s_def_element
