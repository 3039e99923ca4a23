#include "q-5/code/record/result_files.hpp"

#include "q-5/code/record/q5_settings.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace q5 {

int open_result_file(std::string_view routine, std::string_view file_name, const record_io::open_options& opts) {
  const int lun = sim_utils::lunget();
  if (lun == 0) return 0;
  record_io::open_options o = opts;
  o.result = true;
  if (record_io::open_unit(lun, result_file_path(file_name), o) != 0) {
    // A result that cannot be written is no run that ends well.
    sim_utils::out_io(sim_utils::s_error, routine, record_io::last_error());
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return 0;
  }
  return lun;
}

std::string header_line(std::span<const header_column> columns) {
  std::string line;
  for (const header_column& c : columns) {
    const std::size_t pad = c.name.size() < c.width ? c.width - c.name.size() : (line.empty() ? 0 : 1);
    line.append(pad, ' ');
    line.append(c.name);
  }
  return line;
}

}  // namespace q5
