#include "q-5/code/finite_results.hpp"

#include <cmath>
#include <complex>
#include <string>
#include <variant>

#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace q5 {

namespace {

bool finite_item(const record_io::item& it) {
  if (const auto* d = std::get_if<double>(&it)) return std::isfinite(*d);
  if (const auto* c = std::get_if<std::complex<double>>(&it)) return std::isfinite(c->real()) && std::isfinite(c->imag());
  return true;
}

}  // namespace

bool result_line_finite(std::string_view routine, std::string_view file, std::span<const record_io::item> items,
                        std::span<const std::string_view> names, std::span<const bool> exempt) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (finite_item(items[i]) || (i < exempt.size() && exempt[i])) continue;
    std::string line(file);
    line += ": ";
    if (i < names.size())
      line += names[i];
    else
      line += "column " + std::to_string(i + 1);
    line += " is not finite (";
    line += record_io::format_line("(g0)", {items[i]});
    line += "): the run stops rather than write it";
    sim_utils::out_io(sim_utils::s_fatal, routine, line);
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return false;
  }
  return true;
}

bool result_line_finite(std::string_view routine, int lun, std::span<const record_io::item> items,
                        std::span<const std::string_view> names, std::span<const bool> exempt) {
  if (lun == record_io::stdout_unit) return true;
  for (const auto& it : items)
    if (!finite_item(it)) return result_line_finite(routine, record_io::unit_path(lun), items, names, exempt);
  return true;
}

}  // namespace q5
