/*
 * Turns the program's arguments into filled argument records and a subcommand name, or into
 * printed text and an exit status. BuildCommandLine sets up the App and lets nine subcommands bind
 * their options to one TCommandLine; ParseCommandLine then runs that App and must come second,
 * since it looks the first word up among the subcommands added. The validators share one
 * convention: an empty string accepts the value, anything else is the refusal shown to the user.
 * They only check the text and leave it as typed, so a command that stores text has to parse it
 * again.
 */
#include "cli/commandLine.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <utility>

#include "driver/startup.h"

namespace ph::cli {

namespace {

constexpr std::size_t OptionColumn = 30;
constexpr std::size_t HelpWidth = 100;

std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

// %g drops trailing zeros, so a bound of 20.0 reads "20" and 0.5 reads "0.5" in a refusal, where
// std::to_string would give "20.000000".
std::string Number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

constexpr const char* ExitStatuses =
    "Exit status: 0 done, 1 a recording could not be opened or a stack not written, 2 bad arguments, 3 the run "
    "was halted by an unexpected failure, 130 cancelled (Ctrl+C).";

}  // namespace

// from_chars takes neither leading spaces nor a plus sign, and the pointer test refuses anything
// left over. On "12x" it stops at the x and returns false, but value already holds 12, so callers
// must look at the result first.
bool ParseWholeNumber(const std::string& text, long long& value)
{
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

// Splits at the first x: "640x480x2" leaves "480x2" for the height, which is no whole number and
// is refused. The limits are tested on the wide values before the casts to int, and width and
// height are written only on success.
bool ParseSize(const std::string& text, int& width, int& height)
{
    const auto x = text.find('x');
    long long w = 0, h = 0;
    if (x == std::string::npos || !ParseWholeNumber(text.substr(0, x), w) || !ParseWholeNumber(text.substr(x + 1), h) ||
        w <= 0 || h <= 0 || w > 100000 || h > 100000)
        return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// "-3,12" gives x = -3 and y = 12, while "3, 12" is refused because the number parser takes no
// space. On failure x and y keep their values.
bool ParsePair(const std::string& text, int& x, int& y)
{
    const auto comma = text.find(',');
    long long a = 0, b = 0;
    if (comma == std::string::npos || !ParseWholeNumber(text.substr(0, comma), a) ||
        !ParseWholeNumber(text.substr(comma + 1), b) || std::abs(a) > 10000 || std::abs(b) > 10000)
        return false;
    x = static_cast<int>(a);
    y = static_cast<int>(b);
    return true;
}

// The bounds are captured by value because the validator is kept by its option and runs long after
// this call has returned.
CLI::Validator WholeNumber(long long lo, long long hi)
{
    return CLI::Validator(
        [lo, hi](std::string& text) -> std::string {
            long long v = 0;
            if (ParseWholeNumber(text, v) && v >= lo && v <= hi)
                return {};
            return "needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not " +
                Quoted(text);
        },
        "");
}

CLI::Validator WholeNumberOrAuto(long long lo, long long hi)
{
    return CLI::Validator(
        [lo, hi](std::string& text) -> std::string {
            long long v = 0;
            // The word is tried before the number and stays in the text as it is, so whoever reads
            // the option must tell "auto" from a number again.
            if (text == "auto" || (ParseWholeNumber(text, v) && v >= lo && v <= hi))
                return {};
            return "needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + " or auto, not " +
                Quoted(text);
        },
        "");
}

CLI::Validator Decimal(double lo, double hi)
{
    return CLI::Validator(
        [lo, hi](std::string& text) -> std::string {
            char* end = nullptr;
            const double v = std::strtod(text.c_str(), &end);
            // The empty test is needed because strtod on an empty text returns 0 with end at the
            // terminator, which would pass as a number. "nan" is refused too, since both
            // comparisons are false for it.
            if (!text.empty() && *end == '\0' && v >= lo && v <= hi)
                return {};
            return "needs a number from " + Number(lo) + " to " + Number(hi) + ", not " + Quoted(text);
        },
        "");
}

CLI::Validator OneOf(std::vector<std::string> words)
{
    return CLI::Validator(
        [words](std::string& text) -> std::string {
            for (const auto& w : words)
                if (w == text)
                    return {};
            std::string list;
            // The separator depends on the position: none before the first word, " or " before the
            // last, a comma otherwise. The words rl, wiener, none become "rl, wiener or none".
            for (std::size_t k = 0; k < words.size(); ++k)
                list += (k == 0 ? "" : k + 1 == words.size() ? " or " : ", ") + words[k];
            return "takes " + list + ", not " + Quoted(text);
        },
        "");
}

CLI::Validator Shaped(std::function<bool(const std::string&)> ok, std::string wants)
{
    return CLI::Validator(
        [ok = std::move(ok), wants = std::move(wants)](std::string& text) -> std::string {
            return ok(text) ? std::string() : "takes " + wants + ", not " + Quoted(text);
        },
        "");
}

CLI::Validator ExistingFile()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // The error_code overload keeps an unreadable path from throwing; it then counts as
            // missing. A folder is refused here as well, since only regular files pass.
            std::error_code ec;
            return std::filesystem::is_regular_file(text, ec) ? std::string() : "no such file: " + Quoted(text);
        },
        "");
}

CLI::Validator ExistingFolder()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            std::error_code ec;
            return std::filesystem::is_directory(text, ec) ? std::string() : "no such folder: " + Quoted(text);
        },
        "");
}

// Splits at any white space, so line breaks already in the text are lost and runs of spaces shrink
// to one. A word longer than width is not cut but gets a line to itself, and the result has no
// line break at its end.
std::string Wrapped(const std::string& text, std::size_t width)
{
    std::istringstream words(text);
    std::string result, line, word;
    while (words >> word) {
        // The 1 is the space that would join the word to the line: at width 10, "hello" and
        // "world" need 5 + 1 + 5 = 11 and are put on two lines.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            result += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return result + line;
}

namespace {

/// The help's formatter: an option's relations to others are sentences under its description
/// ("Only with --from-list.", "Not together with --rgb."), not words after its name, where they
/// would read as part of what is typed.
class THelpFormatter : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option* opt) const override
    {
        std::string text;
        if (!opt->get_option_text().empty())
            return " " + opt->get_option_text();
        // A type size of 0 marks a flag, which takes no value, so nothing is printed after its
        // name.
        if (opt->get_type_size() != 0) {
            if (!opt->get_type_name().empty())
                text += " " + get_label(opt->get_type_name());
            if (!opt->get_default_str().empty())
                text += "=" + opt->get_default_str();
            if (opt->get_expected_max() == CLI::detail::expected_max_vector_size)
                text += " ...";
            else if (opt->get_expected_min() > 1)
                text += " x " + std::to_string(opt->get_expected());
            if (opt->get_required())
                text += " " + get_label("REQUIRED");
        }
        return text;
    }

    std::string make_option_desc(const CLI::Option* opt) const override
    {
        std::string text = opt->get_description();
        const auto names = [](const std::set<CLI::Option*>& options) {
            std::string list;
            for (const CLI::Option* o : options)
                list += (list.empty() ? "" : " or ") + o->get_name();
            return list;
        };
        // Each sentence starts with a line break so that it stands on its own line under the
        // description; several partners are joined with " or ".
        if (!opt->get_needs().empty())
            text += "\nOnly with " + names(opt->get_needs()) + ".";
        if (!opt->get_excludes().empty())
            text += "\nNot together with " + names(opt->get_excludes()) + ".";
        return text;
    }
};

}  // namespace

// The order matters: a subcommand copies the formatter and the option defaults from its parent
// when it is created, so both must be set before the first Add...Command call. Help flag, footer
// and wrapped description are set afterwards, in the loop at the end.
void BuildCommandLine(CLI::App& app, TCommandLine& line)
{
    app.formatter(std::make_shared<THelpFormatter>());
    app.description("Pixelharvest: lucky-imaging stacker for recordings of the Sun, the Moon and the planets.");
    app.footer(Wrapped(std::string("Switches accepted anywhere: /monitoring /priority_normal /priority_below "
                                   "/priority_idle /priority_above (also written with -- in place of /). ") +
                           ExitStatuses,
                       HelpWidth));
    app.get_formatter()->column_width(OptionColumn);
    app.set_help_flag("-h,--help", "print this help and exit");
    app.set_version_flag("--version", ProgramTitle(), "print the program's title and version and exit");
    // Exactly one subcommand must be given; ParseCommandLine relies on it when it takes the front
    // of the parsed list without a test.
    app.require_subcommand(1, 1);
    // An option given twice takes its last value instead of being an error: "--iterations 50
    // --iterations 80" leaves 80.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    AddInfoCommand(app, line.Info);
    AddStackCommand(app, line.Stack);
    AddAnalyseCommand(app, line.Analyse);
    AddWatchCommand(app, line.Watch);
    AddMasterCommand(app, line.Master);
    AddSampleCommand(app, line.Sample);
    AddCompareCommand(app, line.Compare);
    AddProveCommand(app, line.Prove);
    AddFinishCommand(app, line.Finish);
    // With a filter get_subcommands walks all subcommands defined; without one it returns those
    // already parsed, which at this point are none.
    for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        command->set_help_flag("-h,--help", "print this help and exit");
        command->footer(Wrapped(ExitStatuses, HelpWidth));
        command->description(Wrapped(command->get_description()));
    }
}

// The arguments are taken by value because they are rearranged here. args[0] must be the program
// name, which is skipped and not parsed.
std::string ParseCommandLine(CLI::App& app, std::vector<std::string> args, int& status, std::FILE* out, std::FILE* err)
{
    status = ExitDone;
    // "help [COMMAND]" reads as "[COMMAND] --help"; nothing at all prints the help where errors go.
    if (args.size() >= 2 && args[1] == "help") {
        // "help finish" becomes "finish --help". A lone "help" becomes "--help", still two
        // arguments, so it prints the general help with status 0 and misses the usage branch
        // below.
        args.erase(args.begin() + 1);
        args.push_back("--help");
    }
    if (args.size() < 2) {
        std::fputs(app.help().c_str(), err);
        status = ExitUsage;
        return {};
    }
    const std::string& first = args[1];
    // A first word without a dash must be a subcommand; checking it here lets the message name the
    // word and show the whole help. Words with a dash are left to the parser. check_name accepts
    // aliases too.
    if (first.empty() || first[0] != '-') {
        bool known = false;
        for (const CLI::App* command : std::as_const(app).get_subcommands([](const CLI::App*) { return true; }))
            known = known || command->check_name(first);
        if (!known) {
            std::fprintf(err, "unknown command '%s'\n%s", first.c_str(), app.help().c_str());
            status = ExitUsage;
            return {};
        }
    }
    // CLI11 takes the arguments last to first.
    std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);
    // CallForHelp and CallForVersion derive from ParseError, so their handlers must stand before
    // the general one, or a request for help would end as a usage error.
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // The parsed list holds a subcommand if one was reached before --help, and then its own
        // help is printed, with the program's name passed in for the usage line.
        const std::string help =
            app.get_subcommands().empty() ? app.help() : app.get_subcommands().front()->help(app.get_name());
        std::fputs(help.c_str(), out);
        return {};
    } catch (const CLI::CallForVersion&) {
        std::fprintf(out, "%s\n", ProgramTitle().c_str());
        return {};
    } catch (const CLI::ParseError& e) {
        // If the parser had reached a subcommand, its name goes into both the message and the
        // hint, so the user is sent to the help that lists the option in question.
        const CLI::App* chosen = app.get_subcommands().empty() ? nullptr : app.get_subcommands().front();
        const std::string name = chosen ? " " + chosen->get_name() : std::string();
        std::fprintf(err, "pixelharvest-cli%s: %s\n(see pixelharvest-cli%s --help)\n", name.c_str(), e.what(),
                     name.c_str());
        status = ExitUsage;
        return {};
    }
    // This is the name the subcommand was defined with, even when an alias was typed, so the
    // caller needs to compare with one name per command.
    return app.get_subcommands().front()->get_name();
}

}  // namespace ph::cli
