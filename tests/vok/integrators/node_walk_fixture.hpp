#pragma once
// A node layout of one fibre (entrance patch, entrance fringe, nst body
// nodes, exit fringe, exit patch, numbered from 1 as the node builder does)
// and a walk of it in the node tracker's order: a fringe node calls the
// kind's face routine with its code (1 entrance, 2 exit), body node i (its
// position in the fibre minus 2) the kind's one-step routine. The same
// nodes can be tracked by the node tracker through a magnet lent to the fibre.

#include <array>
#include <type_traits>
#include <vector>

#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/layouts/vok_multiparticle.hpp"

namespace node_walk_test {

struct one_fibre_nodes {
  vok::fibre f;
  vok::node_layout L;

  explicit one_fibre_nodes(int nst) {
    namespace fb = vok::s_fibre_bundle;
    fb::set_up_node_layout(L);
    std::vector<int> cases = {-1, 1};
    cases.insert(cases.end(), static_cast<std::size_t>(nst), 0);
    cases.insert(cases.end(), {2, -2});
    int pos = 0;
    for (const int c : cases) {
      fb::append_empty_thin(L);
      L.end->node_case = c;
      L.end->pos = ++pos;
      L.end->index_in_fibre = pos;
      L.end->parent_fibre = &f;
    }
    f.first_node = L.start;
    f.last_node = L.end;
  }
  ~one_fibre_nodes() {
    while (L.end != nullptr) {
      vok::integration_node* c = L.end;
      L.end = c->previous;
      vok::s_fibre_bundle::dealloc_integration_node(c);
    }
    L.start = nullptr;
    vok::s_fibre_bundle::de_set_up_node_layout(L);
  }
  one_fibre_nodes(const one_fibre_nodes&) = delete;
  one_fibre_nodes& operator=(const one_fibre_nodes&) = delete;

  template <class Face, class Body>
  void walk(Face&& face, Body&& body) const {
    const int first = f.first_node->pos;
    for (const vok::integration_node* t = f.first_node;; t = t->next) {
      if (t->node_case == 1 || t->node_case == 2) face(t->node_case);
      else if (t->node_case == 0) body(t->pos - first + 1 - 2);
      if (t == f.last_node) break;
    }
  }

  // The fringe and body nodes by the node tracker (the patch nodes left out).
  template <class T>
  void track(std::array<T, 6>& x, const vok::s_status::internal_state& k) {
    for (vok::integration_node* t = f.first_node->next; t != f.last_node; t = t->next) {
      if constexpr (std::is_same_v<T, double>) vok::vok_multiparticle::track_node_singler(*t, x, k);
      else vok::vok_multiparticle::track_node_singlep(*t, x, k);
    }
  }
};

// A kind object built on its own chart p, lent with p to an element carried
// by the nodes' fibre; the fibre holds the cells p views. Nothing lent is
// freed here.
template <class E>
struct lent_magnet_of {
  E e;
  lent_magnet_of(one_fibre_nodes& n, vok::magnet_chart& p, int kind) {
    e.kind = kind;
    e.p.reset(&p);
    e.parent_fibre = &n.f;
    if constexpr (std::is_same_v<E, vok::element>) n.f.mag = &e;
    else n.f.magp = &e;
    n.f.dir = p.dir;
    n.f.beta0 = p.beta0;
    n.f.gamma0i = p.gamma0i;
    n.f.gambet = p.gambet;
    n.f.mass = p.mass;
    n.f.charge = p.charge;
  }
  template <class K>
  void lend(vok::kind_ptr<K>& slot, K& o) {
    slot = vok::kind_ptr<K>(&o, &vok::release_nothing<K>);
  }
  ~lent_magnet_of() { static_cast<void>(e.p.release()); }
  lent_magnet_of(const lent_magnet_of&) = delete;
  lent_magnet_of& operator=(const lent_magnet_of&) = delete;
};
using lent_magnet = lent_magnet_of<vok::element>;
using lent_magnetp = lent_magnet_of<vok::elementp>;

}  // namespace node_walk_test
