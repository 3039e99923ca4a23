#pragma once
// One magnet on its own fibre and node for the spin routines: a kind code,
// curvature, normal and skew strengths and an optional solenoid field for a
// particle of Lorentz factor gamma and anomaly a; the chart's particle
// constants point at the fixture's own numbers.

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/polymorphic/tree_element_module.hpp"

namespace spin_test {

inline void fill(sim_utils::bounded_array<double>& a, const std::vector<double>& v) {
  a.lb = 1;
  a.v = v;
  a.allocated = true;
}

struct magnet {
  magnet(int kind, double b0, const std::vector<double>& bn, const std::vector<double>& an = {},
         std::optional<double> b_sol = std::nullopt, double gamma = 29.3, double a = 0.0011659208963) {
    gamma0i = 1 / gamma;
    beta0 = std::sqrt(1 - gamma0i * gamma0i);
    gambet = 1 / (beta0 * beta0 * gamma * gamma);
    ag = a;
    el.kind = kind;
    el.l = 1;
    el.p = std::make_unique<vok::magnet_chart>();
    el.p->b0 = b0;
    el.p->ld = 1;
    el.p->nst = 4;
    const std::size_t n = std::max(bn.size(), an.size());
    std::vector<double> b = bn, s = an;
    b.resize(n);
    s.resize(n);
    fill(el.bn, b);
    fill(el.an, s);
    fill(el.p->edge, {0.0, 0.0});
    el.p->nmul = static_cast<int>(n);
    el.b_sol = b_sol;
    for (vok::magnet_chart* p : {el.p.get()}) {
      p->charge = &charge;
      p->dir = &dir;
      p->beta0 = &beta0;
      p->gamma0i = &gamma0i;
      p->gambet = &gambet;
      p->mass = &mass;
      p->ag = &ag;
    }
    f.mag = &el;
    f.dir = &dir;
    f.charge = &charge;
    f.beta0 = &beta0;
    f.gamma0i = &gamma0i;
    f.gambet = &gambet;
    f.mass = &mass;
    f.ag = &ag;
    node.parent_fibre = &f;
    node.node_case = 0;
    node.index_in_fibre = 3;
  }
  // The polymorphic twin with the same numbers as plain reals.
  void make_polymorphic() {
    namespace pt = vok::polymorphic_taylor;
    elp.kind = el.kind;
    elp.p = std::make_unique<vok::magnet_chart>();
    vok::magnet_chart& c = *elp.p;
    const vok::magnet_chart& r = *el.p;
    c.b0 = r.b0;
    c.ld = r.ld;
    c.p0c = r.p0c;
    c.nst = r.nst;
    c.nmul = r.nmul;
    c.exact = r.exact;
    c.bendfringe = r.bendfringe;
    c.edge = r.edge;
    c.charge = r.charge;
    c.dir = r.dir;
    c.beta0 = r.beta0;
    c.gamma0i = r.gamma0i;
    c.gambet = r.gambet;
    c.mass = r.mass;
    c.ag = r.ag;
    auto copy = [](sim_utils::bounded_array<pt::real_8>& t, const sim_utils::bounded_array<double>& s) {
      t.lb = 1;
      t.v.resize(s.v.size());
      for (std::size_t i = 0; i < s.v.size(); ++i) {
        pt::a_opt(t.v[i]);
        pt::dequaldacon(t.v[i], s.v[i]);
      }
      t.allocated = true;
    };
    copy(elp.bn, el.bn);
    copy(elp.an, el.an);
    pt::a_opt(elp.l);
    pt::dequaldacon(elp.l, el.l);
    if (el.b_sol) {
      elp.b_sol.emplace();
      pt::a_opt(*elp.b_sol);
      pt::dequaldacon(*elp.b_sol, *el.b_sol);
    }
    f.magp = &elp;
  }
  magnet(const magnet&) = delete;
  magnet& operator=(const magnet&) = delete;
  double gamma() const { return 1 / gamma0i; }

  double charge = 1;
  int dir = 1;
  double beta0 = 0, gamma0i = 0, gambet = 0, mass = 0.1056583755, ag = 0;
  vok::element el;
  vok::elementp elp;
  vok::fibre f;
  vok::integration_node node;
};

// A probe with unit spin vectors and the unit quaternion.
inline vok::tree_element_module::probe unit_probe(bool quaternion) {
  vok::tree_element_module::probe p;
  for (int i = 1; i <= 3; ++i) p.spin[i].v[i] = 1;
  p.quat.x = {1, 0, 0, 0};
  p.spin_as_quaternion = quaternion;
  return p;
}

}  // namespace spin_test
