// The entry points of the command-line programs, kept apart from the parser's heavy headers.
#pragma once

namespace ph::cli {

/// pixelharvest-cli: parses argv and runs the chosen subcommand; returns the exit status.
int RunProgram(int argc, char** argv);

/// ph_cli_documents: "man|completion TEMPLATE OUTPUT" writes the manual page or the bash
/// completion from a template and the grammar; returns the exit status.
int WriteDocument(int argc, char** argv);

}  // namespace ph::cli
