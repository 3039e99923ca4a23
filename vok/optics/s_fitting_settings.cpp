// Magnet-setting files, line reversal, fringe switches and the bend fit.

#include "vok/optics/s_fitting_settings.hpp"

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/optics/s_fitting_walk.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace vok::s_fitting {

namespace {

namespace pt = polymorphic_taylor;
using detail::for_fibres;
using detail::name24;

void say(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

bool has_multipoles(const fibre& c) { return c.mag->bn.allocated && c.mag->an.allocated; }

// One line read and parsed, every target given; false, with the file and
// line named, on any fault.
bool read_line(int unit, std::string_view filename, std::initializer_list<record_io::read_target> targets) {
  std::string line;
  const int rc = record_io::read_record(unit, line);
  const long number = rc < 0 ? record_io::record_number(unit) + 1 : record_io::record_number(unit);
  std::string what;
  if (rc != 0) {
    what = rc < 0 ? "file ends early" : record_io::last_error();
  } else {
    const std::vector<record_io::read_target> t(targets);
    const record_io::read_status s = record_io::list_read_string(line, t);
    if (s.iostat == 0 && s.n_read == static_cast<int>(t.size())) return true;
    what = "cannot read \"" + line + "\"";
  }
  say({" read_bn_an: " + std::string(filename) + " line " + std::to_string(number) + ": " + what});
  return false;
}

void read_settings(layout& r, int unit, std::string_view filename) {
  std::string title;
  if (record_io::read_record(unit, title) != 0) {
    say({" read_bn_an: " + std::string(filename) + " line 1: file ends early"});
    return;
  }
  if (title.size() > 120) title.resize(120);
  record_io::write_record(record_io::stdout_unit, record_io::format_line("(a120)", {title}));
  int n = 0;
  if (!read_line(unit, filename, {&n})) return;
  std::vector<double> bn(static_cast<std::size_t>(std::max(n, 0)) + 1), an(bn.size());
  int count = 0;
  bool ok = true;
  for_fibres(r, [&](fibre& c, int) {
    if (!ok || !has_multipoles(c)) return;
    // the name only helps a reader of the file: magnets go by position
    int m = 0;
    if (!(ok = read_line(unit, filename, {&m}))) return;
    if (m > n) {
      say({" read_bn_an: " + std::string(filename) + " line " + std::to_string(record_io::record_number(unit)) +
               ": order " + std::to_string(m) + " above the file's maximum " + std::to_string(n)});
      ok = false;
      return;
    }
    ++count;
    for (int k = 1; k <= m; ++k) {
      int index = 0;
      if (!(ok = read_line(unit, filename, {&index, &bn[static_cast<std::size_t>(k)], &an[static_cast<std::size_t>(k)]})))
        return;
    }
    for (int k = m; k >= 1; --k) {
      s_family::addp_anbn(c, k, 0, bn[static_cast<std::size_t>(k)]);
      s_family::addp_anbn(c, -k, 0, an[static_cast<std::size_t>(k)]);
    }
  });
  say({count, " magnets settings read"});
}

}  // namespace

void print_bn_an(layout& r, int n, std::string_view title, std::string_view filename) {
  int unit = 0;
  file_handler::kanalnummer(unit, filename);
  record_io::write_record(unit, record_io::format_line("(a120)", {title.substr(0, 120)}));
  record_io::write_record(unit, record_io::list_directed_line({n}));
  int count = 0;
  for_fibres(r, [&](fibre& c, int) {
    if (!has_multipoles(c)) return;
    const element& mag = *c.mag;
    const int m = std::min(mag.p->nmul, n);
    record_io::write_record(unit, record_io::list_directed_line({m, name24(mag)}));
    for (int k = 1; k <= m; ++k) record_io::write_record(unit, record_io::list_directed_line({k, mag.bn(k), mag.an(k)}));
    ++count;
  });
  record_io::close_unit(unit);
  say({count, " magnets settings saved to maximum order ", n});
}

void read_bn_an(layout& r, std::string_view filename) {
  int unit = 0;
  file_handler::kanalnummer(unit, filename);
  read_settings(r, unit, filename);
  record_io::close_unit(unit);
}

void reverse_beam_line(layout& r, std::optional<bool> change_sign) {
  const bool flip = change_sign.value_or(true);
  for_fibres(r, [&](fibre& c, int) {
    *c.dir = -1;
    if (!flip) return;
    element& mag = *c.mag;
    elementp& magp = *c.magp;
    const auto negate = [&](int j) {
      pt::equal(magp.bn(j), -magp.bn(j));
      pt::equal(magp.an(j), -magp.an(j));
      pt::realequal(mag.bn(j), magp.bn(j));
      pt::realequal(mag.an(j), magp.an(j));
    };
    if (has_multipoles(c)) {
      const int nmul = mag.p->nmul;
      for (int j = 1; j <= nmul; ++j) negate(j);
      const double curvature = std::abs(mag.p->b0);
      if (nmul >= 1 && (curvature < 1e-11 || std::abs(std::abs(mag.bn(1)) - curvature) > 1e-11)) negate(1);
      if (nmul > 0) s_family::addp_anbn(c, 1, 1, 0.0);
    }
    if (mag.volt) *mag.volt = -*mag.volt;
    if (magp.volt) pt::equal(*magp.volt, -*magp.volt);
  });
}

void putfringe(layout& r, bool flag) {
  for_fibres(r, [&](fibre& c, int) {
    c.mag->p->permfringe = flag ? 1 : 0;
    c.magp->p->permfringe = flag ? 1 : 0;
  });
}

void putbend_fringe(layout& r, bool flag) {
  for_fibres(r, [&](fibre& c, int) {
    if (c.mag->p->b0 == 0) return;
    c.mag->p->bendfringe = flag;
    c.magp->p->bendfringe = flag;
    say({name24(*c.mag), " changed to ", flag});
  });
}

void fit_all_bends(layout& r, const s_status::internal_state& state) {
  for_fibres(r, [&](fibre& c, int) {
    if (c.mag->p->b0 != 0) fit_bare_bend(c, state);
  });
}

void fit_bare_bend(fibre& f, const s_status::internal_state& state, std::optional<bool> both_in) {
  static std::array<pt::real_8, 6> y;
  constexpr int max_passes = 100;
  const bool both = both_in.value_or(false);
  fibre* second = both ? f.next : nullptr;
  std::vector<fibre*> fit{&f};
  if (second != nullptr) fit.push_back(second);
  for (fibre* c : fit)
    if (!has_multipoles(*c) || c->mag->p->nmul < 1 || c->magp->bn.size() < 1) {
      say({" fit_bare_bend: no dipole coefficient in ", name24(*c->mag)});
      return;
    }
  for (fibre* c : fit) {
    c->magp->bn(1).kind = 3;
    c->magp->bn(1).i = 1;
  }
  polymorphic_complextaylor::init_tpsa_cp(1, 1);
  pt::allocpolyn(y);
  const s_status::internal_state k = s_status::para_rema(state);
  double r0 = 0.01;
  for (int pass = 1;; ++pass) {
    pt::mequaldacon(y, 0.0);
    s_tracking::track_fibre_p(f, y, k);
    if (second != nullptr) s_tracking::track_fibre_p(*second, y, k);
    const double p = pt::getchar(y[1], "0");
    const double d = pt::getchar(y[1], "1");
    const double res = std::abs(p);
    if (d == 0) {
      say({" fit_bare_bend: the exit angle does not depend on the dipole of ", name24(*f.mag)});
      break;
    }
    const double step = -p / d;
    for (fibre* c : fit) {
      c->magp->bn(1).r += step;
      c->mag->bn(1) += step;
      s_family::addp_anbn(*c, 1, 1, 0.0);
    }
    const bool more = res > 1e-6 || (res < r0 && res > 1e-40);
    if (res <= 1e-6) r0 = res;
    if (!more) break;
    if (pass == max_passes) {
      say({" fit_bare_bend: no convergence after ", max_passes, " passes in ", name24(*f.mag)});
      break;
    }
  }
  for (fibre* c : fit) {
    c->magp->bn(1).kind = 1;
    c->magp->bn(1).i = 0;
  }
  pt::resetpolyn0(y);
}

void toggle_verbose() { verbose = !verbose; }

}  // namespace vok::s_fitting
