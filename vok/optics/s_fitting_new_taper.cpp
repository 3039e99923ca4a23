// Tapering: magnets set to the energy of the particle that passes them.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/optics/s_fitting_new.hpp"
#include "vok/optics/s_fitting_orbit_impl.hpp"

namespace vok::s_fitting_new {

namespace {
work W;
work WE;
}  // namespace

namespace {
bool never_tapered(const fibre& f) {
  const int k = f.mag->kind;
  return k == 34 || k == 30 || k == 31;
}

}  // namespace

void retaper_fibre(fibre& f, double delta) {
  if (f.mag == nullptr || never_tapered(f)) return;
  s_family::work_fibre(W, f);
  // a magnet never tapered stands at its own energy
  const double from = f.mag->taper_energy > 0 ? f.mag->taper_energy : W.energy;
  s_def_element::work_0(WE, 1);
  s_def_element::find_energy(WE, std::nullopt, from);
  s_family::fibre_work(f, WE);
  f.mag->taper_energy = W.energy + delta * W.p0c;
  s_def_element::work_0(WE, -1);
  s_def_element::find_energy(WE, std::nullopt, f.mag->taper_energy);
  s_family::fibre_work(f, WE);
}

void untaper(fibre& fibre1) {
  layout* ring = fibre1.parent_layout;
  const int n = ring != nullptr ? ring->n.value_or(0) : 0;
  fibre* f = &fibre1;
  for (int i = 0; i < n && f != nullptr; ++i, f = f->next) retaper_fibre(*f, 0);
}

namespace {

namespace pc = precision_constants;
namespace od = s_fitting::orbit_detail;
using vec = std::array<double, 6>;

void say(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

// One turn from fibre1, retapering every magnet for v before tracking it;
// false at a loss.
bool tapered_walk(fibre& fibre1, vec& v, const s_status::internal_state& state) {
  const int n = fibre1.parent_layout->n.value_or(0);
  fibre* f = &fibre1;
  for (int i = 0; i < n && f != nullptr; ++i, f = f->next) {
    retaper_fibre(*f, v[4]);
    vok_spin::track_layout_flag_spint12r_x(v, state, f, f->next);
    if (!pc::check_stable) return false;
  }
  return true;
}

bool tapering_failed(std::initializer_list<record_io::item> line) {
  s_status::radfac = 1.0;
  say(line);
  return false;
}

}  // namespace

void find_orbit_tapering(vec& fix, double eps, const s_status::internal_state& state, fibre& fibre1) {
  layout& ring = *fibre1.parent_layout;
  if (ring.nodes == nullptr) vok_multiparticle::make_node_layout(ring);
  const od::aperture_guard aperture;
  double xdix0 = 0.01;
  vec x{}, y{};
  for (int pass = 1;; ++pass) {
    x = fix;
    if (!tapered_walk(fibre1, x, state)) {
      tapering_failed({"tapering failed in FIND_ORBIT_tapering 1", pass});
      return;
    }
    od::mat6 mx{};
    for (int sign : {1, -1})
      for (int j = 0; j < 6; ++j) {
        y = fix;
        y[j] += sign * eps;
        if (!tapered_walk(fibre1, y, state)) {
          tapering_failed({sign > 0 ? "tapering failed in FIND_ORBIT_tapering 2" : "tapering failed in FIND_ORBIT_tapering 3",
                           pass, j + 1});
          return;
        }
        for (int i = 0; i < 6; ++i) mx[i][j] += sign * 0.5 * y[i] / eps;
      }
    vec dix{};
    for (int i = 0; i < 6; ++i) dix[i] = fix[i] - x[i];
    if (!od::newton_correction(mx, dix, 6)) {
      pc::messagelost = " Inversion failed in FIND_ORBIT_LAYOUT_noda";
      pc::check_stable = false;
      return;
    }
    double xdix = 0;
    for (int i = 0; i < 6; ++i) {
      fix[i] += dix[i];
      xdix += std::abs(dix[i]);
    }
    const od::newton_outcome out = od::newton_decide(xdix, xdix0, pass, vok_spin::item_min);
    if (out == od::newton_outcome::next) continue;
    if (out == od::newton_outcome::limit) {
      tapering_failed({"Maximum number of iterations in find_orbit without TPSA"});
      pc::check_stable = false;
      return;
    }
    break;
  }
  x = fix;
  if (!tapered_walk(fibre1, x, state)) {
    tapering_failed({"tapering failed in FIND_ORBIT_tapering 4"});
    return;
  }
  fix = x;
}

void taper(fibre& fibre1, vec& fix, int nsteps, const s_status::internal_state& state, double eps,
           std::optional<std::string_view> file) {
  layout& ring = *fibre1.parent_layout;
  const int n = ring.n.value_or(0);
  fibre* f = ring.start;
  for (int i = 0; i < n && f != nullptr; ++i, f = f->next) {
    s_family::work_fibre(W, *f);
    f->mag->taper_energy = W.energy;
  }
  vec x = fix;
  for (int i = 1; i <= nsteps; ++i) {
    s_status::radfac = static_cast<double>(i) / nsteps;
    say({"iteration ", i});
    find_orbit_tapering(x, eps, state, fibre1);
    if (!pc::check_stable) {
      tapering_failed({"tapering failed "});
      return;
    }
  }
  say({"tapering apparently succesful "});
  if (file && file->substr(0, 6) != "nofile") {
    std::string name(*file);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    say({" printing tapered closed orbit on file ", name});
    int unit = 0;
    file_handler::kanalnummer(unit, name);
    static const record_io::compiled_format six("(6(1x,g12.5))");
    static const record_io::compiled_format seven("(7(1x,g12.5))");
    const auto write_six = [&](int u) {
      record_io::write_formatted(u, six, {x[0], x[1], x[2], x[3], x[4], x[5]});
    };
    write_six(unit);
    write_six(record_io::stdout_unit);
    fibre* p = &fibre1;
    for (int i = 0; i < n && p != nullptr; ++i, p = p->next) {
      vok_spin::track_layout_flag_spint12r_x(x, state, p, p->next);
      const double s_next = p->next != nullptr && p->next->first_node != nullptr ? p->next->first_node->s[1] : 0.0;
      record_io::write_formatted(unit, seven, {s_next, x[0], x[1], x[2], x[3], x[4], x[5]});
    }
    write_six(record_io::stdout_unit);
    record_io::close_unit(unit);
  }
  fix = x;
}

}  // namespace vok::s_fitting_new
