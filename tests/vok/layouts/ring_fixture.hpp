#pragma once
// A ring of twelve combined-function sector bends (30 degrees, rho 7.112 m,
// field index 0.137) for a muon of 3.094 GeV/c, built by the constructors on
// the construction line (method 2, nst steps), closed, surveyed and cut into
// its node layout; the settings it changes are given back on destruction.

#include <cmath>
#include <vector>

#include "vok/base/precision_constants.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_family_survey.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/tracking/s_status.hpp"

namespace ring_test {

namespace ml = vok::mad_like;
namespace ss = vok::s_status;
namespace pc = vok::precision_constants;
namespace fb = vok::s_fibre_bundle;

constexpr double muon_ratio = 105.6583755 / 0.51099895000;  // muon over electron mass
constexpr double bend_length = 3.723834492;
constexpr double rho = 7.112;

struct twelve_bend_ring {
  // bends: the number of bends of the same radius and field index closing the ring
  explicit twelve_bend_ring(int nst = 10, int bends = 12) {
    ss::make_states_m(muon_ratio);
    ml::set_madx(std::nullopt, std::nullopt, 3.094349662748, std::nullopt, std::nullopt, std::nullopt, 2, nst);
    ml::madx = false;
    fb::set_up(ml::mad_list);
    ml::mad_list_killed = false;
    for (int i = 0; i < bends; ++i) {
      const double angle = 2 * M_PI / bends;
      ml::el_desc d = ml::sbtilt("B", bends == 12 ? bend_length : rho * angle, angle);
      d.k_normal[2] = -0.137 / (rho * rho);
      made.push_back(new vok::fibre{});
      ml::el_q(*made.back(), d);
    }
    ring().closed = true;
    fb::ring_l(ring(), true);
    vok::s_family::survey_exist_planar_l_new(ring());
    vok::vok_multiparticle::make_node_layout(ring());
  }
  ~twelve_bend_ring() {
    fb::kill_node_layout(ring().nodes);
    bool doneit = false;
    fb::line_l(ring(), doneit);
    // the line's fibres share every part of the made ones
    for (vok::fibre* f = ring().start; f != nullptr;) {
      vok::fibre* next = f->next;
      delete f;
      f = next;
    }
    fb::de_set_up(ml::mad_list);
    ml::mad_list_killed = true;
    for (vok::fibre* f : made) {
      fb::zero_fibre(*f, -1);
      delete f;
    }
    ml::madx = saved_madx;
    ss::electron = saved_electron;
    ss::muon = saved_muon;
    pc::a_particle = saved_a;
    pc::c_ = saved_c;
    ss::crad = saved_crad;
    ss::cfluc = saved_cfluc;
  }
  twelve_bend_ring(const twelve_bend_ring&) = delete;
  twelve_bend_ring& operator=(const twelve_bend_ring&) = delete;
  vok::layout& ring() { return ml::mad_list; }

  pc::global_switches saved_c = pc::c_;
  double saved_a = pc::a_particle;
  double saved_crad = ss::crad, saved_cfluc = ss::cfluc;
  double saved_muon = ss::muon;
  bool saved_electron = ss::electron;
  bool saved_madx = ml::madx;
  std::vector<vok::fibre*> made;
};

}  // namespace ring_test
