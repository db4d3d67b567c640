/*
 * Hands the command line to qv_cli::main and returns its status.
 */
#include "qv_cli/cli.hpp"

int main(int argc, char** argv) { return qv_cli::main(argc, argv); }
