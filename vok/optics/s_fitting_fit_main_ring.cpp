// Arc-tune fits of a thin-lens main ring of three superperiods (eight arc
// cells and one insertion cell each) through its integration nodes, and the
// merge of its thin-thick-thin magnet sandwiches.


#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind_kick.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/optics/s_fitting_fit.hpp"
#include "vok/optics/s_fitting_fit_impl.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/taylor/tpsalie_analysis_normal.hpp"

namespace vok::s_fitting::fit {

namespace {

namespace pc = precision_constants;
namespace ss = s_status;
namespace pt = polymorphic_taylor;
using detail::say;
using tpsa::taylor;

constexpr std::array<const char*, 11> family_names{"QFX", "QDX", "QFN", "QDN", "QFS", "QDS",
                                                   "QFT", "QFP", "QDT", "QFR", "QDR"};
constexpr double arc_qx = 0.75, arc_qy = 0.68;
constexpr int phase_space = 4;  // the fixed shift of the equations

bool named(const fibre* f, std::string_view prefix) { return f->mag->name.starts_with(prefix); }

// The node that starts the second half of f's body.
int middle(const fibre* f) { return f->first_node->pos + f->mag->p->nst / 2 + 2; }

// Families first..last of the table as knobs 1.. (bn(2) each).
std::vector<pol_block> families(int first, int last, int name_length) {
  std::vector<pol_block> out;
  for (int k = first; k <= last; ++k) {
    pol_block b;
    s_def_element::blpol_0(b, 0);
    b.name = family_names[static_cast<std::size_t>(k - 1)];
    b.n_name = name_length;
    b.ibn[2] = k - first + 1;
    out.push_back(b);
  }
  return out;
}

// " MORE " and no further pass: the answer a run without a terminal gave,
// and nothing waits for one.
bool more() {
  say({" MORE "});
  return false;
}

struct cell {
  fibre* f = nullptr;
  int index = 0;
  int node = 0;
};

enum class stage { whole, arc, insertion };

struct main_ring_builder : equation_builder {
  layout& ring;
  std::array<cell, 4> c;  // A, B, C, D
  stage kind;
  int nknobs;
  std::array<double, 2> target;
  std::array<double, 2> beta{};  // of the arc cell's start, from the last arc pass
  detail::map_work w;
  main_ring_builder(layout& r, const std::array<cell, 4>& cells, stage s, std::span<const double> targets)
      : ring(r), c(cells), kind(s), nknobs(s == stage::whole ? 11 : s == stage::arc ? 4 : 7),
        target{targets[0], targets[1]} {
    eq.resize(s == stage::whole ? 5 : s == stage::arc ? 2 : 4);
    w.state = ss::default0 + ss::only_4d0;
  }
  // The cell from node i to node j: its tune map and normalising map.
  void cell_map(int i, int j) {
    w.closed = {};
    w.open(w.closed, true);
    vok_spin::track_layout_flag_spin12p_x(ring, w.y, ss::para_rema(w.state), std::nullopt, std::nullopt, i, j);
  }
  taylor tune(int k) const { return tpsa::getcharnd2(w.norm.dhdj.component[static_cast<std::size_t>(k)], "0000"); }
  taylor beta_of(int k) const {
    const taylor& a = w.norm.transformation.component[static_cast<std::size_t>(k)];
    const char* e1 = k == 1 ? "1000" : "0010";
    const char* e2 = k == 1 ? "0100" : "0001";
    return tpsa::getcharnd2(a, e1) * tpsa::getcharnd2(a, e1) + tpsa::getcharnd2(a, e2) * tpsa::getcharnd2(a, e2);
  }
  double build(int& shift) override {
    ss::s_init(w.state, 2, nknobs);
    for (taylor& t : eq) tpsa::allocda(t);
    if (kind != stage::insertion) {
      cell_map(c[0].node, c[1].node);
      pt::normal_p(w.norm, w.y);
      say({" arc tunes ", w.norm.tune[1], w.norm.tune[2]});
      if (kind == stage::whole) {
        tpsa::equal(e(1), tune(1));
        tpsa::equal(e(2), tune(2));
        tpsa::equal(e(3), tune(1));
        tpsa::equal(e(4), beta_of(1));
        tpsa::equal(e(5), beta_of(3));
      } else {
        tpsa::equal(e(1), tune(1) - arc_qx);
        tpsa::equal(e(2), tune(2) - arc_qy);
        tl_print(e(1));
        tl_print(e(2));
        const auto& a = w.norm.transformation.component;
        auto g = [&](int i, const char* s) { return tpsa::getchar(a[static_cast<std::size_t>(i)], s); };
        beta = {g(1, "1") * g(1, "1") + g(1, "01") * g(1, "01"), g(3, "001") * g(3, "001") + g(3, "0001") * g(3, "0001")};
        say({beta[0], beta[1]});
        say({-g(1, "1") * g(2, "1") - g(1, "01") * g(2, "01"), -g(3, "001") * g(4, "001") - g(3, "0001") * g(4, "0001")});
      }
      w.close();
    }
    if (kind != stage::arc) {
      cell_map(c[2].node, c[3].node);
      if (kind == stage::insertion) say({"before stable nf=y", pc::check_stable});
      pt::normal_p(w.norm, w.y);
      if (kind == stage::insertion) {
        say({"stable nf=y", pc::check_stable});
        tpsa::equal(e(1), 3.0 * (8.0 * arc_qx + (1.0 + tune(1))));
        tpsa::equal(e(2), 3.0 * (8.0 * arc_qy + (1.0 + tune(2))));
        say({constant(e(1)), constant(e(2))});
        tpsa::equal(e(1), e(1) - target[0]);
        tpsa::equal(e(2), e(2) - target[1]);
        say({constant(e(1)), constant(e(2))});
        tpsa::equal(e(3), beta_of(1) - beta[0]);
        tpsa::equal(e(4), beta_of(3) - beta[1]);
      } else {
        tpsa::equal(e(1), 3.0 * (8.0 * e(1) + (1.0 + tune(1))) - target[0]);
        tpsa::equal(e(2), 3.0 * (8.0 * e(2) + (1.0 + tune(2))) - target[1]);
        tpsa::equal(e(3), e(3) - arc_qx);
        tpsa::equal(e(4), e(4) - beta_of(1));
        tpsa::equal(e(5), e(5) - beta_of(3));
      }
      w.close();
    }
    const std::array<double, 4> shown{target[0], target[1], beta[0], beta[1]};
    double r = 0;
    for (int i = 1; i <= static_cast<int>(eq.size()); ++i) {
      tpsa::equal(e(i), tpsa::getintk(e(i), phase_space));
      r += std::abs(constant(e(i)));
      if (kind == stage::insertion)
        say({i, constant(e(i)), shown[static_cast<std::size_t>(i - 1)]});
      else
        say({i, constant(e(i))});
    }
    shift = 0;
    return r;
  }
  static double constant(const taylor& t) {
    double v = 0;
    tpsa::dequal(v, t);
    return v;
  }
  static void tl_print(const taylor& t) { tpsalie::daprinttaylor(t, record_io::stdout_unit); }
};

// A and B: the first two "QDX" fibres; C: the "QDX" before the first "QFS"
// after B; D: the "QDX" after C. False, with a message, when one is missing.
bool find_cells(layout& ring, std::array<cell, 4>& c) {
  const int n = ring.n.value_or(0);
  auto next_qdx = [&](fibre* f, int i, cell& out) {
    for (; f != nullptr && i <= n; f = f->next, ++i)
      if (named(f, "QDX")) {
        out = {f, i, middle(f)};
        return true;
      }
    return false;
  };
  bool ok = next_qdx(ring.start, 1, c[0]) && next_qdx(c[0].f->next, c[0].index + 1, c[1]);
  fibre* s = nullptr;
  int is = 0;
  if (ok) {
    s = c[1].f->next;
    for (is = c[1].index + 1; s != nullptr && is <= n && !named(s, "QFS"); s = s->next) ++is;
    ok = s != nullptr && is <= n;
  }
  if (ok) {
    for (; s != nullptr && is > 0 && !named(s, "QDX"); s = s->previous) --is;
    ok = s != nullptr && is > 0;
    if (ok) c[2] = {s, is, middle(s)};
  }
  ok = ok && next_qdx(c[2].f->next, c[2].index + 1, c[3]);
  if (!ok) say({" main ring fit: no ""QDX"" or ""QFS"" cell boundary found, no fit "});
  return ok;
}

void say_cells(const cell& a, const cell& b, bool with_index) {
  say({a.f->mag->name, a.f->mag->p->nst});
  say({b.f->mag->name, b.f->mag->p->nst});
  if (with_index)
    say({a.index, a.node, b.index, b.node});
  else
    say({a.node, b.node});
}

void check_even(const cell& a, const cell& b, int code) {
  if (a.f->mag->p->nst % 2 != 0 || b.f->mag->p->nst % 2 != 0)
    vok_stop(record_io::list_directed_line({" Even number of split needed for fitting in Runo_special "}), code);
}

void fit_whole(layout& ring, int name_length, std::span<const double> targets, double fraction,
               std::optional<double> precision) {
  if (ring.nodes == nullptr) {
    say({" thin lens lattice not made "});
    vok_multiparticle::make_node_layout(ring);
  }
  std::array<cell, 4> c;
  if (!find_cells(ring, c)) return;
  say_cells(c[0], c[1], true);
  check_even(c[0], c[1], 100);
  say_cells(c[2], c[3], true);
  check_even(c[2], c[3], 101);
  const std::vector<pol_block> fam = families(1, 11, name_length);
  main_ring_builder b(ring, c, stage::whole, targets);
  fit_setup s = make_setup(ring, 11, 5, precision.value_or(0), apply_families(ring, fam, 11));
  s.step = {.file = "eq.txt", .fraction = fraction, .clear_tpsafit = false, .constrained = false, .report = true};
  s.copy_to_real = false;
  if (precision) {
    const double bound = *precision;
    s.again = [bound](int pass, double r) {
      if (r <= bound) return false;
      if (pass >= max_fit_iter) {
        say({" warning did not converge "});
        return false;
      }
      return true;
    };
  } else {
    s.again = [](int, double) { return more(); };
  }
  run_fit(s, b);
  s_family::elp_to_el_l(ring);
}

}  // namespace

}  // namespace vok::s_fitting::fit

namespace vok::s_fitting_new {

namespace sf = s_fitting::fit;

void special_runo_main_ring(layout& ring, int name_length, std::span<const double> targets, double fraction) {
  sf::fit_whole(ring, name_length, targets, fraction, std::nullopt);
}

void special_runo_main_ring_auto(layout& ring, int name_length, std::span<const double> targets, double fraction,
                                 double precision) {
  sf::fit_whole(ring, name_length, targets, fraction, precision);
}

void special_runo_main_ring1(layout& ring, int arc_start, int arc_end, int insertion_start, int insertion_end,
                             std::span<const double> targets, double fraction) {
  if (ring.nodes == nullptr)
    vok_stop(record_io::list_directed_line({" thin lens lattice not made "}), 300);
  std::array<sf::cell, 4> c;
  const std::array<int, 4> at{arc_start, arc_end, insertion_start, insertion_end};
  for (std::size_t k = 0; k < 4; ++k) {
    fibre* f = nullptr;
    s_fibre_bundle::move_to_p(ring, f, at[k]);
    if (f == nullptr) {
      s_fitting::detail::say({" main ring fit: no fibre at position ", at[k], ", no fit "});
      return;
    }
    c[k] = {f, at[k], sf::middle(f)};
  }
  sf::say_cells(c[0], c[1], false);
  sf::say_cells(c[2], c[3], false);
  const std::vector<pol_block> stage1 = sf::families(1, 4, 0);
  sf::main_ring_builder arc(ring, c, sf::stage::arc, targets);
  sf::fit_setup s = sf::make_setup(ring, 4, 2, 0, sf::apply_families(ring, stage1, 4));
  s.step = {.file = "eq.txt", .fraction = fraction, .clear_tpsafit = false, .constrained = false, .report = false};
  s.copy_to_real = false;
  s.again = [](int, double) { return sf::more(); };
  sf::run_fit(s, arc);
  const std::vector<pol_block> stage2 = sf::families(5, 11, 0);
  sf::main_ring_builder ins(ring, c, sf::stage::insertion, targets);
  ins.beta = arc.beta;
  sf::fit_setup s2 = sf::make_setup(ring, 7, 4, 0, sf::apply_families(ring, stage2, 7));
  s2.step = {.file = "eq.txt", .fraction = fraction, .clear_tpsafit = false, .constrained = false, .report = true};
  s2.copy_to_real = false;
  s2.again = [](int, double) { return sf::more(); };
  sf::run_fit(s2, ins);
  s_family::elp_to_el_l(ring);
}

}  // namespace vok::s_fitting_new

namespace vok::s_fitting_new {

namespace {

namespace pt = polymorphic_taylor;

// The name without its last non-blank character.
std::string stem(const std::string& name) {
  std::string s = name;
  s.erase(s.find_last_not_of(' ') + 1);
  if (!s.empty()) s.pop_back();
  return s;
}

void refuse_thin_focus(const fibre& f, int code) {
  const auto& k = *f.mag->k3;
  if (k.thin_h_foc.value_or(0) != 0 || k.thin_v_foc.value_or(0) != 0)
    vok_stop(record_io::list_directed_line(
                 {" cannot handle the stuff in kind3 related to fake thinlens tracking of MAD8 "}),
             code);
}

bool is_kick(const fibre& f) { return f.mag->kind == 33 && f.mag->k3; }

// A magnet name as the file shows it: 24 characters.
std::string name24(const fibre& f) {
  std::string s = f.mag->name;
  s.resize(24, ' ');
  return s;
}

}  // namespace

void special_runo_main_ring_removal(layout& ring) {
  int u = 0;
  file_handler::kanalnummer(u, "diag.txt");
  if (ring.nodes != nullptr) s_fibre_bundle::kill_node_layout(ring.nodes);
  const int n = ring.n.value_or(0);
  int sandwiches = 0, singles = 0;
  fibre* p = ring.start;
  for (int step = 1; step <= n && p != nullptr; ++step) {
    if (step > 1 && p == ring.start) break;
    fibre* p1 = p->next;
    fibre* p2 = p1 != nullptr ? p1->next : nullptr;
    if (p1 == nullptr || p2 == nullptr) break;
    const std::string s0 = stem(p->mag->name);
    // a middle piece of length 0 cannot take integrated strengths: not merged
    const bool sandwich = s0 == stem(p1->mag->name) && s0 == stem(p2->mag->name) && p1->mag->l != 0 && p != p2;
    if (sandwich) {
      const double l = p1->mag->l;
      for (int k = p->mag->p->nmul; k >= 1; --k) {
        s_family::addp_anbn(*p1, k, 1, 2 * p->mag->bn(k) / l);
        s_family::addp_anbn(*p1, -k, 1, 2 * p->mag->an(k) / l);
      }
      if (is_kick(*p)) {
        s_family::addp_anbn(*p1, 1, 1, 2 * p->mag->k3->thin_h_angle.value_or(0) / l);
        s_family::addp_anbn(*p1, -1, 1, 2 * p->mag->k3->thin_v_angle.value_or(0) / l);
        refuse_thin_focus(*p, 8);
      }
      record_io::write_record(u, record_io::list_directed_line({name24(*p), name24(*p1), name24(*p2)}));
      p1->previous = p->previous;
      if (p->previous != nullptr) p->previous->next = p1;
      p1->next = p2->next;
      if (p2->next != nullptr) p2->next->previous = p1;
      // the layout's ends and cache must not point at the freed pieces
      for (fibre** end : {&ring.start, &ring.end, &ring.last})
        if (*end == p || *end == p2) *end = p1;
      s_fibre_bundle::super_dealloc_fibre(p);
      s_fibre_bundle::super_dealloc_fibre(p2);
      ++sandwiches;
      p = p1->next;
    } else {
      if (is_kick(*p)) {
        auto& k = *p->mag->k3;
        s_family::addp_anbn(*p, 1, 1, k.thin_h_angle.value_or(0));
        s_family::addp_anbn(*p, -1, 1, k.thin_v_angle.value_or(0));
        k.thin_h_angle = 0.0;
        k.thin_v_angle = 0.0;
        if (p->magp != nullptr && p->magp->k3) {
          auto& kp = *p->magp->k3;
          if (kp.thin_h_angle) pt::dequaldacon(*kp.thin_h_angle, 0.0);
          if (kp.thin_v_angle) pt::dequaldacon(*kp.thin_v_angle, 0.0);
        }
        refuse_thin_focus(*p, 9);
        ++singles;
      }
      p = p1;
    }
  }
  record_io::write_record(u, record_io::list_directed_line({sandwiches, " magnet sandwiches done"}));
  record_io::write_record(u, record_io::list_directed_line({singles, " single magnets done"}));
  int count = 0;
  fibre* f = ring.start;
  for (int i = 1; i <= n && f != nullptr; ++i, f = f->next) {
    if (i > 1 && f == ring.start) break;
    if (f->pos != nullptr) *f->pos = i;
    count = i;
    if (f->mag->l == 0 && f->mag->kind > 31)
      record_io::write_record(u, record_io::list_directed_line(
                                     {i, name24(*f), f->mag->kind, f->next != nullptr ? name24(*f->next) : ""}));
  }
  s_fitting::detail::say({count, n});
  ring.n = count;
  ring.last = ring.start;
  ring.lastpos = 1;
  record_io::close_unit(u);
}

}  // namespace vok::s_fitting_new
