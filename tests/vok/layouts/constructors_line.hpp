#pragma once
// The line the library's constructors append to, with the magnets made on it:
// a derived fixture sets the particle and opens the line, adds its magnets
// and closes it; the line, the magnets and the settings it changed are given
// back on destruction (taken when the fixture is made).

#include <vector>

#include "vok/base/precision_constants.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_family_survey.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/tracking/s_status.hpp"

namespace constructors_test {

struct constructors_line {
  constructors_line() = default;
  ~constructors_line() {
    namespace fb = vok::s_fibre_bundle;
    namespace ml = vok::mad_like;
    fb::kill_node_layout(line().nodes);
    bool doneit = false;
    fb::line_l(line(), doneit);
    // the line's fibres share every part of the made ones
    for (vok::fibre* f = line().start; f != nullptr;) {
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
    ml::fibre_dir = saved_dir;
    vok::s_status::exact_model = saved_exact;
    vok::s_status::madkind2 = saved_kind;
    vok::s_status::electron = saved_electron;
    vok::s_status::muon = saved_muon;
    vok::precision_constants::a_particle = saved_a;
    vok::precision_constants::c_ = saved_c;
    vok::s_status::crad = saved_crad;
    vok::s_status::cfluc = saved_cfluc;
  }
  constructors_line(const constructors_line&) = delete;
  constructors_line& operator=(const constructors_line&) = delete;

  static vok::layout& line() { return vok::mad_like::mad_list; }
  // After the particle and the reference are set.
  void open() {
    vok::mad_like::madx = false;
    vok::s_fibre_bundle::set_up(vok::mad_like::mad_list);
    vok::mad_like::mad_list_killed = false;
  }
  void add(const vok::mad_like::el_desc& d) {
    made.push_back(new vok::fibre{});
    vok::mad_like::el_q(*made.back(), d);
  }
  void close(bool closed = true) {
    line().closed = closed;
    vok::s_fibre_bundle::ring_l(line(), closed);
    vok::s_family::survey_exist_planar_l_new(line());
    vok::vok_multiparticle::make_node_layout(line());
  }

  vok::precision_constants::global_switches saved_c = vok::precision_constants::c_;
  double saved_a = vok::precision_constants::a_particle;
  double saved_crad = vok::s_status::crad, saved_cfluc = vok::s_status::cfluc;
  double saved_muon = vok::s_status::muon;
  bool saved_electron = vok::s_status::electron;
  bool saved_madx = vok::mad_like::madx;
  bool saved_exact = vok::s_status::exact_model;
  int saved_dir = vok::mad_like::fibre_dir, saved_kind = vok::s_status::madkind2;
  std::vector<vok::fibre*> made;
};

}  // namespace constructors_test
