// Variables of c_taylor, the guarded engine calls, random series, term walks
// and the layer's census.

#include <algorithm>
#include <array>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/complex/c_tpsa_parts_traits.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_access.hpp"
#include "vok/da/c_dabnew_arith.hpp"

namespace vok::c_tpsa {

namespace cda = vok::c_dabnew;
namespace df = vok::definition;

namespace {

using exps_t = series_parts::exps_t;

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

void put(std::string_view line) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({line}));
}

// Exponents beyond nv name no monomial of the series.
bool beyond_nv(std::span<const int> j) {
  for (std::size_t k = ux(std::max(nv, 0)); k < j.size(); ++k)
    if (j[k] != 0) return true;
  return false;
}

exps_t widened(std::span<const int> j) {
  exps_t e{};
  std::copy_n(j.begin(), std::min(j.size(), e.size()), e.begin());
  return e;
}

}  // namespace

c_taylor varf(cplx r, int i) { return c_tpsa_parts::varf001(r, cplx{1.0, 0.0}, i); }

c_taylor varf001(std::span<const cplx, 2> r, int i) { return c_tpsa_parts::varf001(r[0], r[1], i); }

void shift000(const c_taylor& s, const c_taylor& t, int n) { c_tpsa_parts::shift000(s, t, n); }

void c_pek000(const c_taylor& s, std::span<const int> j, cplx& c) {
  if (!cda::c_stable_da) return;
  if (s.i == 0) c_crap1("c_pek000  1");
  // Never handed to the engine: it has no such monomial.
  if (beyond_nv(j) || std::any_of(j.begin(), j.end(), [](int v) { return v < 0; })) {
    c = cplx{0.0, 0.0};
    return;
  }
  cda::c_dapek(s.i, widened(j), c);
}

void c_pok000(const c_taylor& s, std::span<const int> j, cplx c) {
  if (!cda::c_stable_da) return;
  if (beyond_nv(j)) return;
  if (s.i == 0) c_crap1("c_pok000 1");
  cda::c_dapok(s.i, widened(j), c);
}

void c_cfu000(const c_taylor& s, complex_coef_fun f, const c_taylor& t) { c_tpsa_parts::cfu000(s, f, t); }

void c_taylor_eps(double& r) {
  if (!cda::c_stable_da) return;
  cda::c_daeps(r);
}

void c_taylor_ran(const c_taylor& s, double r1, double& r2, std::optional<std::span<const bool>> mask) {
  if (!cda::c_stable_da) return;
  if (s.i == 0) c_crap1("c_TAYLOR_ran  1");
  cda::c_daran(s.i, r1, r2);
  if (!mask) return;
  // Entries the mask does not reach keep their terms.
  const auto kept = [&](int k) { return ux(k - 1) >= mask->size() || (*mask)[ux(k - 1)]; };
  c_tpsa_parts::work t;
  dequaldacon(t.s, 0.0);
  exps_t j{};
  std::span<int> jv(j);
  cplx c{0.0, 0.0};
  int k = 1;
  c_cycle(s, k, &c, &jv);
  while (k != 0) {
    for (int v = 1; v <= nv; ++v)
      if (j[ux(v - 1)] != 0 && !kept(v)) c = cplx{0.0, 0.0};
    equal(t.s, t.s + dputint(c, std::span<const int>(j.data(), ux(nv))));
    c_cycle(s, k, &c, &jv);
  }
  c_taylor target = s;
  equal(target, t.s);
}

void c_taylor_cycle(const c_taylor& s, int* size, const int* k, cplx* c, std::span<int>* j) {
  c_tpsa_parts::taylor_cycle(s, size, k, c, j);
}

void c_cycle(const c_taylor& s, int& k, cplx* c, std::span<int>* j) {
  // A walk on a fallen engine ends at once, or its loop would never end.
  if (!cda::c_stable_da) {
    k = 0;
    return;
  }
  int n = 0;
  c_tpsa_layer::dacycle(s.i, n);
  if (k > n) {
    k = 0;
    return;
  }
  if (!(c && j)) {
    put("error in taylor_cycle");
    vok_stop("", 888);
  }
  c_tpsa_layer::dacycle(s.i, k, *c, *j);
  ++k;
}

void c_get_indices(std::span<int> n, int mf) {
  if (n.size() < 11) vok_stop(record_io::list_directed_line({" index array to small in c_get_indices "}));
  const std::array<int, 11> v = {no, nd, nd2, nv, ndpt, ndptb, np, 2 * rf, ndc2t, nd2t, nd2harm};
  std::copy(v.begin(), v.end(), n.begin());
  if (mf == 0) return;
  record_io::write_record(mf, record_io::format_line("(11a7)", {" NO   ", "   ND ", "   ND2", "   NV ", "  NDPT ",
                                                               " NDPTB ", "   NP ", "    RF ", " NDC2T ", "  ND2T ",
                                                               "  HARM "}));
  record_io::write_record(mf, record_io::format_line("(11(3x,i2,2x))", {v[0], v[1], v[2], v[3], v[4], v[5], v[6],
                                                                        v[7], v[8], v[9], v[10]}));
}

void c_count_taylor(int& n, int& ns, int& ne) {
  cda::c_count_da(n);
  ns = 0;
  for (int l = 1; l <= 10; ++l) ns += c_scratchda[ux(l)].n;
  ne = n - ns;
}

}  // namespace vok::c_tpsa
