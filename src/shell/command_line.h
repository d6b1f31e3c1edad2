// The command line: machine options ("--name=value", for the PC under the program) and the DOS
// switches ("-CFA", "-P2Q", "-V38", "-!DEMO") that set fields of the settings block.
#pragma once

namespace td {

struct StartMacro {
    bool given;
    char name[65];
};

// Applies the switches of args[0..count-1] in order; the first argument that does not begin
// with "-" ends the switch processing. A port switch takes the port it names, installed or not.
void apply_switches(int count, const char* const* args, StartMacro* start_macro);
// Whether the switches applied last held a language switch (-0 to -3).
bool language_switch_given();

}  // namespace td
