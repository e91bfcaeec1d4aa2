// Writes the manual page or the bash completion of pixelharvest-cli from a template and the
// command line's grammar: "ph_cli_documents man|completion TEMPLATE OUTPUT".
#include "cli/program.h"

int main(int argc, char** argv)
{
    return ph::cli::WriteDocument(argc, argv);
}
