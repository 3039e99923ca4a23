// libFuzzer harness: every input is a lattice file, parsed with the error stop
// off. A malformed file must end in messages and an error flag, never a crash,
// a sanitizer report or a hang. By default the whole parse runs (the
// statement loop first); with RINGSWEEP_FUZZ_STAGE=statements in the
// environment only the statement loop does, which is faster per input.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"

namespace {

std::string root_file;
bool statements_only = false;

// The parser's process-wide state back to that of a fresh process (the
// `#Internal` counter aside, which never resets).
void reset_parser_state() {
  bool eof = false;
  kesp::parser_file_stack("init");
  kesp::load_parse_line("init", 1, eof);
  kesp::bp_com = kesp::bp_common_struct{};
  kesp::kesp_com.auto_bookkeeper = true;
}

void parse_statements_only() {
  kesp::kesp_parser_locals_struct loc;
  kesp::lat_struct lat;
  kesp::auto_bookkeeper_guard guard;
  kesp::parser_start_bp_com(loc);
  kesp::parser_init_tables(lat);
  bool err = true;
  kesp::parser_file_stack("init");
  kesp::parser_file_stack("push", root_file, nullptr, &err);
  if (!err) {
    kesp::parser_init_definitions(lat);
    kesp::parser_statement_loop(loc, lat);
  }
  kesp::deallocate_lat_pointers(lat);
}

void parse_whole() {
  kesp::lat_struct lat;
  bool err = false;
  kesp::bp_com.always_parse = true;
  kesp::kesp_parser(root_file, lat, false, nullptr, "", &err);
  kesp::deallocate_lat_pointers(lat);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const auto dir = std::filesystem::temp_directory_path() / ("ringsweep_fuzz_parser_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  root_file = (dir / "root.lat").string();
  const char* stage = std::getenv("RINGSWEEP_FUZZ_STAGE");
  statements_only = stage != nullptr && std::string_view(stage) == "statements";
  sim_utils::out_io_print_and_capture_setup(false, "OFF", false);
  sim_utils::global_com.stop_on_error = false;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(root_file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  reset_parser_state();
  if (statements_only) {
    parse_statements_only();
  } else {
    parse_whole();
  }
  reset_parser_state();
  return 0;
}
