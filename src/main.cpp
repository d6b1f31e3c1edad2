/*
 * Passes the program's arguments to td_main and exits with its result.
 */
#include "shell/startup.h"

int main(int argc, char** argv) { return td::td_main(argc, argv); }
