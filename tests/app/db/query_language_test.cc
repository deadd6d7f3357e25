#include "db/query_language.h"

#include "support/test_support.h"

namespace app {
namespace {

TEST(RewriteQueryTextTest, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cats", "cats"},
      {" ", " "},
      {"source_type:mastodon item_type:boost", "source_type:7881707766797332334 item_type:1"},
      {"source_type:twitter item_type:post", "source_type:32782392107492722 item_type:0"},
      {"source_type:twitterx", "source_type:32782392107492722x"},
      {"\"source_type:twitter\"", "\"source_type:32782392107492722\""},
      {"SOURCE_TYPE:twitter source_type: twitter", "SOURCE_TYPE:twitter source_type: twitter"},
      {"url:https://example.com/a b", "url:\"https://example.com/a\" b"},
      {"see https://x.y/z?q=1", "see \"https://x.y/z?q=1\""},
      {"(https://a.b)\tc", "(\"https://a.b)\tc\""},
      {"Http://a", "H\"ttp://a\""},
      {"http:// x", "http:// x"},
      {"http://", "http://"},
      {"a://b c://d", "\"a://b\" \"c://d\""},
      {"\"https://q.r\"", "\"\"https://q.r\"\""},
      {"-flags:reply", "* AND -flags:reply"},
      {"NOT flags:reply", "* AND NOT flags:reply"},
      {" -flags:reply", " -flags:reply"},
      {"NOTflags", "NOTflags"},
      {"-https://x", "* AND -\"https://x\""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(rewrite_query_text(input), expected) << "input: " << input;
  }
}

TEST(RewriteQueryTextTest, LongTextWithManySchemeRunsStaysLinear) {
  std::string text;
  for (int i = 0; i < 200000; ++i)
    text += "abc:/";
  EXPECT_EQ(rewrite_query_text(text), text);
}

}  // namespace
}  // namespace app
