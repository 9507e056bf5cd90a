/*
 * Hands the command line to the runner and returns its exit code.
 */
#include "cli/run.h"

int main(int argc, char** argv) { return parlaverse::cli::run(argc, argv); }
