#pragma once
// Hand-built fibres and layouts for the family tests: each fibre owns its
// element, elementp, chart and patch (the fibre constructors are not there
// to build them), and a line links them by hand.

#include <memory>
#include <vector>

#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/tracking/s_frame.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace family_test {

struct owned_fibre {
  vok::element mag;
  vok::elementp magp;
  vok::chart ch;
  vok::patch pa;
  int dir = 1;
  double beta0 = 1, gamma0i = 0, gambet = 0, mass = 0.9382720813, charge = 1;
  vok::fibre f;
  std::vector<std::unique_ptr<vok::integration_node>> nodes;

  owned_fibre() {
    vok::s_status::alloc_p(mag.p);
    vok::s_status::alloc_p(magp.p);
    vok::s_frame::zero_chart(ch, 0);
    vok::s_frame::zero_patch(pa, 0);
    f.mag = &mag;
    f.magp = &magp;
    f.chart = &ch;
    f.patch = &pa;
    f.dir = &dir;
    f.beta0 = &beta0;
    f.gamma0i = &gamma0i;
    f.gambet = &gambet;
    f.mass = &mass;
    f.charge = &charge;
    mag.parent_fibre = &f;
    magp.parent_fibre = &f;
    mag.kind = 31;
    magp.kind = 31;
  }
  // n linked nodes from first_node to last_node, with frames when asked.
  void add_nodes(int n, bool frames = true) {
    for (int k = 0; k < n; ++k) {
      auto t = std::make_unique<vok::integration_node>();
      t->parent_fibre = &f;
      if (frames) {
        t->a = std::make_unique<vok::point3>(vok::point3{0.1 * k, 0.2, 0.3 + k});
        t->b = std::make_unique<vok::point3>(vok::point3{0.1 * k, 0.2, 1.3 + k});
        t->ent = std::make_unique<vok::basis3>(vok::global_frame);
        t->exi = std::make_unique<vok::basis3>(vok::global_frame);
      }
      if (!nodes.empty()) {
        nodes.back()->next = t.get();
        t->previous = nodes.back().get();
      }
      nodes.push_back(std::move(t));
    }
    f.first_node = nodes.front().get();
    f.last_node = nodes.back().get();
  }
  owned_fibre(const owned_fibre&) = delete;
  owned_fibre& operator=(const owned_fibre&) = delete;
};

// n fibres in a set-up layout, linked in order (a ring when closed).
struct line {
  std::vector<std::unique_ptr<owned_fibre>> fibres;
  vok::layout L;

  explicit line(int n, bool closed = false) {
    vok::s_fibre_bundle::set_up(L);
    for (int i = 0; i < n; ++i) fibres.push_back(std::make_unique<owned_fibre>());
    for (int i = 0; i < n; ++i) {
      vok::fibre& c = fibres[i]->f;
      if (i > 0) c.previous = &fibres[i - 1]->f;
      if (i + 1 < n) c.next = &fibres[i + 1]->f;
      c.parent_layout = &L;
    }
    if (n > 0) {
      L.start = &fibres.front()->f;
      L.end = &fibres.back()->f;
      if (closed) {
        L.end->next = L.start;
        L.start->previous = L.end;
      }
    }
    L.n = n;
    L.closed = closed;
  }
  vok::fibre& at(int i) { return fibres[i - 1]->f; }  // position from 1
  owned_fibre& own(int i) { return *fibres[i - 1]; }
};

// A siamese ring of n magnets: the first placed by a fibre, the others bare
// magnets owned by that fibre too.
struct bare_ring {
  owned_fibre first;
  std::vector<std::unique_ptr<vok::element>> rest;
  explicit bare_ring(int n) {
    for (int i = 1; i < n; ++i) {
      rest.push_back(std::make_unique<vok::element>());
      rest.back()->parent_fibre = &first.f;
    }
    vok::element* prev = &first.mag;
    for (auto& e : rest) {
      prev->siamese = e.get();
      prev = e.get();
    }
    prev->siamese = &first.mag;
  }
};

}  // namespace family_test
