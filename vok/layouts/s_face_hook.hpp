#pragma once
// A face model that a caller puts in place of a magnet's own faces: the
// probe step hands it the probe, in this library's units, before the
// entrance fringe node and after the exit one, whatever walk (orbit, map or
// spin) goes through the node. The magnet's own faces are switched off by
// whoever installs it.

#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok {

struct integration_node;

struct face_hook {
  virtual ~face_hook() = default;
  // node.node_case 1: the face met first, 2: the face left by.
  virtual void on(const integration_node& node, tree_element_module::probe& p,
                  const s_status::internal_state& k) const = 0;
  virtual void on(const integration_node& node, tree_element_module::probe_8& p,
                  const s_status::internal_state& k) const = 0;
};

}  // namespace vok
