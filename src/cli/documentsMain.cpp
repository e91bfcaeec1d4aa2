// Writes the manual page or the bash completion of pixelharvest-cli from a template and the
// command line's grammar: "ph_cli_documents man|completion TEMPLATE OUTPUT".
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/commandLine.h"
#include "cli/documents.h"

int main(int argc, char** argv)
{
    using namespace ph::cli;
    const std::string kind = argc == 4 ? argv[1] : "";
    if (kind != "man" && kind != "completion") {
        std::fputs("usage: ph_cli_documents man|completion TEMPLATE OUTPUT\n", stderr);
        return 2;
    }
    std::ifstream in(argv[2]);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    CLI::App app("", "pixelharvest-cli");
    TCommandLine line;
    BuildCommandLine(app, line);
    const std::string filled =
        kind == "man" ? FillTemplate(text.str(), {{"COMMANDS", ManualPageCommands(app)}})
                      : FillTemplate(text.str(), {{"COMMANDS", CompletionCommands(app)}, {"OPTIONS", CompletionOptions(app)}});
    std::ofstream out(argv[3], std::ios::binary);
    out << filled;
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
