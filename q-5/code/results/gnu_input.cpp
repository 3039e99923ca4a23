// The plot label file "gnu_input.dat".

#include "q-5/code/results/gnu_input.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

#include "q-5/code/record/input_files.hpp"
#include "q-5/code/record/message_numbers.hpp"
#include "q-5/code/record/run_config.hpp"
#include "record_io/format.hpp"
#include "record_io/name_groups.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace {

// The configuration as the file holds it, read whole into private records:
// reading into the shared settings would undo the run's own changes to them
// (the zeroed RF amplitudes, the converted RF frequencies).
void read_private_copy(const std::filesystem::path& file, run_input_struct& in, run_shared_items& s) {
  set_run_time_defaults(in, s);
  // None there (or no file), the labels keep their defaults.
  std::string why;
  const int lun = open_input_file(file, why);
  if (lun == 0) return;
  record_io::read_name_group_unit(lun, input_group(in, s));  // errors are silent: unread items keep their defaults
  record_io::close_unit(lun);
}

}  // namespace

gnu_input_outcome create_gnu_input(int tot_max, double vparam_max_tot, double cbo_min, double vparam_cbo_min,
                                   const std::filesystem::path& config_file) {
  run_input_struct in;
  run_shared_items s;
  read_private_copy(config_file, in, s);

  const std::string path = result_file_path("gnu_input.dat");
  const int lun = sim_utils::lunget();
  if (lun == 0) return gnu_input_outcome::failed;
  if (record_io::open_unit(lun, path,
                           {.status = record_io::file_status::unknown, .action = record_io::file_action::write,
                            .result = true}) != 0) {
    sim_utils::out_io(sim_utils::s_fatal, "create_gnu_input", path + ": cannot be written: " + record_io::last_error());
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return gnu_input_outcome::failed;
  }
  const std::string q = "\"";
  const std::string pulse_file = sim_utils::padded(s.kickerpulsefile, 25);
  // Numbers go through the unit layer's formatted writer, which refuses one
  // that is not finite.
  const auto put = [lun](std::string_view format, std::initializer_list<record_io::item> items) {
    record_io::write_formatted(lun, record_io::compiled_format(format), items);
  };
  put("(a8, a1, a, i10, a1)", {"1.0 10. ", q, "nmuons = ", in.nmuons, q});
  put("(a8, a1, a, i10, a1)", {"1.0 9.5 ", q, "nturns = ", in.nturns, q});
  put("(a8, a1, a, es12.4, a1)", {"1.0 9. ", q, "pzsigma = ", in.pzsigma, q});
  const twiss_input_struct& t = in.twiss;
  put("(a8, a1, a, " + whole_fixed_descriptors("f6.2", {t.betax, t.betay, t.alphax, t.alphay, t.etax, t.etapx}) +
          ", a1)",
      {"1.0 8.5 ", q, "twiss = ", t.betax, t.betay, t.alphax, t.alphay, t.etax, t.etapx, q});
  put("(a8, a1, a, 6es10.2, a1)",
      {"1.0 8.0 ", q, "initialoffsets = ", in.initial_offsets.x_mean, in.initial_offsets.y_mean,
       in.initial_offsets.tmean, in.initial_offsets.pxmean, in.initial_offsets.pymean, in.initial_offsets.pzmean, q});
  put("(a8, a1, a, l, a1)", {"1.0 7. ", q, "inf end us = ", in.inf_end_us, q});
  put("(a8, a1, a, l, a1)", {"1.0 6.5 ", q, "inf end ds = ", in.inf_end_ds, q});
  put("(a8, a1, a, l, a1)", {"1.0 6 ", q, "inf end energy loss = ", in.enerloss, q});
  put("(a8, a1, a, a, a1)", {"1.0 4.5 ", q, "kickerPulseFile = ", pulse_file, q});
  put("(a8, a1, a, i10, a1)", {"1.0 4. ", q, "kickerFieldType = ", s.kickerfieldtype, q});
  put("(a8, a1, a, 3es12.4, a1)", {"1.0 3.5 ", q, "kicker field = ", in.kicker_params.kicker_field[1],
                                   in.kicker_params.kicker_field[2], in.kicker_params.kicker_field[3], q});
  put("(a8, a1, a, l1, a1)", {"1.0 3. ", q, "quad plate scatter = ", in.quad_plate, q});
  put("(a8, a1, a, i10, a1)", {"1.0 2.5 ", q, "vparam id = ", in.vparam_id, q});
  put("(a8, a1, a, 1x, i8, 1x, a, es12.4, a1)",
      {"1.0 2. ", q, "max stored = ", tot_max, " param = ", vparam_max_tot, q});
  put("(a8, a1, a, 1x, f10.2, 1x, a, es12.4, a1)",
      {"1.0 1.5 ", q, "min cbo = ", cbo_min, " param = ", vparam_cbo_min, q});
  record_io::close_unit(lun);

  if (in.gnu_input_only) {
    // A mode, not a fault: said once, not item by item.
    sim_utils::out_io(sim_utils::s_warn, "create_gnu_input",
                      input_item_where("GNU_INPUT_ONLY") +
                          "T: the run writes \"gnu_input.dat\", the copies of input.dat and of the lattice file and "
                          "\"log.dat\", and ends: it sets up no ring and tracks no muon, so the items of the ring, "
                          "the ensemble, the tracking and the scan act on nothing");
    record_io::write_record(record_io::stdout_unit, " Write gnu input only ");
    return gnu_input_outcome::stop_run;
  }
  return gnu_input_outcome::written;
}

}  // namespace q5
