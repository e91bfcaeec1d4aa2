// The manual page's command sections and the bash completion's option lists, written from the
// command line's own grammar so that neither can miss an option.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

namespace ph::cli {

/// roff: one section per subcommand with its arguments and its options in their help groups.
std::string ManualPageCommands(const CLI::App& app);
/// bash: the subcommands (with aliases) for the first word.
std::string CompletionCommands(const CLI::App& app);
/// bash: the case arms that list each subcommand's options.
std::string CompletionOptions(const CLI::App& app);
/// text with each "@KEY@" replaced by its value.
std::string FillTemplate(std::string text, const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace ph::cli
