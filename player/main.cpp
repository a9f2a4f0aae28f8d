/*
 * Passes the command line to run_program and exits with its result.
 */
#include "player/app.h"

int main(int argc, char** argv) { return pelorine::player::run_program(argc, argv); }
