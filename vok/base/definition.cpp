#include "vok/base/definition.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "vok/base/precision_constants.hpp"

namespace vok::definition {

namespace pc = vok::precision_constants;

namespace {

double refuse(std::string_view message, double neutral) {
  pc::set_messagelost(message);
  pc::check_stable = false;
  return neutral;
}

// The steps every guarded function shares: a clear flag returns at once; a
// domain violation is refused while root_check is on; a value inside the
// domain is computed; whatever is left is not a number and is refused too.
template <class InDomain, class F>
double guarded(double x, InDomain in_domain, F f, double neutral, std::string_view domain_message,
               std::string_view nan_message) {
  if (!pc::check_stable) return neutral;
  const bool violates = !std::isnan(x) && !in_domain(x);
  if (violates && pc::root_check) return refuse(domain_message, neutral);
  if (in_domain(x)) return f(x);
  return refuse(nan_message, neutral);
}

bool within_hyperbolic(double x) { return std::abs(x) <= pc::hyperbolic_aperture; }
bool within_one(double x) { return std::abs(x) <= 1; }

}  // namespace

double root(double x) {
  return guarded(
      x, [](double v) { return v >= 0; }, [](double v) { return std::sqrt(v); }, 1.0,
      "h_definition root : negative argument ", "h_definition root : NaN argument ");
}

double arcsin(double x) {
  return guarded(
      x, within_one, [](double v) { return std::asin(v); }, 0.0, "h_definition arcsin : abs(x)>1 ",
      "h_definition arcsin : x is NaN ");
}

double arccos(double x) {
  return guarded(
      x, within_one, [](double v) { return std::acos(v); }, 0.0, "h_definition arccos : abs(x)>1 ",
      "h_definition arccos : x is NaN ");
}

double arctan(double x) {
  return guarded(
      x, within_hyperbolic, [](double v) { return std::atan(v); }, 0.0,
      "h_definition arctan : abs(x)>hyperbolic_aperture ", "h_definition arctan : x is NaN ");
}

double sineh(double x) {
  return guarded(
      x, within_hyperbolic, [](double v) { return std::sinh(v); }, 0.0,
      "h_definition sineh : abs(x)>hyperbolic_aperture ", "h_definition sineh : x is NaN ");
}

double coseh(double x) {
  return guarded(
      x, within_hyperbolic, [](double v) { return std::cosh(v); }, 1.0,
      "h_definition coseh : abs(x)>hyperbolic_aperture ", "h_definition coseh : x is NaN ");
}

// No NaN step: a NaN goes to the logarithm, which returns it.
double loge(double x) {
  if (!pc::check_stable) return 0;
  if (x <= 0 && pc::root_check) return refuse("h_definition loge : negative argument ", 0.0);
  return std::log(x);
}

void produce_aperture_flag(int& flag) {
  flag = 0;
  if (!pc::check_stable) flag = 1;
}

void reset_aperture_flag(bool complete) {
  pc::check_stable = true;
  pc::check_madx_aperture = true;
  pc::stable_da = true;
  if (!complete) return;
  pc::xlost.fill(0);
  pc::set_messagelost(" Aperture has been reset ");
  lost_fibre = nullptr;
  lost_node = nullptr;
}

void alloc_fibre_array(sim_utils::bounded_array<fibre_array>& a, int n, int m) {
  a.lb = 1;
  a.v.clear();
  a.v.resize(static_cast<std::size_t>(std::max(n, 0)));
  a.allocated = true;
  for (fibre_array& r : a.v) {
    r.p = nullptr;
    r.pos = std::make_unique<int>(0);
    r.v = std::make_unique<double>(0.0);
    r.s = std::make_unique<double>(1e38);
    r.x.lb = 1;
    r.x.v.assign(static_cast<std::size_t>(std::max(m, 0)), 0.0);
    r.x.allocated = true;
    r.extra = std::make_unique<double>();
  }
}

void kill_fibre_array(sim_utils::bounded_array<fibre_array>& a) {
  for (fibre_array& r : a.v) {
    r.pos.reset();
    r.v.reset();
    r.s.reset();
    r.extra.reset();
    r.x = sim_utils::bounded_array<double>();
  }
}

}  // namespace vok::definition
