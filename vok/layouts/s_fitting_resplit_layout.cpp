// Resplitting of layouts: method and steps of every magnet from its focusing
// and curvature, the way back, the odd-method recut, and the orbit error of
// a splitting scheme in a bend.


#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/nebro_wiggler.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_split.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/s_fitting_resplit.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/optics/s_fitting.hpp"

namespace vok {

namespace {

namespace pc = vok::precision_constants;
namespace sf = vok::s_fitting;
namespace se = vok::s_def_element;

void put(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

bool eligible(const element& el) {
  if (!el.recut) return false;
  switch (el.kind) {
    case 31: case 32: case 34: case 35: case 36: case 37: case 40: case 46: case 47: case 52: case 55:
      return true;
    default:
      return false;
  }
}

// The fibres walked: the layout's in order, or its tied universe's.
std::vector<fibre*> fibres_of(layout& r, bool universe) {
  std::vector<fibre*> out;
  if (universe && r.parent_universe) {
    mad_universe& u = *r.parent_universe;
    if (u.fibre_count.value_or(0) == 0) s_fibre_bundle::tie_mad_universe(u);
    const int n = u.fibre_count.value_or(0);
    fibre* c = u.start ? u.start->start : nullptr;
    for (int i = 0; i < n && c; ++i, c = c->universe_next) out.push_back(c);
    return out;
  }
  fibre* c = r.start;
  const int n = r.n.value_or(0);
  for (int i = 0; i < n && c; ++i, c = c->next) out.push_back(c);
  return out;
}

void kill_nodes_of(mad_universe& u, std::vector<layout*>* killed) {
  layout* l = u.start;
  const int n = u.n.value_or(0);
  for (int i = 0; i < n && l; ++i, l = l->next) {
    if (l->nodes && killed) killed->push_back(l);
    s_fibre_bundle::kill_node_layout(l->nodes);
  }
}

// Kills the node layouts the resplit invalidates; returns those to rebuild
// (none in the fitting-universe case).
std::vector<layout*> kill_node_layouts(layout& r) {
  std::vector<layout*> rebuild;
  if (sf::m_u && sf::m_t && sf::m_t->start && sf::m_t->start->nodes) {
    kill_nodes_of(*sf::m_u, nullptr);
    kill_nodes_of(*sf::m_t, nullptr);
  } else if (r.parent_universe) {
    kill_nodes_of(*r.parent_universe, &rebuild);
  } else {
    if (r.nodes) rebuild.push_back(&r);
    s_fibre_bundle::kill_node_layout(r.nodes);
  }
  return rebuild;
}

bool selected(const fibre& c, const fibre* fib, std::optional<bool> useknob) {
  if (fib && &c != fib) return false;
  if (useknob && c.magp && c.magp->knob != *useknob) return false;
  return true;
}

// New method or steps reach the kind object and the polymorphic twin.
void refresh(fibre& c) {
  se::add_anbnr(*c.mag, 1, 1, 0.0);
  se::cop_el_elp(*c.mag, *c.magp);
}

struct totals {
  int count = 0;
  int n2 = 0, t2 = 0, n4 = 0, t4 = 0, n6 = 0, t6 = 0;
  long nst_sum = 0;
};

totals count_steps(const std::vector<fibre*>& fibres) {
  totals t;
  for (fibre* c : fibres) {
    const element& el = *c->mag;
    const magnet_chart& p = *el.p;
    t.nst_sum += p.nst;
    if (!eligible(el)) continue;
    ++t.count;
    if (p.method == 2) {
      ++t.n2;
      t.t2 += p.nst;
    } else if (p.method == 4) {
      ++t.n4;
      t.t4 += 3 * p.nst;
    } else if (p.method == 6) {
      ++t.n6;
      t.t6 += 7 * p.nst;
    }
  }
  return t;
}

void print_totals(std::string_view head, int cut_count, const totals& t) {
  put({head, cut_count});
  put({"METHOD 2 ", t.n2, t.t2});
  put({"METHOD 4 ", t.n4, t.t4});
  put({"METHOD 6 ", t.n6, t.t6});
  put({"number of Slices ", t.t2 + t.t4 + t.t6});
  put({"Total NST ", static_cast<int>(t.nst_sum)});
}

// Step-count parity: even asked, odd asked (unless nebro_even), or the
// magnet's own even flag.
int parity(int nst, std::optional<bool> even, bool own_even) {
  if ((even && *even) || own_even) return nst % 2 == 1 ? nst + 1 : nst;
  if (even && !*even && !sf::nebro_even) return nst % 2 == 0 ? nst + 1 : nst;
  return nst;
}

// A resplit without thi asked the terminal for thi, sexr and xbend; a run
// asks no one and takes the answer given without a terminal (THI<0: stop).
bool ask(double& thi, double& /*sexr*/, double& /*xbend*/) {
  thi = -1;
  return false;
}

struct resplit_args {
  std::optional<bool> even;
  const std::array<int, 2>* lim;
  const std::array<int, 2>* lim_wiggler;
  std::optional<double> lmax;
  fibre* fib;
  std::optional<bool> useknob;
};

struct resplit_sums {
  int bend_total = 0;
  double sext_total = 0;
};

void resplit_one(fibre& c, double thi, double sexr, double xbend, const resplit_args& a, layout& r,
                 resplit_sums& sums) {
  element& el = *c.mag;
  magnet_chart& p = *el.p;
  const int nmul = p.nmul;
  const double j = nmul >= 1 ? std::abs(el.bn(1)) + std::abs(el.an(1)) : 0.0;
  double t = 0;
  double s = 0;
  if (nmul >= 2) {
    const double q = std::sqrt(el.bn(2) * el.bn(2) + el.an(2) * el.an(2));
    if (nmul >= 3 && sexr > 0) s = sexr * std::sqrt(el.bn(3) * el.bn(3) + el.an(3) * el.an(3));
    t = q + s;
  }
  if ((el.kind == 35 || el.kind == 47) && el.b_sol) t += 0.25 * *el.b_sol * *el.b_sol;
  if (el.kind == 40 && el.electric && el.mr10 && el.mr10->ae.size() >= 2 && el.mr10->be.size() >= 2) {
    const double e2 = el.mr10->be(2);
    const double f2 = el.mr10->ae(2);
    t += std::sqrt(e2 * e2 + f2 * f2) * pc::volt_c / p.p0c;
  }
  int wiggler_min = 0;
  if (el.kind == 55 && el.wi) {
    double q = 0;
    nebro_wiggler::eval_thin_q(*el.wi, q, wiggler_min);
    t += q;
  }
  double gg = (std::abs(t) + j * j) * el.l / thi;
  sums.sext_total += std::abs(s) * el.l / thi;

  int metb = 0;
  if (xbend > 0) {
    const bool morlan_dk = el.kind == 40 && el.mr10 && el.mr10->driftkick.value_or(false);
    const bool strex_dk = (el.kind == 46 || el.kind == 50) && el.k16 && el.k16->driftkick.value_or(false);
    if (morlan_dk || strex_dk || (j != 0 && sf::radiation_bend_split)) {
      std::array<double, 7> gf{};
      check_bend(el.l, gg, j, xbend, gf, metb);
      const double need = gf[static_cast<std::size_t>(metb - 1)];
      if (need > gg) {
        gg = need;
        sums.bend_total += static_cast<int>(gg);
      } else {
        metb = 0;
      }
    }
  }
  if (el.kind == 55) gg = std::max(gg, static_cast<double>(wiggler_min));

  const bool wiggler = el.kind == 55;
  const std::array<int, 2>* lim = wiggler ? a.lim_wiggler : a.lim;
  const std::array<int, 2> limits =
      lim ? *lim
          : (wiggler ? nebro_wiggler::limit_neb : std::array<int, 2>{pc::limit_int0[1], pc::limit_int0[2]});
  const int n = static_cast<int>(gg);
  if (n < limits[0] || metb == 2) {
    p.method = 2;
    p.nst = std::max(n, 1);
  } else if (n < limits[1] || metb == 4) {
    p.method = 4;
    p.nst = std::max(n / 3, 1);
  } else {
    p.method = 6;
    p.nst = std::max(n / 7, 1);
  }
  p.nst = parity(p.nst, a.even, el.even);
  r.cut_count = r.cut_count.value_or(0) + 1;

  if (a.lmax) {
    const double lmax = std::abs(*a.lmax);
    const bool too_long = p.ld / p.nst > lmax * sf::fuzzy_split;
    if (sf::resplit_cutting == 1 && el.kind == 31 && too_long) {
      p.nst = parity(static_cast<int>(p.ld / lmax) + 1, a.even, el.even);
    } else if ((sf::resplit_cutting == 2 || sf::resplit_cutting == -2) && too_long) {
      p.nst = std::max(p.nst, parity(static_cast<int>(p.ld / lmax) + 1, a.even, el.even));
    }
  }
  refresh(c);
  if (sf::resplit_cutting != 0 || gg > 0) sf::max_ds = std::max(sf::max_ds, el.l / p.nst);
}

}  // namespace

void thin_lens_resplit(layout& r, std::optional<double> thi_in, std::optional<bool> even,
                       const std::array<int, 2>* lim, const std::array<int, 2>* lim_wiggler,
                       std::optional<double> lmax, std::optional<double> xbend_in, std::optional<double> sexr_in,
                       fibre* fib, std::optional<bool> useknob, std::optional<bool> universe) {
  const int c = sf::resplit_cutting;
  if (c != 0 && c != 1 && c != 2 && c != -2) {
    vok_stop(record_io::list_directed_line({" resplit_cutting must be 0, 1, 2 or -2 ", c}), 988);
  }
  const int print12 = pc::lielib_print[12];
  pc::lielib_print[12] = 0;
  const bool fitting = sf::m_u && sf::m_t && sf::m_t->start && sf::m_t->start->nodes;
  const std::vector<layout*> rebuild = kill_node_layouts(r);
  const std::vector<fibre*> fibres = fibres_of(r, universe.value_or(false));
  const bool print = pc::lielib_print[14] == 1;

  double thi = thi_in.value_or(r.thin_factor.value_or(0));
  double sexr = sexr_in.value_or(0);
  double xbend = xbend_in.value_or(-1);
  const bool interactive = thi <= 0;
  bool go_on = interactive ? ask(thi, sexr, xbend) : true;

  const resplit_args a{even, lim, lim_wiggler, lmax, fib, useknob};
  bool first = true;
  while (true) {
    const totals before = count_steps(fibres);
    r.cut_count = before.count;
    if (print) print_totals("Previous of cutable Elements ", before.count, before);
    if (first && !go_on) {
      pc::lielib_print[12] = print12;
      return;
    }
    if (!go_on) break;
    first = false;
    r.thin_factor = thi;
    r.cut_count = 0;
    resplit_sums sums;
    for (fibre* f : fibres) {
      if (!selected(*f, fib, useknob) || !eligible(*f->mag)) continue;
      resplit_one(*f, thi, sexr, xbend, a, r, sums);
    }
    if (print) {
      print_totals("Present of cutable Elements ", r.cut_count.value_or(0), count_steps(fibres));
      put({"Total NST due to Bend Closed Orbit ", sums.bend_total});
      if (sf::radiation_bend_split) put({"Restricted to method=2 for radiation or spin "});
      put({"Total NST due to Sextupoles ", sums.sext_total});
      put({"Biggest ds ", sf::max_ds});
    }
    if (!interactive) break;
    go_on = ask(thi, sexr, xbend);
  }
  if (!fitting) {
    for (layout* l : rebuild) vok_multiparticle::make_node_layout(*l);
  }
  pc::lielib_print[12] = print12;
}

void thin_lens_restart(layout& r, fibre* fib, std::optional<bool> useknob, std::optional<bool> universe,
                       std::optional<bool> all) {
  kill_node_layouts(r);
  r.cut_count = 0;
  const std::vector<fibre*> fibres = fibres_of(r, universe.value_or(false));
  int count = 0;
  long nst_sum = 0;
  for (fibre* f : fibres) {
    element& el = *f->mag;
    const bool pick = (fib || useknob) ? selected(*f, fib, useknob) : (all.value_or(false) || el.recut);
    if (pick) {
      switch (el.kind) {
        case 31: case 32: case 34: case 35: case 36: case 37: case 40: case 46: case 47: case 55:
          el.p->method = 2;
          el.p->nst = 1;
          ++count;
          refresh(*f);
          break;
        case 56:
          break;
        default:
          el.p->nst = 1;
          if (el.bn.allocated) se::add_anbnr(el, 1, 1, 0.0);
          se::cop_el_elp(el, *f->magp);
          break;
      }
    }
    nst_sum += el.p->nst;
  }
  r.cut_count = count;
  if (pc::lielib_print[14] == 1) {
    put({"Present of cutable Elements ", count});
    put({"METHOD 2 ", count, count});
    put({"METHOD 4 ", 0, 0});
    put({"METHOD 6 ", 0, 0});
    put({"number of Slices ", count});
    put({"Total NST ", static_cast<int>(nst_sum)});
  }
}

namespace {

// The odd-method factor of the kind object, when the kind keeps one.
std::optional<int>* odd_factor(element& el) {
  if (el.kind == 37 && el.t7) return &el.t7->kick_spacing;
  if ((el.kind == 46 || el.kind == 50) && el.k16) return &el.k16->kick_spacing;
  if (el.kind == 40 && el.mr10) return &el.mr10->kick_spacing;
  if (el.k2) return &el.k2->f;
  return nullptr;
}

int nearest(double x) { return static_cast<int>(std::lround(x)); }

}  // namespace

void recut_kind7_one(fibre& f, double lmax, bool drift, int& converted_count, int& odd_count) {
  if (f.parent_layout) kill_node_layouts(*f.parent_layout);
  element& el = *f.mag;
  magnet_chart& p = *el.p;
  bool changed = false;
  if (drift && el.kind == 31) {
    p.nst = std::max(nearest(el.l / lmax), 1);
    changed = true;
  }
  std::optional<int>* factor = odd_factor(el);
  if (p.method % 2 == 1) {
    ++odd_count;
    const int e = nearest(el.l / lmax / p.nst);
    if (e > 0) {
      p.nst *= e;
      if (factor) *factor = factor->value_or(1) * e;
      changed = true;
    }
  } else {
    bool convert = false;
    if (el.kind == 40) {
      convert = p.method == 2 && el.mr10 && el.mr10->driftkick.value_or(false);
    } else if (el.kind == 46 || el.kind == 50) {
      convert = p.method == 2 && el.k16 && el.k16->driftkick.value_or(false);
    } else {
      convert = el.kind == 37 || (el.kind == 32 && p.method == 2);
    }
    if (convert) {
      const double fr = el.l / lmax / p.nst;
      const int h = std::max(nearest(p.method == 6 ? fr / 4 : fr / 2), 1);
      if (p.method == 2) {
        p.method = 1;
        p.nst = 2 * p.nst * h;
      } else if (p.method == 4) {
        p.method = 3;
        p.nst = 2 * p.nst * h;
      } else if (p.method == 6) {
        p.method = 5;
        p.nst = 4 * p.nst * h;
      }
      if (factor) *factor = h;
      ++converted_count;
      changed = true;
    }
  }
  if (changed) refresh(f);
}

void recut_kind7(layout& r, double lmax, bool drift) {
  int converted = 0;
  int odd = 0;
  for (fibre* f : fibres_of(r, false)) recut_kind7_one(*f, lmax, drift, converted, odd);
  put({converted, " elements changed to odd methods "});
  put({odd, " elements only "});
}

void prot_drift(double l, std::array<double, 2>& x, double h) {
  const double px = x[1];
  const double pz = std::sqrt(1 - px * px);
  if (h == 0) {
    x[0] += l * px / pz;
    return;
  }
  const double phi = l * h;
  const double s = std::sin(phi);
  const double c = std::cos(phi);
  const double half = std::sin(phi / 2);
  x[1] = px * c + pz * s;
  x[0] = ((2 * half * half + px * s / pz) / h + x[0]) / (c * (1 - std::tan(phi) * px / pz));
}

void skickt(std::array<double, 2>& x, double l, double b0, double k1, double h) {
  x[1] -= l * (k1 * x[0] + b0 * (1 + h * x[0]));
}

void dipole_check_step(int method, int nst, double l, double h, double k1, std::array<double, 2>& out) {
  out = {0, 0};
  if (method != 2 && method != 4 && method != 6) {
    s_def_kind::method_not_supported(method);
    return;
  }
  magnet_chart p;
  p.method = method;
  p.nst = nst;
  p.ld = l;
  for (int i = 1; i <= nst; ++i) {
    s_def_kind::split_step(
        p, l, 0, i, [&](double w, double) { prot_drift(w, out, h); },
        [&](double w) { skickt(out, w, h, k1, h); });
  }
}

}  // namespace vok
