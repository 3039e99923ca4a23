#include "q-5/code/result_files.hpp"

#include "q-5/code/q5_settings.hpp"
#include "record_io/units.hpp"
#include "sim_utils/io/lunget.hpp"

namespace q5 {

int open_result_file(std::string_view routine, std::string_view file_name) {
  const int lun = sim_utils::lunget();
  if (lun == 0) return 0;
  if (record_io::open_unit(lun, result_file_path(file_name)) != 0) {
    std::string line = " ";
    line.append(routine).append(": ").append(record_io::last_error());
    record_io::write_record(record_io::stdout_unit, line);
    return 0;
  }
  return lun;
}

}  // namespace q5
