#pragma once

#include <string>
#include <string_view>

#include <date/date.h>

#include "vorlane/index/index.h"
#include "vorlane/query/logical_ast.h"
#include "vorlane/query_grammar/user_input_ast.h"

#include "common/error.h"

namespace app {

// The user's query as a tree for the engine's query parser, with the program's own words
// resolved. `text` is not empty; `today` is the UTC day that relative dates count back from.
//
// - Web addresses written without quotes ("scheme://" then anything up to a blank, a
//   double quote, or a closing parenthesis that no opening one inside the address
//   matches) are read as if quoted, so that `https://a/b`, `"https://a/b"`,
//   `url:https://a/b` and `url:"https://a/b"` give the same trees as their quoted forms.
// - `source_type:` takes "twitter" and "mastodon", `item_type:` takes "post" and "boost"
//   (any letter case, also in term groups and sets) in place of their numeric codes.
// - `date:` takes the date words of parse_date_words (db/date_words.h) and becomes a range
//   on `timeu`.
// - A text that starts with "-" or "NOT " gets "* AND " in front so that a lone exclusion
//   has something to exclude from.
// Nothing else is changed: words inside quotes and words that merely contain these names
// stay as written.
//
// Errors start with "failed to parse query: ": the grammar's syntax error with the text as
// the user wrote it, or the date that is malformed.
Result<vorlane::UserInputAst> parse_user_query(std::string_view text, date::sys_days today);

// The resolved query of a non-empty `text` over the post index: parse_user_query, then the
// engine parser with the default fields url, body, attachments and summary and with terms
// required by default. Errors start with "failed to parse query: " (unknown fields, values
// that do not fit their field, a query that only excludes).
Result<vorlane::LogicalAst> resolve_user_query(const vorlane::Index& index, std::string_view text,
                                               date::sys_days today);

// `text` with every unquoted web address put in double quotes (see above). Linear in the
// text's length.
std::string quote_addresses(std::string_view text);

}  // namespace app
