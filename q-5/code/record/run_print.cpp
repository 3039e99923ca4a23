#include "q-5/code/record/run_print.hpp"

#include <algorithm>
#include <utility>

#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/string/string_utils.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace q5 {

void run_print(std::string_view line) {
  record_io::write_record(record_io::stdout_unit, line);
  record_io::flush_unit(record_io::stdout_unit);
}

bool run_fail(std::string_view routine, std::string_view line) {
  sim_utils::out_io(sim_utils::s_fatal, routine, line);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  return false;
}

namespace {
// The routine of the unprinted mark a hold starts with: the last error is the
// library's only when it is not this one.
constexpr std::string_view hold_mark = "held_library_errors";
}  // namespace

namespace {
held_library_errors* innermost_hold = nullptr;
}  // namespace

held_library_errors::held_library_errors(bool stop_off)
    : print_(sim_utils::out_io_com.print_flag[sim_utils::s_error]),
      stop_(sim_utils::global_com.stop_on_error),
      hook_(std::exchange(sim_utils::err_exit_hook, print_and_stop)),
      outer_(std::exchange(innermost_hold, this)) {
  if (stop_off) sim_utils::global_com.stop_on_error = false;
  sim_utils::out_io_com.print_flag[sim_utils::s_error] = false;
  sim_utils::out_io(sim_utils::s_error, hold_mark, std::string_view{});
}

held_library_errors::~held_library_errors() {
  sim_utils::out_io_com.print_flag[sim_utils::s_error] = print_;
  sim_utils::global_com.stop_on_error = stop_;
  sim_utils::err_exit_hook = hook_;
  innermost_hold = outer_;
}

// An error stop inside a hold: the error that stops the run is printed after
// all, then the program's own last word is said.
void held_library_errors::print_and_stop() {
  held_library_errors* hold = innermost_hold;
  if (hold == nullptr) return;
  sim_utils::out_io_com.print_flag[sim_utils::s_error] = hold->print_;
  const auto held = sim_utils::last_error_message();
  if (!held.empty() && held.front().find(std::string(hold_mark) + ":") == std::string::npos)
    for (const std::string& line : held) record_io::write_record(record_io::stdout_unit, line);
  for (held_library_errors* h = hold; h != nullptr; h = h->outer_)
    if (h->outer_ == nullptr && h->hook_ != nullptr) h->hook_();
}

std::string held_library_errors::last() const {
  const auto held = sim_utils::last_error_message();
  if (held.empty()) return {};
  // The header "[ERROR | date] ROUTINE:" gives the routine; the lines follow.
  const std::string& head = held.front();
  const std::size_t close = head.find("] ");
  std::string text(sim_utils::trim_trailing(close == std::string::npos ? head : head.substr(close + 2)));
  if (text == std::string(hold_mark) + ":") return {};
  for (std::size_t k = 1; k < held.size(); ++k) {
    const std::string_view line = held[k];
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string_view::npos) continue;
    text += (k == 1 ? " " : "; ") + std::string(sim_utils::trim_trailing(line.substr(first)));
  }
  return text;
}

}  // namespace q5
