#pragma once
// The process-wide particle and switch state that set-ups such as
// make_states_0 and make_states_m overwrite, taken at construction and put
// back at destruction: a fixture holding one leaves the next test what it
// found, whatever order the tests run in.

#include <cstdint>

#include "vok/base/gauss_dis.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/tracking/s_status.hpp"

namespace particle_state {

struct guard {
  guard() = default;
  guard(const guard&) = delete;
  guard& operator=(const guard&) = delete;
  ~guard() {
    namespace pc = vok::precision_constants;
    namespace ss = vok::s_status;
    ss::electron = electron_;
    ss::muon = muon_;
    ss::initial_charge = charge_;
    ss::nstd = nstd_;
    ss::metd = metd_;
    pc::a_particle = a_;
    pc::c_ = c_;
    pc::stable_da = stable_da_;
    pc::check_stable = check_stable_;
    vok::gauss_dis::runo_iseed = seed_;
  }

private:
  bool electron_ = vok::s_status::electron;
  double muon_ = vok::s_status::muon;
  double charge_ = vok::s_status::initial_charge;
  int nstd_ = vok::s_status::nstd;
  int metd_ = vok::s_status::metd;
  double a_ = vok::precision_constants::a_particle;
  vok::precision_constants::global_switches c_ = vok::precision_constants::c_;
  bool stable_da_ = vok::precision_constants::stable_da;
  bool check_stable_ = vok::precision_constants::check_stable;
  std::int32_t seed_ = vok::gauss_dis::runo_iseed;
};

}  // namespace particle_state
