// Transfers from scripts: td --send FILE|DIR... and td --receive[=DIR], the send and receive
// loops without an operator, reporting on standard error and ending with an exit status for
// every way a transfer ends. The wire protocol is the one of the full screen.
#pragma once

#include <string>

namespace td {

// Takes the batch options: --send, --receive[=DIR], --wait=SECONDS. Returns false for any other
// argument; a bad value sets *refused (its reason printed).
bool batch_option(const char* arg, bool* refused);
// Takes the options of the settings a batch run uses instead of the saved ones:
// --duplicates=skip|replace, --same-name-dir=, --modified-only=, --update-archive=, --hidden=
// (on|off), --wildcard=PATTERN, --date=RELATION:DATE and --no-saved-settings. (batch_option
// takes them too.)
bool batch_settings_option(const char* arg, bool* refused);
// --no-saved-settings: the run starts from the built-in settings; the switches still apply.
bool batch_ignores_saved_settings();
// Sets the settings given as options over those loaded and switched (a filter option turns the
// send options on).
void apply_batch_settings();
// The language of what the run prints (a language switch was given; English otherwise).
void set_batch_language(int display_language);
// Whether --send or --receive was given.
bool batch_requested();
// Forgets the batch options taken (a process that runs more than one batch transfer: tests).
void reset_batch_options();
// Runs the batch transfer once the start-up has applied the switches; `args` are the command
// line's DOS arguments, the switches first, then (for --send) the files and directories. Leaves
// the ports down. Returns the exit status.
int run_batch(int count, const char* const* args);

// "0 completed, 10 ...": the exit statuses of a batch transfer, as lines of at most `width`
// characters, each ended by a newline and begun by `indent` blanks.
std::string batch_exit_statuses(int width, int indent);

}  // namespace td
