#pragma once
// A probe_8 at an orbit carrying the identity map (orbit plus the identity
// complex map), released on every exit: the start of a one-turn or
// one-fibre map.

#include <array>

#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_probes.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/polymorphic/tree_element_module.hpp"

namespace vok::c_tpsa {

struct seeded_probe {
  tree_element_module::probe_8 xs;
  explicit seeded_probe(const std::array<double, 6>& x) {
    tree_element_module::probe xs0;
    tree_element_module::equal_probe_real6(xs0, x);
    work_map id;
    c_identityequalmap(id.m, 1);
    tree_element_module::alloc_probe_8(xs);
    tree_element_module::equal_probe8_probe8(xs, scdadd(xs0, id.m));
  }
  ~seeded_probe() { tree_element_module::kill_probe_8(xs); }
  seeded_probe(const seeded_probe&) = delete;
  seeded_probe& operator=(const seeded_probe&) = delete;
  // The orbit the probe holds now.
  std::array<double, 6> orbit() const {
    std::array<double, 6> r{};
    tree_element_module::real6real_8(r, xs.orbit);
    return r;
  }
};

}  // namespace vok::c_tpsa
