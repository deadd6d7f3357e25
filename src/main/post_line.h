#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "db/types.h"

// `fennrake search --format text`: a post as one line for people.
namespace app {

// The first line of a post's text as a reader sees it: tags dropped, a line break at <br>
// and at the end of a paragraph, character references (&amp;, &#8217;, &#x1F600;)
// decoded, runs of white space as one space, trimmed. Empty when the text holds nothing
// but markup and space.
std::string first_line_of_html(std::string_view html);

// "2023-04-01 12:34  mastodon  https://example.social/@me/1  the first line": the post's
// local date and time, its network, its address and the first line of its text (of its
// summary when the text is empty), with every control character made a space and the
// whole cut to `width` columns when a width is given. A field the post lacks is left
// empty.
std::string post_text_line(const vorlane::VorlaneDocument& post, std::optional<size_t> width);

}  // namespace app
