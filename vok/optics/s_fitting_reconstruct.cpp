// Phase-space reconstruction at beam-position monitors, moments and
// normalisation.

#include "vok/optics/s_fitting_reconstruct.hpp"

#include <span>
#include <string>
#include <vector>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/matinv.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/tree_element_module.hpp"

namespace vok::s_fitting_new {

namespace {

namespace tl = tpsalie;
namespace pt = polymorphic_taylor;
using record_io::item;

void say(std::initializer_list<item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

std::string name24(const fibre* f) {
  std::string s = f->mag->name.substr(0, 24);
  s.resize(24, ' ');
  return s;
}

// Work objects of one reconstruction, taken at entry and given back on
// every exit.
struct reconstruction_work {
  std::array<pt::real_8, 6> y;
  tl::damap id, m11, m2, m22, m1, ex, sx, sy;
  tl::gmap g;
  s_status::internal_state state;
  std::array<double, 6> orbit{};

  void open() {
    pt::allocpolyn(y);
    for (tl::damap* m : maps()) tl::allocmap(*m);
    tl::allocgmap(g);
    tl::identityequalmap(id, 1);
    // the exchanges of x with px and of y with py
    tl::identityequalmap(sx, 1);
    tl::identityequalmap(sy, 1);
    tpsa::equal(sx.component[1], id.component[2]);
    tpsa::equal(sx.component[2], id.component[1]);
    tpsa::equal(sy.component[3], id.component[4]);
    tpsa::equal(sy.component[4], id.component[3]);
  }
  void close() {
    pt::resetpolyn0(y);
    tl::killgmap(g);
    for (tl::damap* m : maps()) tl::killmap(*m);
  }
  std::array<tl::damap*, 8> maps() { return {&id, &m11, &m2, &m22, &m1, &ex, &sx, &sy}; }

  // m: the map from the reference fibre to the target about the orbit, its
  // constant parts set to 0.
  void map_to(fibre& ref, fibre& target, tl::damap& m) {
    tree_element_module::real_8real_8(
        y, tree_element_module::scdaddo(orbit, std::span<const tpsa::taylor>(id.component.data() + 1, 6)));
    s_tracking::track_fibre_based_p(y, state, ref, &target);
    pt::mapreal_8(m, y);
    const std::array<double, 8> zero{};
    tl::dpokmap(m, zero);
  }

  // Component k of s inv_k(m s) s: the variable k-1 or k+1 (its pair) that
  // gives the reading `m` shows, as a series in the other three.
  void pair_solver(const tl::damap& m, const tl::damap& s, int k) {
    std::array<int, 8> sel{};
    sel[static_cast<std::size_t>(k % 2 == 0 ? k - 2 : k - 1)] = 1;
    tl::equalmap(ex, tl::concat(m, s));
    tl::equalmap(ex, tl::powmap_inv(ex, sel));
    tl::equalmap(ex, tl::concat(ex, s));
    tl::equalmap(ex, tl::concat(s, ex));
    tpsa::equal(g.component[static_cast<std::size_t>(k)], ex.component[static_cast<std::size_t>(k)]);
  }
  // Component k of inv_k(m).
  void partial_inverse(const tl::damap& m, int k) {
    std::array<int, 8> sel{};
    sel[static_cast<std::size_t>(k - 1)] = 1;
    tl::equalmap(ex, tl::powmap_inv(m, sel));
    tpsa::equal(g.component[static_cast<std::size_t>(k)], ex.component[static_cast<std::size_t>(k)]);
  }
};

reconstruction_work& work() {
  static reconstruction_work w;
  return w;
}

int records() { return monitors.allocated ? monitors.size() : 0; }

bool plane_in(int j, std::initializer_list<int> planes) {
  for (int p : planes)
    if (monitors(j).plane.value_or(0) == p) return true;
  return false;
}

// The first valid record after k, cyclically, whose plane is one of planes;
// the previous choice when none is found in one pass.
void next_record(int k, std::initializer_list<int> planes, int& choice) {
  const int n = records();
  for (int step = 1; step <= n; ++step) {
    const int j = s_def_element::mod_n(k + step, n);
    if (detail::usable_monitor(j) && monitors(j).fib != nullptr && plane_in(j, planes)) {
      choice = j;
      return;
    }
  }
}

std::array<double, 4> readings(const std::array<int, 4>& chosen, int t) {
  return {monitors(chosen[0]).data(1, t), monitors(chosen[1]).data(1, t), monitors(chosen[2]).data(3, t),
          monitors(chosen[3]).data(3, t)};
}

}  // namespace

void runo_mom_real_monitors(layout& r, int i, std::array<int, 4>& chosen, std::array<double, 6>& x,
                            const s_status::internal_state& state, int order, int turns) {
  if (!detail::usable_monitor(i) || monitors(i).fib == nullptr) {
    say({" runo_mom_real_monitors: no valid monitor ", i});
    return;
  }
  reconstruction_work& w = work();
  w.state = state + s_status::only_4d0;
  s_status::s_init(w.state, order, 0);
  w.open();
  struct closer {
    reconstruction_work& w;
    ~closer() { w.close(); }
  } closing{w};

  s_fitting::find_orbit_layout_noda(r, x, 1, &w.state, 1e-5);
  const int plane = monitors(i).plane.value_or(0);
  say({plane});
  // the x-reading reference is solved in the arrangement its G is built in
  const bool x_reference = plane == 1 || plane == 3;
  if (x_reference) {
    chosen[0] = i;
    if (plane == 3)
      chosen[2] = i;
    else
      next_record(i, {2}, chosen[2]);
    next_record(i, {1, 3}, chosen[1]);
    if (plane_in(chosen[1], {3}))
      chosen[3] = chosen[1];
    else
      next_record(chosen[2], {2}, chosen[3]);
  } else {
    chosen[2] = i;
    next_record(i, {2, 3}, chosen[3]);
    if (plane_in(chosen[3], {3}))
      chosen[1] = chosen[3];
    else
      next_record(i, {1}, chosen[1]);
    next_record(chosen[3], {1, 3}, chosen[0]);
  }
  for (int c : chosen)
    if (!detail::usable_monitor(c) || monitors(c).fib == nullptr) {
      say({" runo_mom_real_monitors: no neighbour monitor for ", i});
      return;
    }
  // the x pair: the reference and P11 (x reference), or P11 then P1
  fibre* p1 = monitors(x_reference ? chosen[0] : chosen[1]).fib;
  fibre* p11 = monitors(x_reference ? chosen[1] : chosen[0]).fib;
  fibre* p2 = monitors(chosen[2]).fib;
  fibre* p22 = monitors(chosen[3]).fib;
  say({});
  say({name24(p1), name24(p11)});
  say({name24(p2), name24(p22)});
  const auto position = [&r](const fibre* f) {
    int k = 0;
    s_family::locate_fibre(r, f, k);
    return k;
  };
  say({position(p1), position(p11)});
  say({position(p2), position(p22)});

  fibre& ref = x_reference ? *p1 : *p2;
  s_tracking::track_fibre_based_r(x, w.state, *r.start, &ref);
  w.orbit = x;
  // per neighbour: its map from the reference and the component of G it gives
  // (2 and 4 through the exchange of the pair, 1 and 3 by a partial inverse)
  struct piece {
    fibre* target;
    tl::damap* map;
    int component;
  };
  const std::array<piece, 3> pieces =
      x_reference ? std::array<piece, 3>{{{p11, &w.m11, 2}, {p22, &w.m22, 4}, {p2, &w.m2, 3}}}
                  : std::array<piece, 3>{{{p22, &w.m22, 4}, {p1, &w.m1, 2}, {p11, &w.m11, 1}}};
  for (const piece& p : pieces) w.map_to(ref, *p.target, *p.map);
  tl::identityequalgmap(w.g, 1);
  for (const piece& p : pieces) {
    if (p.component % 2 == 0)
      w.pair_solver(*p.map, p.component == 2 ? w.sx : w.sy, p.component);
    else
      w.partial_inverse(*p.map, p.component);
  }
  const int mode = x_reference ? 1 : 2;
  fibre_monitor_data& d = monitors(i);
  int last = std::min(turns, d.phase.n);
  for (int c : chosen) last = std::min(last, monitors(c).data.n);
  if (last >= 1) {
    std::array<double, 4> z = readings(chosen, 1);
    say({z[0], z[1], z[2], z[3]});
    say({d.data(1, 1), d.data(2, 1), d.data(3, 1), d.data(4, 1)});
    invert_monitors(mode, z, w.g);
    say({z[0], z[1], z[2], z[3]});
  }
  say({" M_turn used in Eikonal", m_turn});
  for (int t = 1; t <= last; ++t) {
    std::array<double, 4> z = readings(chosen, t);
    invert_monitors(mode, z, w.g);
    for (int k = 1; k <= 4; ++k) d.phase(k, t) = z[static_cast<std::size_t>(k - 1)];
  }
}

void invert_monitors(int mode, std::array<double, 4>& z, const tl::gmap& g) {
  // per residual component: its series and, per variable, the reading put in
  // its place (-1: the variable stays)
  struct part {
    int k;
    std::array<int, 4> from;
  };
  static const std::array<part, 4> mode_1 = {{{1, {-1, -1, -1, -1}},
                                              {2, {0, 1, -1, -1}},
                                              {3, {0, -1, 2, -1}},
                                              {4, {0, -1, -1, 3}}}};
  static const std::array<part, 4> mode_y = {{{3, {-1, -1, -1, -1}},
                                              {4, {-1, -1, 2, 3}},
                                              {1, {0, -1, 2, -1}},
                                              {2, {-1, 1, 2, -1}}}};
  tl::damap sub;
  tl::gmap res;
  tl::allocmap(sub);
  tl::allocgmap(res, g.count);
  tl::identityequalgmap(res, 1);
  const auto& parts = mode == 1 ? mode_1 : mode_y;
  for (std::size_t n = 0; n < 4; ++n) {
    const part& p = parts[n];
    tpsa::taylor& rk = res.component[static_cast<std::size_t>(p.k)];
    if (n == 0) {
      // the reference's own reading: u_k - z_k
      tpsa::equal(rk, tpsa::varf(-z[static_cast<std::size_t>(p.k - 1)], p.k));
      continue;
    }
    for (int v = 1; v <= 4; ++v) {
      const int f = p.from[static_cast<std::size_t>(v - 1)];
      if (f < 0)
        tpsa::equal(sub.component[static_cast<std::size_t>(v)], tpsa::dputint0(1.0, v));
      else
        tpsa::dequaldacon(sub.component[static_cast<std::size_t>(v)], z[static_cast<std::size_t>(f)]);
    }
    tpsa::equal(rk, tpsa::subs(tl::trxtaylorc(g.component[static_cast<std::size_t>(p.k)], sub), tpsa::dputint0(1.0, p.k)));
  }
  tl::equalgmap(res, tl::gpowmaptpsa(res, -1));
  std::array<double, 100> c{};
  tl::dpekgmap(c, res);
  for (std::size_t k = 0; k < 4; ++k) z[k] = c[k];
  tl::killgmap(res);
  tl::killmap(sub);
}

void runo_mom_monitors(int i, int n) {
  if (!detail::usable_monitor(i)) {
    say({" runo_mom_monitors: no valid monitor ", i});
    return;
  }
  fibre_monitor_data& d = monitors(i);
  if (n < 1 || n > d.phase.n) {
    say({" runo_mom_monitors: turns outside 1..", d.phase.n, n});
    return;
  }
  polymorphic_complextaylor::init_map_cp(2, 2, 0);
  for (int j = 1; j <= 4; ++j)
    for (int k = j; k <= 4; ++k) {
      double s = 0;
      for (int t = 1; t <= n; ++t) s += d.phase(j, t) * d.phase(k, t);
      d.moments(j, k) = s / n;
      d.moments(k, j) = d.moments(j, k);
    }
  // each 2x2 block [[a, b], [c, d]] of the moments becomes [[d, -c], [-b, a]]
  lielib_kolp_vimo::mat6 e{};
  for (int bi = 0; bi < 2; ++bi)
    for (int bj = 0; bj < 2; ++bj) {
      if (bi != bj && !with_c) continue;
      const int r0 = 2 * bi, c0 = 2 * bj;
      e(r0 + 1, c0 + 1) = d.moments(r0 + 2, c0 + 2);
      e(r0 + 1, c0 + 2) = -d.moments(r0 + 2, c0 + 1);
      e(r0 + 2, c0 + 1) = -d.moments(r0 + 1, c0 + 2);
      e(r0 + 2, c0 + 2) = d.moments(r0 + 1, c0 + 1);
    }
  e(5, 5) = e(6, 6) = d.moments(1, 1);
  lielib_kolp_vimo::mat6 cr{}, sa{}, sai{};
  std::array<double, 3> theta{};
  lielib_kolp_vimo::diagonalise_envelope_a(e, cr, sa, sai, theta);
  for (int j = 1; j <= 4; ++j)
    for (int k = 1; k <= 4; ++k) d.a(j, k) = sa(j, k);
  sim_utils::array2d<double> product = d.a_total;
  for (int j = 1; j <= 4; ++j)
    for (int k = 1; k <= 4; ++k) {
      double s = 0;
      for (int l = 1; l <= 4; ++l) s += d.a_total(j, l) * d.a(l, k);
      product(j, k) = s;
    }
  d.a_total = product;
}

void runo_apply_a_on_data(int i) {
  if (!detail::usable_monitor(i)) {
    say({" runo_apply_a_on_data: no valid monitor ", i});
    return;
  }
  fibre_monitor_data& d = monitors(i);
  std::array<double, 16> ai{};
  int ier = 0;
  da_arrays::matinv(d.a.v, ai, 4, 4, ier);
  if (ier != 0) vok_stop(record_io::list_directed_line({" error in matinv ", i}), 999);
  for (int t = 1; t <= d.phase.n; ++t)
    for (int j = 1; j <= 4; ++j) {
      double s = 0;
      for (int k = 1; k <= 4; ++k) s += ai[static_cast<std::size_t>((j - 1) + 4 * (k - 1))] * d.phase(k, t);
      d.normal(j, t) = s;
    }
}

void runo_print_xf(int i, std::string_view filename, std::optional<int> turns) {
  if (!detail::usable_monitor(i)) {
    say({" runo_print_xf: no valid monitor ", i});
    return;
  }
  const fibre_monitor_data& d = monitors(i);
  const int n = std::min(turns.value_or(m_turn), d.phase.n);
  int unit = 0;
  file_handler::kanalnummer(unit, filename);
  for (int t = 1; t <= n; ++t)
    record_io::write_record(unit, record_io::format_line("(4(1x,e15.8))", {d.phase(1, t), d.phase(2, t),
                                                                          d.phase(3, t), d.phase(4, t)}));
  record_io::close_unit(unit);
}

}  // namespace vok::s_fitting_new
