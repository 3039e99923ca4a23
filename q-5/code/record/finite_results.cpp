#include "q-5/code/record/finite_results.hpp"

#include <string>

#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace q5 {

bool result_line_finite(std::string_view routine, std::string_view file, std::span<const record_io::item> items,
                        std::span<const std::string_view> names, std::span<const bool> exempt) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (record_io::finite_item(items[i]) || (i < exempt.size() && exempt[i])) continue;
    const std::string quantity = i < names.size() ? std::string(names[i]) : "column " + std::to_string(i + 1);
    sim_utils::out_io(sim_utils::s_fatal, routine, record_io::non_finite_text(file, quantity, items[i]));
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return false;
  }
  return true;
}

}  // namespace q5
