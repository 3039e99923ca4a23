// Scratch-level upkeep and the reports of the Taylor layer; variables, single
// terms and the thin gates into the engine and the Lie library.

#include <algorithm>
#include <array>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_access.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsa_parts_traits.hpp"

namespace vok::tpsa {

namespace pc = vok::precision_constants;
namespace da = vok::dabnew;
namespace df = vok::definition;
namespace lie = vok::lielib_kolp_vimo;

namespace {

constexpr int max_vars = 100;
using exps_t = std::array<int, max_vars>;

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

void put(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

void zero_target(const taylor& s, std::string_view tag) {
  if (s.i == 0) crap1(tag);
}

// At most 100 exponents, the rest 0.
exps_t widened(std::span<const int> j) {
  exps_t e{};
  std::copy_n(j.begin(), std::min(j.size(), e.size()), e.begin());
  return e;
}

// A span of handles as the engine takes them.
std::size_t handles(std::span<const taylor> v, exps_t& h) {
  const std::size_t n = std::min(v.size(), h.size());
  for (std::size_t k = 0; k < n; ++k) h[k] = v[k].i;
  return n;
}

}  // namespace

void crap1(std::string_view tag) {
  put({"ERROR IN :"});
  put({tag});
}

void ndum_warning_user() {
  put({" *  Should never be here in New Linked List Scheme               *"});
  int answer = 0;
  pc::read_int(answer);
  if (answer != 0) vok_stop("");
}

void report_level() {
  // The levels exist exactly while assign's work vector is held.
  if (df::temp == 0) return;
  for (int l = 1; l <= 10; ++l)
    record_io::write_record(record_io::stdout_unit,
                            record_io::format_line("(a6,1x,i4,a5,1x,i4,1x,a7)",
                                                   {"Level ", l, " has ", scratchda[ux(l)].n, "Taylors"}));
}

void change_default_tpsa(int i) {
  if (pc::last_tpsa != 0) {
    put({" You could not change default TPSA here "});
    put({" Only prior to any call to TPSA or VOK or after a VOK_END "});
    vok_stop("", 666);
  }
  if (i == 1) {
    pc::default_tpsa = true;
    if (pc::tobrean_kolp) put({" Default TPSA is package 1 "});
    da::change_package(1);
    return;
  }
  pc::default_tpsa = false;
  da::change_package(i);
  if (i == 2 && !pc::tobrean_kolp) put({" Default TPSA is dabnew "});
}

void set_up(dalevel& L) {
  null_it(L);
  L.n = 0;
  L.closed = false;
}

void set_up_level() {
  for (int l = 1; l <= 10; ++l) set_up(scratchda[ux(l)]);
}

void de_set_up(dalevel& L) {
  L.n = 0;
  L.closed = false;
}

void null_it(dalevel& L) {
  L.present = L.start = L.end = L.start_ground = L.end_ground = nullptr;
}

void alloc_da(dascratch& x) {
  if (pc::last_tpsa == 0) put({" No TPSA package ever initialized "});
  x.t = 0;
  lie::etall1(x.t);
  x.previous = x.next = nullptr;
}

void kill_dalevel(dalevel& L) {
  bool opened = false;
  if (L.closed) line_l(L, opened);
  while (L.end != nullptr) {
    dascratch* x = L.end;
    L.end = x->previous;
    da::dadal1(x->t);
    --L.n;
  }
  L.nodes.clear();
  null_it(L);
  de_set_up(L);
}

taylor varf(double r, int i) { return varf001(r, 1.0, i); }

taylor varf001(double r0, double r1, int i) { return tpsa_parts::varf001(r0, r1, i); }

void pek000(const taylor& s, std::span<const int> j, double& r) {
  if (!pc::stable_da) return;
  zero_target(s, "pek000  1");
  const exps_t e = widened(j);
  // A monomial beyond nv, or one the engine's 100 slots cannot name, has no
  // coefficient: never handed to the engine.
  const bool beyond = std::any_of(j.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                                   ux(std::max(nv, 0)), j.size())),
                                  j.end(), [](int v) { return v != 0; });
  if (beyond || std::any_of(e.begin(), e.end(), [](int v) { return v < 0; })) {
    r = 0.0;
    return;
  }
  da::dapek(s.i, e, r);
}

void taylor_cycle(const taylor& s, int* size, std::optional<int> i, double* value, std::span<int>* j) {
  tpsa_parts::taylor_cycle(s, size, i ? &*i : nullptr, value, j);
}

int check_j(std::span<const int> j) {
  if (!pc::stable_da) return 0;
  int total = 0;
  for (const int v : j) total += v;
  if (total > no) return total;
  for (std::size_t k = j.size(); k > ux(std::max(nv, 0)); --k)
    if (j[k - 1] != 0) return -static_cast<int>(k);
  return 0;
}

double filter_part(std::span<const int> j) { return tpsa_parts::filter_part(j); }

taylor getintnd2t(taylor s, const part_selector& p) {
  return tpsa_parts::getintnd2t(s, p.exponents, p.first, p.last);
}

void taylor_ran(const taylor& s, double r1, double& r2) {
  if (!pc::stable_da) return;
  zero_target(s, "tAYLOR_ran  1");
  da::daran(s.i, r1, r2);
}

void intd_taylor(std::span<const taylor> v, const taylor& h, double sca) {
  if (!pc::stable_da) return;
  if (!v.empty()) zero_target(v[0], "intd_taylor 1");
  exps_t hv{};
  const std::size_t n = handles(v, hv);
  lie::intd(std::span<const int>(hv.data(), n), h.i, sca);
}

void difd_taylor(const taylor& h, std::span<const taylor> v, double sca) {
  if (!pc::stable_da) return;
  exps_t hv{};
  const std::size_t n = handles(v, hv);
  lie::difd(h.i, std::span<const int>(hv.data(), n), sca);
}

void cfur(const taylor& s2, complex_coef_fun f, const taylor& s1) {
  if (!pc::stable_da) return;
  zero_target(s1, "CFUR  1");
  da::dacfur(s2.i, f, s1.i);
}

void cfui(const taylor& s2, complex_coef_fun f, const taylor& s1) {
  if (!pc::stable_da) return;
  zero_target(s1, "CFUI  1");
  da::dacfui(s2.i, f, s1.i);
}

void taylor_eps(double& r) {
  if (!pc::stable_da) return;
  if (r >= 0.0) pc::eps = r;
  else r = pc::eps;
}

}  // namespace vok::tpsa
