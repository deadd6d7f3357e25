#pragma once

#include <string>
#include <string_view>

namespace app {

// The program's rewriting in front of the engine's query parser, for a non-empty text:
// symbolic values become codes (source_type:mastodon, source_type:twitter,
// item_type:post, item_type:boost), web addresses ("scheme://" up to the next space)
// are wrapped in double quotes so the grammar keeps them whole, and a text that starts
// with "-" or "NOT " gets "* AND " in front so that a lone exclusion has something to
// exclude from. Linear in the text's length.
std::string rewrite_query_text(std::string_view text);

}  // namespace app
