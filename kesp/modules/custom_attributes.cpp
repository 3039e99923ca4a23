// Custom attributes: names a lattice gives to slots 234..273, per key or for
// every key, kept in the attribute table so that lookups find them.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace kesp {

namespace {

using sim_utils::trim_trailing;

constexpr std::size_t name_len = 40;
constexpr std::string_view name_chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";

// Keys that a class-less name reaches. Null_Ele is among them: its slots
// record the class-less names.
bool takes_common_names(int k) {
  return k != bend_sol_ && k != def_mad_beam && k != def_parameter && k != line_ele && k != def_beam_start;
}

// Keys whose own names are listed (Def_Parameter's too).
bool listed_key(int k) { return k != bend_sol_ && k != def_mad_beam && k != line_ele && k != def_beam_start; }

bool slot_free(int key, int c) { return attribute_name1(key, custom_attribute0 + c) == "!NULL"; }

void fail(const std::string& line) {
  sim_utils::out_io(sim_utils::s_error, "set_custom_attribute_name", line);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

}  // namespace

void set_custom_attribute_name(std::string_view custom_name, bool& err_flag, int custom_index) {
  if (attribute_array_init_needed) init_attribute_name_array();
  err_flag = true;

  const std::string s = sim_utils::upcase(custom_name);
  std::string_view name = s;
  int ix_key = 0;  // 0: every key
  const std::size_t p = s.find("::");
  if (p != std::string::npos) {
    name = std::string_view(s).substr(p + 2);
    const std::string_view class_text = trim_trailing(std::string_view(s).substr(0, p));
    ix_key = class_text == "PARAMETER" ? def_parameter : key_name_to_key_index(class_text, true);
    if (ix_key <= 0) return fail("ELEMENT CLASS NOT RECOGNIZED: " + std::string(custom_name));
  }
  // Only the name is cut, not the class with it, so that the listed form
  // "Key::NAME" of a long name defines it again whole.
  name = trim_trailing(name.substr(0, std::min(name.size(), name_len)));

  // A blank name would occupy the slot under no name at all.
  if (name.empty() || sim_utils::str_find_first_not_in_set(name, name_chars) > 0)
    return fail("CUSTOM NAME HAS INVALID CHARACTERS: " + std::string(name));

  if (custom_index < 0 || custom_index > n_custom_attribute_max) {
    sim_utils::out_io(sim_utils::s_error, "set_custom_attribute_name",
                      "INDEX NUMBER FOR CUSTOM_ATTRIBUTE OUT OF RANGE: \\i0\\ ", custom_index);
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }

  const int record_key = ix_key == 0 ? null_ele : ix_key;
  int c = custom_index;
  if (c == 0) {
    for (int i = 1; i <= n_custom_attribute_max; ++i) {
      if (slot_free(record_key, i)) {
        c = i;
        break;
      }
    }
    if (c == 0) return fail("NO BLANK SLOT FOUND FOR PUTTING THIS CUSTOM ATTRIBUTE: " + std::string(custom_name));
  }

  const int slot = custom_attribute0 + c;
  const attrib_name_t old = attribute_name1(record_key, slot);
  if (old != "!NULL" && old != name) {
    std::vector<std::string> lines{"A CUSTOM_ATTRIBUTE IS BEING REDEFINED: " + std::string(custom_name)};
    if (ix_key != 0) lines.push_back("FOR ELEMENT CLASS: " + std::string(key_name[ix_key]));
    lines.push_back("FROM: " + old.str());
    lines.push_back("TO:   " + std::string(name));
    sim_utils::out_io(sim_utils::s_warn, "set_custom_attribute_name", lines);
    return;
  }

  if (ix_key != 0) {
    init_attribute_name1(ix_key, slot, name, attrib_free, true);
  } else {
    for (int k = 1; k <= n_key; ++k)
      if (takes_common_names(k) && slot_free(k, c)) init_attribute_name1(k, slot, name, attrib_free, true);
  }
  err_flag = false;
}

int custom_attribute_ubound_index(int ix_key) {
  if (ix_key < 1 || ix_key > n_key) return n_custom_attribute_max;
  for (int c = n_custom_attribute_max; c >= 1; --c)
    if (!slot_free(ix_key, c)) return c;
  return 0;
}

void custom_ele_attrib_name_list(sim_utils::bounded_array<int>& index_list,
                                 sim_utils::bounded_array<std::string>& name_list) {
  std::vector<int> ix;
  std::vector<std::string> names;
  for (int c = 1; c <= n_custom_attribute_max; ++c) {
    const int slot = custom_attribute0 + c;
    const attrib_name_t common_name = attribute_name1(null_ele, slot);
    const std::string_view common = common_name == "!NULL" ? std::string_view{} : common_name.view();
    if (!common.empty()) {
      ix.push_back(c);
      names.emplace_back(common);
    }
    for (int k = 1; k <= n_key; ++k) {
      if (!listed_key(k)) continue;
      const attrib_name_t nm = attribute_name1(k, slot);
      // A key the class-less name does not reach lists even that same name,
      // or a replay would lose it.
      if (nm == "!NULL" || (nm == common && takes_common_names(k))) continue;
      const std::string_view key_text = k == def_parameter ? "Parameter" : key_name[k];
      ix.push_back(c);
      names.push_back(std::string(key_text) + "::" + nm.str());
    }
  }
  index_list.lb = 1;
  index_list.v = std::move(ix);
  index_list.allocated = true;
  name_list.lb = 1;
  name_list.v = std::move(names);
  name_list.allocated = true;
}

void set_custom_attribute_names_from_list(const sim_utils::bounded_array<int>& index_list,
                                          const sim_utils::bounded_array<std::string>& name_list, bool& err_flag) {
  err_flag = false;
  const int n = std::min(index_list.size(), name_list.size());
  // Runs of one index: key entries first, then the class-less entry.
  for (int i = 0; i < n;) {
    int j = i;
    while (j < n && index_list.v[static_cast<std::size_t>(j)] == index_list.v[static_cast<std::size_t>(i)]) ++j;
    for (const bool with_class : {true, false}) {
      for (int m = i; m < j; ++m) {
        const std::string& text = name_list.v[static_cast<std::size_t>(m)];
        if ((text.find("::") != std::string::npos) != with_class) continue;
        bool err = false;
        set_custom_attribute_name(text, err, index_list.v[static_cast<std::size_t>(m)]);
        err_flag = err_flag || err;
      }
    }
    i = j;
  }
}

}  // namespace kesp
