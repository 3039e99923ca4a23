#pragma once
// The process-wide attribute table as a test found it, put back when the test
// ends: other tests in this program may rely on an unread table, and custom
// names must not leak into them.

#include <array>
#include <memory>
#include <type_traits>

#include "kesp/modules/attribute_mod.hpp"

namespace kesp_test {

class attribute_state {
public:
  attribute_state()
      : needed_(kesp::attribute_array_init_needed),
        table_(std::make_unique<kesp::attrib_table_t>(kesp::attrib_array)),
        names_(std::make_unique<names_t>(kesp::short_attrib_array)),
        ix_(std::make_unique<ix_t>(kesp::attrib_ix)),
        num_(kesp::attrib_num),
        orientation_(kesp::has_orientation_attributes_key),
        kick_(kesp::has_kick_attributes),
        hkick_(kesp::has_hkick_attributes) {}
  ~attribute_state() {
    kesp::attribute_array_init_needed = needed_;
    kesp::attrib_array = *table_;
    kesp::short_attrib_array = *names_;
    kesp::attrib_ix = *ix_;
    kesp::attrib_num = num_;
    kesp::has_orientation_attributes_key = orientation_;
    kesp::has_kick_attributes = kick_;
    kesp::has_hkick_attributes = hkick_;
  }
  attribute_state(const attribute_state&) = delete;
  attribute_state& operator=(const attribute_state&) = delete;

private:
  using names_t = std::remove_reference_t<decltype(kesp::short_attrib_array)>;
  using ix_t = std::remove_reference_t<decltype(kesp::attrib_ix)>;
  using flags_t = std::array<bool, kesp::n_key + 1>;
  bool needed_;
  std::unique_ptr<kesp::attrib_table_t> table_;
  std::unique_ptr<names_t> names_;
  std::unique_ptr<ix_t> ix_;
  std::array<int, kesp::n_key + 1> num_;
  flags_t orientation_, kick_, hkick_;
};

}  // namespace kesp_test
