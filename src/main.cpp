/*
 * Passes the command line to shell::run and adds nothing else.
 */
#include "shell/run.hpp"

int main(int argc, char** argv) { shell::run(argc, argv); }
