// The program's entry: start-up, the command line, the main loop and the exit.
#pragma once

namespace td {

int td_main(int argc, char** argv);

}  // namespace td
