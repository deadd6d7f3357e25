/*
 * Turns the command line into a ParseOutcome with the help of CLI11. Constructing a Parser
 * declares the options and binds them to its fields, parsing fills those fields, and collect()
 * then copies what was given into the Args handed to the caller. That order matters: help, version
 * and usage errors leave before collect() runs, so their outcome holds text and an exit code but
 * no arguments. Exceptions are the library's way to report such cases and are turned into outcomes
 * here.
 */
#include "main/cli.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

namespace app {
namespace {

constexpr const char* kAbout =
    "\na Thing to search in archived Posts\n\n# import a mastodon archive\n"
    "  ./fennrake import archive.tar.gz\n"
    "# start the web ui (it's nice)\n"
    "  ./fennrake serve --listen 127.0.0.1:29804 --open\n  or just ./fennrake\n"
    "# cli search (it's not great but it exists)\n  ./fennrake search cats\n";

// Decimal digits only: CLI11 itself would read "-5" as 2^64 - 5.
std::optional<uint64_t> parse_whole_number(const std::string& text) {
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value);
  // Leftover text ("12x"), a sign and a number beyond 64 bits (18446744073709551616) are all
  // refused, never cut or wrapped.
  if (text.empty() || ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

// A CLI11 validator answers with an empty string to accept and with a message to refuse. With a
// min of 1, "0" gives "must be at least 1, got 0", which reaches the user as a usage error.
CLI::Validator whole_number(uint64_t min) {
  return CLI::Validator(
      [min](std::string& text) -> std::string {
        const std::optional<uint64_t> value = parse_whole_number(text);
        if (!value) return "expected a whole number, got '" + text + "'";
        if (*value < min) return "must be at least " + std::to_string(min) + ", got " + text;
        return "";
      },
      "");
}

std::string version_text() {
  return std::string("fennrake ") + kVersion;
}

// The parser with every option bound to `args` and the per-command records.
struct Parser {
  // The options keep references to the fields of this struct, so it has to stay where it was
  // constructed until parsing and collect() are done.
  CLI::App app{kAbout, "fennrake"};
  Args args;
  ImportCommand import_cmd;
  SearchCommand search_cmd;
  ServeCommand serve_cmd;
  InstallCommand install_cmd;
  ExportCommand export_cmd;
  std::string help_topic;
  // These values are held as plain text first; collect() moves them into optional fields only when
  // the option was given, which keeps "absent" apart from a value.
  std::string db_path;
  std::string listen;
  std::string prefix;
  std::string limit;
  std::string offset;
  std::string sort;
  std::string format;
  std::string scope;

  // Owned by `app` and valid as long as it is; the constructor sets them all, so collect() uses
  // them unchecked.
  CLI::App* import_app = nullptr;
  CLI::App* search_app = nullptr;
  CLI::App* serve_app = nullptr;
  CLI::App* install_app = nullptr;
  CLI::App* export_app = nullptr;
  CLI::App* help_app = nullptr;

  Parser() {
    app.set_version_flag("-V,--version", version_text(), "Print version");
    app.set_help_flag("-h,--help", "Print help");
    // At most one subcommand may be given. None is fine too and leaves args.command empty.
    app.require_subcommand(0, 1);
    app.add_option("-d,--db-path", db_path, "Path to the database")->envname("FR_DB_PATH");
    // The default shown in the help is the value args.log_level holds at this moment.
    app.add_option("-l,--log-level", args.log_level)->capture_default_str();
    app.add_flag("--recreate", args.recreate, "delete existing database");

    import_app = add_command("import", "import new archives to index");
    import_app->add_option("paths", import_cmd.paths);
    import_app->add_flag("--recount", import_cmd.recount, "recreate daily counts");

    search_app = add_command("search", "search in stored index");
    search_app->add_option("query", search_cmd.query)->required();
    search_app->add_flag("--json", search_cmd.json,
                         "print each post as one line of JSON, as the web API answers it");
    search_app->add_option("--limit", limit, "print at most N posts (default 10000)")
        ->type_name("N")
        ->check(whole_number(1));
    search_app->add_option("--offset", offset, "skip the first N posts")
        ->type_name("N")
        ->check(whole_number(0));
    // The check compares exact names and leaves the text as typed, so a new order has to be added
    // to this list before it can get through.
    search_app->add_option("--sort", sort, "order of the posts (default time: newest first)")
        ->type_name("ORDER")
        ->check(CLI::IsMember({"time", "time_asc", "media", "media_asc"}));
    search_app->add_flag("--count", search_cmd.count, "print only the number of matching posts");
    // --format and --json both choose the output form, so giving the two together is a usage
    // error.
    search_app
        ->add_option("--format", format,
                     "raw: the stored records (default); json: as --json; text: one line per "
                     "post for people (date, network, address, first line of text)")
        ->type_name("FORM")
        ->check(CLI::IsMember({"raw", "json", "text"}))
        ->excludes("--json");
    search_app
        ->add_option("--scope", scope,
                     "which records to search (default posts: the account's own posts)")
        ->type_name("SCOPE")
        ->check(CLI::IsMember({"posts", "likes", "bookmarks", "messages", "all"}));

    serve_app = add_command("serve", "start a server daemon and optionally a browser");
    serve_app->add_option("-l,--listen", listen, "Address to listen on");
    serve_app->add_flag("-o,--open", serve_cmd.open,
                        "Attempt to open with firefox or the default browser");

    install_app = add_command(
        "install", "(for linux) copies the binary somwhere standard, with .desktop and icon files");
    install_app
        ->add_option("-p,--prefix", prefix, "folder for the executable (default ~/.local/bin)")
        ->type_name("DIR");
    install_app->add_flag("--uninstall", install_cmd.uninstall,
                          "remove the executable, .desktop and icon files again");

    export_app = add_command("export", "");
    export_app->add_option("path", export_cmd.path)->required();

    help_app =
        app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    help_app->add_option("subcommand", help_topic);
  }

  CLI::App* add_command(const std::string& name, const std::string& about) {
    CLI::App* sub = app.add_subcommand(name, about);
    sub->set_version_flag("-V,--version", version_text(), "Print version");
    sub->set_help_flag("-h,--help", "Print help");
    return sub;
  }

  // Call once after a successful parse. Options that were not given must stay unset:
  // SearchCommand::for_scripts() takes any set one as a sign of script use, so filling in a
  // default limit here would change how a failed search ends.
  void collect() {
    if (app.count("--db-path") > 0 || !db_path.empty()) args.db_path = db_path;
    if (import_app->parsed()) args.command = import_cmd;
    if (search_app->parsed()) {
      // The validator has already accepted this text during the parse, so the second reading
      // yields a number.
      if (search_app->count("--limit") > 0) search_cmd.limit = parse_whole_number(limit);
      if (search_app->count("--offset") > 0) search_cmd.offset = parse_whole_number(offset);
      if (search_app->count("--sort") > 0) search_cmd.sort = sort;
      if (search_app->count("--format") > 0) search_cmd.format = format;
      if (search_app->count("--scope") > 0) search_cmd.scope = scope;
      args.command = search_cmd;
    }
    if (serve_app->parsed()) {
      if (serve_app->count("--listen") > 0) serve_cmd.listen = listen;
      args.command = serve_cmd;
    }
    if (install_app->parsed()) {
      if (install_app->count("--prefix") > 0) install_cmd.prefix = prefix;
      args.command = install_cmd;
    }
    if (export_app->parsed()) args.command = export_cmd;
  }
};

}  // namespace

ParseOutcome parse_args(int argc, const char* const* argv) {
  ParseOutcome outcome;
  // CLI11 reports help, version and usage errors by throwing; nothing escapes here.
  try {
    Parser parser;
    try {
      parser.app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
      // The help and version exceptions are themselves kinds of ParseError, so their handlers must
      // stand before the general one, or they would end as errors with code 1. For "fennrake
      // search --help" this call describes the search command, since help() follows the subcommand
      // that was parsed.
      outcome.out = parser.app.help();
      return outcome;
    } catch (const CLI::CallForVersion& e) {
      outcome.out = std::string(e.what()) + "\n";
      return outcome;
    } catch (const CLI::ParseError& e) {
      if (dynamic_cast<const CLI::CallForAllHelp*>(&e) != nullptr) {
        outcome.out = parser.app.help("", CLI::AppFormatMode::All);
        return outcome;
      }
      // Every usage error ends with 1, whatever code the CLI11 exception carries.
      outcome.exit_code = 1;
      outcome.err = std::string("error: ") + e.what() + "\n\nFor more information, try '--help'.\n";
      return outcome;
    }
    if (parser.help_app->parsed()) {
      // Forget the parse, or help() would describe the help command itself.
      const std::string help_topic = parser.help_topic;
      parser.app.clear();
      if (help_topic.empty()) {
        outcome.out = parser.app.help();
        return outcome;
      }
      // An unknown name makes get_subcommand throw; the empty handler leaves this null, and the
      // check below reports it.
      CLI::App* topic = nullptr;
      try {
        topic = parser.app.get_subcommand(help_topic);
      } catch (const CLI::OptionNotFound&) {
      }
      if (topic == nullptr) {
        outcome.exit_code = 1;
        outcome.err = "error: unrecognized subcommand '" + help_topic + "'\n";
        return outcome;
      }
      // Called on the subcommand directly, help() needs the program's name passed in so that the
      // usage line reads "fennrake search" and not just "search".
      outcome.out = topic->help("fennrake");
      return outcome;
    }
    // Reached only when there is something to run. Setting outcome.args is what tells the caller
    // so.
    parser.collect();
    outcome.args = std::move(parser.args);
    return outcome;
  } catch (const std::exception& e) {
    // Starts from a fresh outcome so that nothing filled in before the exception is returned along
    // with the error.
    outcome = ParseOutcome();
    outcome.exit_code = 1;
    outcome.err = std::string("error: ") + e.what() + "\n";
    return outcome;
  }
}

}  // namespace app
