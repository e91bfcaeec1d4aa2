// pixelharvest-cli: the headless front end. Parses the subcommand and its options, then runs the
// same pipeline as the desktop program, with progress on stderr.
#include "cli/program.h"

int main(int argc, char** argv)
{
    return ph::cli::RunProgram(argc, argv);
}
