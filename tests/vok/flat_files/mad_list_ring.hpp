#pragma once
// Elements made by the keyword constructors, closed into a ring in the
// constructors' work list for antimuons at 3.094349662748 GeV; release() frees
// the ring and the elements and gives back every global the set-up changed.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vok/base/precision_constants.hpp"
#include "vok/integrators/nebro_wiggler.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_status.hpp"

namespace flat_test {

class mad_list_ring {
 public:
  void start() {
    namespace ml = vok::mad_like;
    vok::s_status::make_states_m(105.6583755 / 0.51099895000);
    ml::set_madx(std::nullopt, std::nullopt, 3.094349662748, std::nullopt, std::nullopt, std::nullopt, 2, 4);
    ml::madx = false;
    vok::s_fibre_bundle::set_up(ml::mad_list);
    ml::mad_list_killed = false;
  }
  void add(const vok::mad_like::el_desc& d) {
    made.push_back(new vok::fibre{});
    vok::mad_like::el_q(*made.back(), d);
  }
  // The ring's fibres in order; each owns its magnet until release().
  std::vector<vok::fibre*> close(std::string name) {
    vok::layout& L = vok::mad_like::mad_list;
    saved_name_ = L.name;
    L.name = std::move(name);
    L.closed = true;
    vok::s_fibre_bundle::ring_l(L, true);
    std::vector<vok::fibre*> out;
    vok::fibre* p = L.start;
    for (int i = 0; i < *L.n; ++i, p = p->next) {
      out.push_back(p);
      owners_.emplace_back(p, p->mag->parent_fibre);
      p->mag->parent_fibre = p;
    }
    return out;
  }
  void release() {
    namespace ml = vok::mad_like;
    namespace ss = vok::s_status;
    namespace pc = vok::precision_constants;
    for (auto& [f, o] : owners_) f->mag->parent_fibre = o;
    owners_.clear();
    bool doneit = false;
    vok::s_fibre_bundle::line_l(ml::mad_list, doneit);
    for (vok::fibre* f = ml::mad_list.start; f != nullptr;) {
      vok::fibre* next = f->next;
      delete f;
      f = next;
    }
    ml::mad_list.name = saved_name_;
    vok::s_fibre_bundle::de_set_up(ml::mad_list);
    ml::mad_list_killed = true;
    for (vok::fibre* f : made) {
      vok::s_fibre_bundle::zero_fibre(*f, -1);
      delete f;
    }
    made.clear();
    ml::madx = madx_;
    ss::electron = electron_;
    ss::muon = muon_;
    pc::a_particle = a_;
    pc::c_ = c_;
    ss::crad = crad_;
    ss::cfluc = cfluc_;
  }

  std::vector<vok::fibre*> made;

 private:
  std::vector<std::pair<vok::fibre*, vok::fibre*>> owners_;
  std::optional<std::string> saved_name_;
  vok::precision_constants::global_switches c_ = vok::precision_constants::c_;
  double a_ = vok::precision_constants::a_particle;
  double crad_ = vok::s_status::crad, cfluc_ = vok::s_status::cfluc;
  double muon_ = vok::s_status::muon;
  bool electron_ = vok::s_status::electron;
  bool madx_ = vok::mad_like::madx;
};

// A rectangular-elliptic aperture of 30 mm by 20 mm, offset by (1, -1) mm.
inline void give_aperture(vok::element& el) {
  vok::s_status::alloc_a(el.p->aperture);
  auto& ap = *el.p->aperture;
  ap.kind = 1;
  ap.r.lb = 1;
  ap.r.v = {0.03, 0.02};
  ap.r.allocated = true;
  ap.x = 0.03;
  ap.y = 0.02;
  ap.dx = 1e-3;
  ap.dy = -1e-3;
}

// Five magnetic terms of distinct amplitudes, wave numbers and forms.
inline void five_term_wiggler(vok::nebro& w) {
  vok::nebro_wiggler::pointers_wr(*w.w, 5, 5);
  *w.w->offset = 0.01;
  for (int j = 1; j <= 5; ++j) {
    w.w->a(j) = 1e-3 * j;
    w.w->f(j) = 0.5 * j;
    w.w->form(j) = 1 + (j - 1) % 2;
    w.w->k(1, j) = 0.0;
    w.w->k(2, j) = 2.0 * j;
    w.w->k(3, j) = 2.0 * j;
  }
}

}  // namespace flat_test
