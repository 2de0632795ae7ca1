// pkqtool: command-line companion exposing the core services for scripting and tests.
#include "app/pkqtool_commands.h"

int main(int argc, char **argv) { return pkq::tool::run(argc, argv); }
