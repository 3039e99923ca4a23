#pragma once
// A face model that a caller puts in place of a magnet's own faces: the
// probe step hands it the probe, in this library's units, before the
// entrance fringe node and after the exit one, whatever walk (orbit, map or
// spin) goes through the node. The magnet's own faces are switched off by
// whoever installs it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok {

struct integration_node;

// What the flat files keep of a hook: the name of the factory that rebuilds
// it and the numbers it is rebuilt from, in the order that factory reads.
struct face_hook_record {
  std::string kind;  // empty: faces that cannot be written
  std::vector<double> values;
};

struct face_hook {
  virtual ~face_hook() = default;
  // node.node_case 1: the face met first, 2: the face left by.
  virtual void on(const integration_node& node, tree_element_module::probe& p,
                  const s_status::internal_state& k) const = 0;
  virtual void on(const integration_node& node, tree_element_module::probe_8& p,
                  const s_status::internal_state& k) const = 0;
  virtual face_hook_record record() const { return {}; }
};

// The hook a record describes; null, with `why` said, where its values make
// none.
using face_hook_factory =
    std::function<std::shared_ptr<const face_hook>(const face_hook_record& record, std::string& why)>;

// Put in place by whoever installs hooks of `kind`, so that a flat file that
// holds them can be read: this library cannot make them itself. An empty
// factory takes the kind's away.
void register_face_hook_factory(const std::string& kind, face_hook_factory factory);
// Null when none is registered for the kind.
const face_hook_factory* face_hook_factory_of(std::string_view kind);

}  // namespace vok
