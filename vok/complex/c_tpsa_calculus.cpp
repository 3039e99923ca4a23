// Derivatives, integrals and orders of c_taylor, and its Poisson brackets.

#include <algorithm>

#include "vok/base/definition.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/complex/c_tpsa_parts_traits.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_access.hpp"
#include "vok/da/c_dabnew_arith.hpp"

namespace vok::c_tpsa {

namespace cda = vok::c_dabnew;
namespace df = vok::definition;

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

bool variable_index(int k) { return k >= 1 && k <= nv; }

template <class Fill>
c_taylor via_temp(Fill fill) {
  return c_tpsa_parts::scratch_op([&](c_taylor& r) {
    fill(df::c_temp);
    cda::c_dacop(df::c_temp, r.i);
  });
}

// A map held for one call, released on every way out.
struct local_map {
  c_damap& m;
  // Series the map held before are given back first, not leaked.
  explicit local_map(c_damap& map) : m(map) {
    if (m.n > 0) kill_c_damap(m);
    m = c_damap{};
    alloc_c_damap(m);
  }
  ~local_map() {
    kill_c_damap(m);
    m = c_damap{};
  }
  local_map(const local_map&) = delete;
  local_map& operator=(const local_map&) = delete;
};

template <class Bracket>
c_vector_field bracket_field(c_taylor f, c_damap& w, Bracket bracket) {
  c_vector_field r;
  if (!cda::c_stable_da) return r;
  const int l0 = df::c_master;
  const local_map held(w);
  r.n = nd2;
  c_ass_vector_field(r);
  for (int i = 1; i <= r.n && cda::c_stable_da; ++i) dequaldacon(r.v[ux(i)], 0.0);
  for (c_taylor& x : r.q.x)
    if (cda::c_stable_da) dequaldacon(x, 0.0);
  c_identityequalmap(w, 1);
  for (int i = 1; i <= nd2; ++i) equal(r.v[ux(i)], bracket(f, w.v[ux(i)]));
  df::c_master = l0;
  return r;
}

}  // namespace

// --- derivatives, integrals and orders ------------------------------------------------

c_taylor getdiff(c_taylor s, int k) {
  return c_tpsa_parts::scratch_op([&](c_taylor& r) {
    if (!variable_index(k)) return;
    cda::c_dader(k, s.i, df::c_temp);
    if (cda::c_stable_da) equal(r, c_taylor{df::c_temp});
  });
}

c_taylor getdatra(c_taylor s, int k) {
  return via_temp([&](int w) {
    if (variable_index(k)) cda::c_datra(k, s.i, w);
    else cda::c_dacon(w, cplx{0.0, 0.0});
  });
}

c_taylor getintegrate(c_taylor s, int k) { return c_tpsa_parts::getintegrate(s, k); }

c_taylor getorder(c_taylor s, int n) {
  return via_temp([&](int w) {
    if (n < 0 || n > no) cda::c_dacon(w, cplx{0.0, 0.0});
    else cda::c_take(s.i, n, w);
  });
}

c_taylor cutorder(c_taylor s, int n) {
  return c_tpsa_parts::scratch_op([&](c_taylor& r) { cda::c_datrunc(s.i, std::max(n, 0), r.i); });
}

void derive(std::span<int> j, int k, double& c) {
  if (k < 1 || ux(k) > j.size()) {
    c = 0.0;
    return;
  }
  int& e = j[ux(k - 1)];
  if (e == 0) {
    c = 0.0;
    e = -1;
  } else {
    c = static_cast<double>(e);
    --e;
  }
}

// --- Poisson brackets ---------------------------------------------------------------------

c_taylor pbbra(c_taylor f, c_taylor g) { return c_tpsa_parts::pbbra(f, g); }

c_taylor cpbbra(c_taylor f, c_taylor g) {
  return c_tpsa_parts::scratch_op([&](c_taylor& r) {
    const c_taylor b = pbbra(f, g);
    if (cda::c_stable_da) equal(r, n_cai * b);
  });
}

c_vector_field pbbrav(c_taylor f) {
  c_damap w;
  return bracket_field(f, w, pbbra);
}

c_vector_field cpbbrav(c_taylor f, c_damap& w) {
  if (!cda::c_stable_da) return c_vector_field{};
  return bracket_field(f, w, cpbbra);
}

}  // namespace vok::c_tpsa
