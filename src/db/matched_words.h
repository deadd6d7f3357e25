#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <date/date.h>

#include "vorlane/vorlane.h"

#include "common/error.h"

namespace app {

// What a query matched in each post, as the post writes it, so that a page can mark the
// words without redoing the text analysis (case folding, word breaking of Chinese and
// Japanese, emoji).
//
// For each of `posts`, in order: the distinct texts in its summary, body and media
// descriptions whose tokens equal a term that `query_text` searches in that field (every
// word of a phrase; a prefix phrase's last word as a prefix), in order of first
// appearance. Terms under an exclusion mark nothing; neither does the empty text.
// `today` is the day relative dates count from. Errors are those of resolve_user_query.
// Linear in the length of the posts' texts.
Result<std::vector<std::vector<std::string>>> matched_words(
    const vorlane::Index& index, std::string_view query_text,
    const std::vector<vorlane::VorlaneDocument>& posts, date::sys_days today);

}  // namespace app
