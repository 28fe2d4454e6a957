/*
 * Starts the server with the command line and returns its exit code.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return dravo::server::runServer(argc, argv); }
