/*
 * Fills a template with text generated from the command line's grammar, for the manual page or the
 * bash completion. WriteDocument builds the App with BuildCommandLine but never parses with it,
 * then passes it to the generators, which walk its subcommands and their options. FillTemplate
 * puts their text in place of the COMMANDS marker and, for the completion, the OPTIONS marker. A
 * subcommand or long option added to the grammar thus appears in both without a change here.
 */
#include "cli/documents.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

#include "cli/commandLine.h"
#include "cli/program.h"

namespace ph::cli {

namespace {

// The filter is essential: without it get_subcommands returns the parsed subcommands, and as
// nothing is parsed here the documents would come out empty.
std::vector<const CLI::App*> Commands(const CLI::App& app)
{
    return app.get_subcommands([](const CLI::App*) { return true; });
}

/// Text for roff: backslashes and hyphens escaped, line breaks of the help joined.
std::string Roff(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else if (c == '\n')
            out += ' ';
        else
            out += c;
    }
    // roff reads a line that starts with a dot or an apostrophe as a request; the zero-width \& in
    // front makes it text. Checking the first character is enough, since line breaks have become
    // spaces above.
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out.insert(0, "\\&");
    return out;
}

bool IsHelp(const CLI::Option* option)
{
    // CLI11 keeps long names without their dashes, hence "help" here and the "--" that LongNames
    // puts back.
    const auto& names = option->get_lnames();
    return std::find(names.begin(), names.end(), "help") != names.end();
}

std::string LongNames(const CLI::Option* option)
{
    std::string names;
    for (const auto& name : option->get_lnames())
        names += (names.empty() ? "--" : ", --") + name;
    return names;
}

}  // namespace

// Positional arguments go into the synopsis and a list of their own, the other options into one
// block per help group. The help option is left out.
std::string ManualPageCommands(const CLI::App& app)
{
    std::string page;
    for (const CLI::App* command : Commands(app)) {
        std::string synopsis = "\\fBpixelharvest\\-cli " + Roff(command->get_name()) + "\\fR [\\fIoptions\\fR]";
        std::string arguments;
        for (const CLI::Option* option : command->get_options()) {
            if (!option->get_positional())
                continue;
            const bool many = option->get_items_expected_max() > 1;
            const std::string name = "\\fI" + Roff(option->get_name()) + "\\fR" + (many ? "..." : "");
            // An optional argument is set in brackets, and one that takes several values carries
            // "..." after its name.
            synopsis += " " + (option->get_required() ? name : "[" + name + "]");
            arguments += ".TP\n" + name + "\n" + Roff(option->get_description()) + "\n";
        }
        std::string heading = command->get_name();
        for (const std::string& alias : command->get_aliases())
            heading += ", " + alias;
        page +=
            ".SS \"" + heading + "\"\n" + synopsis + "\n.PP\n" + Roff(command->get_description()) + "\n" + arguments;
        // A vector with a search, not a set, keeps the groups in the order in which their first
        // option was added.
        std::vector<std::string> groups;
        for (const CLI::Option* option : command->get_options())
            if (!option->get_positional() && !IsHelp(option) &&
                std::find(groups.begin(), groups.end(), option->get_group()) == groups.end())
                groups.push_back(option->get_group());
        for (const std::string& group : groups) {
            page += ".PP\n.I " + Roff(group) + "\n";
            for (const CLI::Option* option : command->get_options()) {
                if (option->get_positional() || IsHelp(option) || option->get_group() != group)
                    continue;
                // .BI alternates bold and italic between its quoted arguments: --output with type
                // OUT gives bold "--output" and italic " OUT", the space being inside the second
                // quotes. A flag has no value to show and gets plain .B.
                const std::string type = option->get_type_name();
                page += ".TP\n" +
                    (type.empty() || option->get_items_expected_max() == 0
                         ? ".B " + Roff(LongNames(option))
                         : ".BI \"" + Roff(LongNames(option)) + "\" \" " + Roff(type) + "\"") +
                    "\n" + Roff(option->get_description()) + "\n";
            }
        }
    }
    return page;
}

std::string CompletionCommands(const CLI::App& app)
{
    std::string words;
    for (const CLI::App* command : Commands(app)) {
        words += command->get_name() + " ";
        for (const std::string& alias : command->get_aliases())
            words += alias + " ";
    }
    return words + "--version --help";
}

// One case arm per subcommand, with aliases joined by " | " as alternative patterns. Only long
// names are listed, and --help is among them, unlike in the manual page.
std::string CompletionOptions(const CLI::App& app)
{
    std::string arms;
    for (const CLI::App* command : Commands(app)) {
        std::string names = command->get_name();
        for (const std::string& alias : command->get_aliases())
            names += " | " + alias;
        std::string options;
        for (const CLI::Option* option : command->get_options())
            for (const auto& name : option->get_lnames())
                options += (options.empty() ? "--" : " --") + name;
        arms += "        " + names + ") options=\"" + options + "\" ;;\n";
    }
    return arms;
}

std::string FillTemplate(std::string text, const std::vector<std::pair<std::string, std::string>>& values)
{
    for (const auto& [key, value] : values) {
        const std::string marker = "@" + key + "@";
        // The search goes on behind the inserted value, so a value that contains its own marker
        // cannot loop for ever. Markers of later keys inside an inserted value are still replaced,
        // because each key scans the whole text.
        for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
            text.replace(at, marker.size(), value);
    }
    return text;
}

int WriteDocument(int argc, char** argv)
{
    // Any other number of arguments leaves kind empty, which falls into the usage message, so
    // argv[2] and argv[3] exist from there on.
    const std::string kind = argc == 4 ? argv[1] : "";
    if (kind != "man" && kind != "completion") {
        std::fputs("usage: ph_cli_documents man|completion TEMPLATE OUTPUT\n", stderr);
        return 2;
    }
    std::ifstream in(argv[2]);
    std::ostringstream text;
    text << in.rdbuf();
    // A failed open has already set the stream's state, so one test after the copy catches it.
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    CLI::App app("", "pixelharvest-cli");
    TCommandLine line;
    BuildCommandLine(app, line);
    const std::string filled = kind == "man"
        ? FillTemplate(text.str(), {{"COMMANDS", ManualPageCommands(app)}})
        : FillTemplate(text.str(), {{"COMMANDS", CompletionCommands(app)}, {"OPTIONS", CompletionOptions(app)}});
    std::ofstream out(argv[3], std::ios::binary);
    out << filled;
    // Closing flushes the last buffer, so a write that fails only then, as on a full disk, still
    // shows in the test below.
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}

}  // namespace ph::cli
