/*
 * Passes the command line to run() and exits with its status, such as 2 for an unknown option.
 */
#include "app/run_driver.h"

int main(int argc, char** argv) { return run(argc, argv); }
